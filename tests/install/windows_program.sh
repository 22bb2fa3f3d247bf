#!/usr/bin/env bash
# The installed Windows program used by keyboard alone, beside the Linux program given the same
# keys on the same display, and their files compared byte for byte. The setup program installs
# silently (/S) into a fresh Wine prefix; the installed vavodado.exe is started in the user's
# Documents folder, as its Start-menu entry starts it, and by keys alone:
#   1. adds a person and saves ("Uloz"): diar.txt as the Linux program's; exports: export.csv
#      as the Linux program's;
#   2. started again, loads that diar.txt ("Nacitaj"), adds a second person and saves over it:
#      both persons, as the Linux program's after the same keys;
#   3. started in an empty folder, adds a person and is killed; started again, its offer of
#      the kept person is answered "Nacitaj" (the offer's default, Enter), and "Uloz" saves it
#      as the Linux program saves the same person.
# Run on a display with a window manager (on_xvfb.sh --window-manager).
# Usage: windows_program.sh SETUP.exe LINUX_VAVODADO WORK_DIR
set -euo pipefail

[[ $# -eq 3 ]] || { echo "usage: $0 SETUP.exe LINUX_VAVODADO WORK_DIR" >&2; exit 2; }
[[ -n ${DISPLAY:-} ]] || { echo "$0: no DISPLAY; run it through on_xvfb.sh" >&2; exit 2; }
setup=$(realpath "$1") linux=$(realpath "$2") work=$3
for tool in wine xdotool; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/install-deps.sh)" >&2; exit 2; }
done
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export WINEPREFIX=$work/prefix

app=
cleanup() {
    local rc=$?
    [[ -z $app ]] || kill -9 "$app" 2>/dev/null || true
    wineserver --kill 2>/dev/null || true
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
fail() {
    echo "FAIL: $*" >&2
    [[ ! -s $work/app.log ]] || sed 's/^/  program: /' "$work/app.log" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/linux" "$work/home"
# Wine links the user's Documents to $HOME: a home of the test's own, not the user's.
export HOME=$work/home
wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
# A crash ends the program with its backtrace, rather than in a dialog that waits.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine "$setup" /S || fail "the setup program ended with $?"
wineserver --wait
exe="$WINEPREFIX/drive_c/Program Files/Vavodado/vavodado.exe"
[[ -f $exe ]] || fail "no vavodado.exe installed"
documents=$WINEPREFIX/drive_c/users/$(whoami)/Documents
kept=$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Vavodado
mkdir -p "$documents"
echo "installed silently: C:/Program Files/Vavodado/vavodado.exe"

# start linux|windows FOLDER: the program in FOLDER, its window found and active.
start() {
    local side=$1 folder=$2 before
    before=$(xdotool search --onlyvisible --name '^Vavodado$' 2>/dev/null | sort | xargs || true)
    if [[ $side == windows ]]; then
        (cd "$folder" && exec wine "$exe") >"$work/app.log" 2>&1 &
    else
        (cd "$folder" && XDG_STATE_HOME=$work/linux-state QT_QPA_PLATFORM=xcb exec "$linux") \
            >"$work/app.log" 2>&1 &
    fi
    app=$!
    window=
    local deadline=$((SECONDS + 60))
    until [[ -n $window ]]; do
        kill -0 "$app" 2>/dev/null || fail "the $side program ended at its start"
        ((SECONDS < deadline)) || fail "no window of the $side program"
        sleep 0.2
        window=$(comm -13 <(echo "$before" | tr ' ' '\n') \
            <(xdotool search --onlyvisible --name '^Vavodado$' 2>/dev/null | sort) | head -n1)
    done
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    sleep 1 # the first frame, and the focus in the name
}

# The keys, to whichever window is active: the program's, or its box.
keys() { xdotool key --delay 60 "$@"; }

# From the name's field: the name typed, the year and Muz as they are, Rodina ticked, "Pridaj";
# the focus is back in the name.
add_person() {
    xdotool type --delay 60 "$1"
    keys Tab Tab Tab space Tab Tab space
    sleep 0.5
}

# From the name's field, the button so many Tabs on (7 "Uloz", 9 "Export": the two radio buttons are one stop) pressed; its box
# answered with Enter once FILE has changed, and the focus taken round back to the name.
press_and_confirm() {
    local tabs=$1 file=$2 back=$3 i before
    before=$(cat "$file" 2>/dev/null | md5sum || true)
    for ((i = 0; i < tabs; i++)); do keys Tab; done
    keys space
    local deadline=$((SECONDS + 20))
    until [[ -f $file && $(md5sum <"$file") != "$before" ]]; do
        ((SECONDS < deadline)) || fail "$file not written"
        sleep 0.2
    done
    sleep 1 # the box shown
    keys Return
    sleep 0.5
    for ((i = 0; i < back; i++)); do keys Tab; done
}
save() { press_and_confirm 7 "$1/diar.txt" 3; }
export_csv() { press_and_confirm 9 "$1/export.csv" 1; }

# From the name's field: "Nacitaj", then back to the name.
load() {
    local i
    for ((i = 0; i < 8; i++)); do keys Tab; done
    keys space
    sleep 1
    keys Tab Tab
}

# Closed as a user closes it, by Alt+F4, with nothing unsaved.
stop() {
    keys alt+F4
    local deadline=$((SECONDS + 20))
    while kill -0 "$app" 2>/dev/null; do
        ((SECONDS < deadline)) || fail "the $1 program did not close"
        sleep 0.2
    done
    wait "$app" 2>/dev/null || true
    app=
    [[ $1 != windows ]] || wineserver --wait
}

same() {
    cmp "$1" "$2" || {
        echo "windows:" && od -c "$1" | head -20
        echo "linux:" && od -c "$2" | head -20
        fail "$3"
    } >&2
    echo "$3: $(wc -c <"$1") bytes, the same"
}

# 1 and 2 on each side, the same keys.
for side in linux windows; do
    folder=$work/linux
    [[ $side == linux ]] || folder=$documents
    start "$side" "$folder"
    add_person "Jan Novak"
    save "$folder"
    cp "$folder/diar.txt" "$work/$side-saved.txt"
    export_csv "$folder"
    stop "$side"

    start "$side" "$folder"
    load
    add_person "Eva Mala"
    save "$folder"
    stop "$side"
done
same "$work/windows-saved.txt" "$work/linux-saved.txt" "diar.txt of one person"
same "$documents/export.csv" "$work/linux/export.csv" "export.csv"
same "$documents/diar.txt" "$work/linux/diar.txt" "diar.txt loaded, one person added, saved"

# 3: killed after an add, its person offered at the next start.
rm -f "$documents/diar.txt"
start windows "$documents"
add_person "Jan Novak"
deadline=$((SECONDS + 20))
until compgen -G "$kept/*/*" >/dev/null; do
    ((SECONDS < deadline)) || fail "nothing kept in $kept after an add"
    sleep 0.2
done
kill -9 "$app"
wait "$app" 2>/dev/null || true
app=
wineserver --wait
echo "killed after an add, kept: $(cd "$kept" && echo */*)"
start windows "$documents"
keys Return # the offer's "Nacitaj"
sleep 1
save "$documents"
stop windows
same "$documents/diar.txt" "$work/linux-saved.txt" "the kept person restored and saved"
rm -rf "$work"
echo "PASS: the installed program by keyboard, its files as Linux's"
