#!/usr/bin/env bash
# Runs a Windows program under Wine as ctest runs a test on Linux: its standard output and
# error are the script's, and so is its exit code. Meant to run on a display of its own
# (on_xvfb.sh --window-manager, which cmake/WineTests.cmake puts in front of it).
# Usage: on_wine.sh --prefix WINEPREFIX --dll-path DIR[:DIR...] PROGRAM.exe [ARGS...]
#   --prefix    the Wine prefix, made on first use (a lock keeps parallel tests from making it
#               twice) and kept for the next run
#   --dll-path  folders with the DLLs the program needs (Qt's, GCC's runtime), given to Wine
# VAVODADO_WINE_DRIVE=S:=FOLDER in the environment makes FOLDER the prefix's drive S:.
# Wine drops every variable whose name begins with QT_ from the environment it hands the
# program, so they are set again inside it, with QT_FORCE_STDERR_LOGGING=1 so that QtTest
# writes to standard output rather than the debugger's channel. QT_QPA_PLATFORM is not handed
# on: the program uses Windows' own platform plugin, named so that a test tells it.
set -uo pipefail

prefix=
dll_path=
while [[ $# -gt 0 ]]; do
    case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --dll-path) dll_path=$2; shift 2 ;;
    *) break ;;
    esac
done
[[ -n $prefix && $# -ge 1 ]] || { echo "usage: $0 --prefix DIR --dll-path DIRS PROGRAM [ARGS...]" >&2; exit 2; }
command -v wine >/dev/null || { echo "on_wine.sh: wine is missing (tools/install-deps.sh windows)" >&2; exit 2; }

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# windows_path UNIX_PATH: the same file through Wine's Z: drive, which maps the whole file
# system.
windows_path() {
    local path
    path=$(realpath -m "$1")
    printf 'Z:%s' "${path//\//\\}"
}

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [[ ! -f $prefix/system.reg ]]; then
        wineboot --init >/dev/null 2>&1 || { echo "on_wine.sh: wineboot failed in $prefix" >&2; exit 1; }
        # A program that crashes, or calls what Wine does not implement, ends with its
        # backtrace on standard error, rather than waiting in the crash dialog until the test
        # times out.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            >/dev/null 2>&1 || { echo "on_wine.sh: cannot turn off the crash dialog" >&2; exit 1; }
        wineserver --wait
    fi
    # A drive of the test's own: VAVODADO_WINE_DRIVE=LETTER:=FOLDER (the full disk's test).
    if [[ -n ${VAVODADO_WINE_DRIVE:-} ]]; then
        letter=${VAVODADO_WINE_DRIVE%%:=*}
        ln -sfn "${VAVODADO_WINE_DRIVE#*:=}" "$prefix/dosdevices/${letter,,}:"
    fi
) 9>"$prefix.lock" || exit 1

winepath=()
IFS=: read -r -a dirs <<<"$dll_path"
for dir in "${dirs[@]}"; do
    [[ -n $dir ]] && winepath+=("$(windows_path "$dir")")
done
export WINEPATH
WINEPATH=$(IFS=';' && echo "${winepath[*]}")

# cmd's "set NAME=VALUE&& ..." sets a variable for what follows; no space before the &&, or
# it would end the value. Each word is an argument of its own: Wine quotes those with spaces
# and escapes quotes when it makes cmd's command line, so no quotes are added here (a value of
# a QT_ variable cannot hold a space).
command=(set QT_FORCE_STDERR_LOGGING=1'&&' set QT_QPA_PLATFORM=windows'&&')
while IFS= read -r name; do
    [[ $name == QT_QPA_PLATFORM || $name == QT_FORCE_STDERR_LOGGING ]] && continue
    command+=(set "$name=${!name}&&")
done < <(compgen -e | grep '^QT_')
command+=("$(windows_path "$1")")
shift
exec wine cmd /c "${command[@]}" "$@"
