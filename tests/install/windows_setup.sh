#!/usr/bin/env bash
# The Windows setup program under Wine, in fresh prefixes of its own: installed silently for
# the machine (Program Files, the all-users Start menu) and, with /CURRENTUSER, for the user
# alone; each time the installed files are the portable .zip's, byte for byte, and the
# Start-menu entry starts the program in the user's Documents folder. Then the uninstaller
# removes the program and its entry, and leaves a diary in Documents and the kept persons in
# %LOCALAPPDATA%\Vavodado where they were. Run on a display (on_xvfb.sh --window-manager).
# Usage: windows_setup.sh SETUP.exe PORTABLE.zip WORK_DIR
set -euo pipefail

[[ $# -eq 3 ]] || { echo "usage: $0 SETUP.exe PORTABLE.zip WORK_DIR" >&2; exit 2; }
setup=$(realpath "$1") portable=$(realpath "$2") work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

rm -rf "$work"
mkdir -p "$work/home"
# Wine links the user's Documents to $HOME: a home of the test's own, not the user's.
export HOME=$work/home
unzip -q "$portable" -d "$work/portable"
expected=$(find "$work/portable" -mindepth 1 -maxdepth 1 -type d)

# install MODE PROGRAM_FOLDER_IN_PREFIX [SETUP OPTIONS...]
install() {
    local mode=$1 folder=$2
    shift 2
    export WINEPREFIX=$work/$mode
    wineboot --init >/dev/null 2>&1
    local user
    user=$(whoami)
    wine "$setup" /S "$@" || fail "$mode: the setup program ended with $?"
    wineserver --wait
    local installed=$WINEPREFIX/drive_c/$folder
    [[ -d $installed ]] || fail "$mode: nothing in C:/$folder"
    # The installed files are the portable folder's, with the uninstaller beside them.
    diff -r --exclude=uninstall.exe "$expected" "$installed" || fail "$mode: other files installed"
    [[ -f $installed/uninstall.exe ]] || fail "$mode: no uninstaller"
    echo "$mode: installed into C:/$folder"

    local menu
    if [[ $mode == machine ]]; then
        menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vavodado.lnk"
    else
        menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vavodado.lnk"
    fi
    [[ -f $menu ]] || fail "$mode: no Start-menu entry at $menu"
    # A shortcut keeps its strings in UTF-16: the working folder is the user's Documents.
    strings -e l "$menu" | grep -qi 'Documents' || fail "$mode: the entry does not start in Documents"
    strings -e l "$menu" | grep -qi 'vavodado.exe' || fail "$mode: the entry does not start vavodado.exe"
    echo "$mode: Start-menu entry starts vavodado.exe in Documents"

    # What the user made: a diary in Documents and the kept persons.
    local documents=$WINEPREFIX/drive_c/users/$user/Documents
    local kept=$WINEPREFIX/drive_c/users/$user/AppData/Local/Vavodado
    mkdir -p "$documents" "$kept"
    echo diary >"$documents/diar.txt"
    echo kept >"$kept/persons"

    local uninstall_options=(/S)
    [[ $mode == user ]] && uninstall_options+=(/CURRENTUSER)
    wine "$installed/uninstall.exe" "${uninstall_options[@]}" || fail "$mode: the uninstaller failed"
    wineserver --wait
    sleep 1 # the uninstaller finishes in a copy of itself in the temporary folder
    wineserver --wait
    [[ ! -e $installed/vavodado.exe && ! -e $installed/Qt6Core.dll ]] ||
        fail "$mode: the uninstaller left the program"
    [[ ! -e $menu ]] || fail "$mode: the uninstaller left the Start-menu entry"
    [[ $(cat "$documents/diar.txt") == diary ]] || fail "$mode: the uninstaller took the diary"
    [[ $(cat "$kept/persons") == kept ]] || fail "$mode: the uninstaller took the kept persons"
    echo "$mode: uninstalled, the diary and the kept persons left"
    wineserver --kill || true
}

install machine "Program Files/Vavodado"
install user "users/$(whoami)/AppData/Local/Programs/Vavodado" /CURRENTUSER
rm -rf "$work"
echo "PASS: machine and user installs"
