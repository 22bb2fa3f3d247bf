#!/usr/bin/env bash
# Runs a command on a private virtual X display with Qt's xcb platform, for the few window
# behaviours that only a real display has (the selection pasted with the middle button, the
# icon the window hands to the window system).
# Usage: on_xvfb.sh COMMAND [ARGS...]; the command's exit code is the script's.
set -uo pipefail
command -v Xvfb >/dev/null || { echo "on_xvfb.sh: Xvfb is missing (tools/install-deps.sh)" >&2; exit 2; }

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vavodado-xvfb.XXXXXX")
xvfb=
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# -displayfd: the server takes the first free display itself, so parallel runs never race.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" \
    >"$workdir/xvfb.log" 2>&1 &
xvfb=$!
deadline=$((SECONDS + 20))
until [[ -s $workdir/display ]]; do
    if ! kill -0 "$xvfb" 2>/dev/null || ((SECONDS >= deadline)); then
        echo "on_xvfb.sh: Xvfb did not start" >&2
        cat "$workdir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done

mkdir -m 700 "$workdir/runtime"
env DISPLAY=":$(head -n1 "$workdir/display")" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$workdir/runtime" "$@"
