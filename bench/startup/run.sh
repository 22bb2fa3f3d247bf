#!/usr/bin/env bash
# Start-up benchmark: the real program against its floor (the same window built by the toolkit
# alone: no handlers, no validator, no icon), started in turn on one virtual X display of its
# own. Prints each run's time from fork to the first map of the window, the processor time it
# used by then and its peak resident memory, the medians and the medians of the pairwise ratios
# program / floor (bench/startup/README.md).
#
# Usage: bench/startup/run.sh [BUILD_DIR] [--pairs N | --instructions]
#   BUILD_DIR       build folder, build-release by default; configured as a Release build when
#                   it does not exist yet. The programs and the driver are built in it first.
#   --pairs N       number of measured pairs (9), after one warm-up pair
#   --instructions  instead, runs each program once under callgrind (valgrind) and prints the
#                   instructions it ran up to the first map, which the machine's load does not blur
set -euo pipefail

usage() {
    sed -n '8,14s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-release
mode=(--pairs 9)
while [[ $# -gt 0 ]]; do
    case $1 in
    --pairs)
        [[ $# -ge 2 ]] || usage
        mode=(--pairs "$2")
        shift 2
        ;;
    --instructions) mode=(--instructions); shift ;;
    -*) usage ;;
    *) build=$(realpath -m "$1"); shift ;;
    esac
done

command -v Xvfb >/dev/null || { echo "run.sh: Xvfb is missing (tools/install-deps.sh)" >&2; exit 2; }

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
fi
cmake --build "$build" --parallel 2 --target vavodado startup_floor startup_bench
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "build: $build (${build_type:-no build type})"

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vavodado-startup.XXXXXX")
xvfb=
cleanup() {
    local rc=$?
    [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# -displayfd lets the server take the first free display number itself. As root, the server
# runs at the programs' raised priority (see startup_bench).
nice=()
if [[ $(id -u) -eq 0 ]]; then nice=(nice -n -10); fi
"${nice[@]}" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" \
    >"$workdir/xvfb.log" 2>&1 &
xvfb=$!
for ((i = 0; i < 200; ++i)); do
    [[ -s $workdir/display ]] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$workdir/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
[[ -s $workdir/display ]] || { echo "run.sh: Xvfb gave no display" >&2; exit 1; }

# Both programs get the same environment: this display, the X platform, a private runtime
# folder, a private state folder (never the user's: the program looks there for unsaved persons
# left in its working folder) and an empty working folder.
mkdir -m 700 "$workdir/runtime" "$workdir/state" "$workdir/cwd"
cd "$workdir/cwd"
DISPLAY=:$(head -n1 "$workdir/display") QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$workdir/runtime \
    XDG_STATE_HOME=$workdir/state \
    "$build/bench/startup/startup_bench" "${mode[@]}" \
    "$build/bench/startup/startup_floor" "$build/src/window/vavodado"
