#!/usr/bin/env bash
# Runs a command on a private virtual X display with Qt's xcb platform, for the few window
# behaviours that only a real display has (the selection pasted with the middle button, the
# icon the window hands to the window system, the window fitted to the screen).
# Usage: on_xvfb.sh [--screen WIDTHxHEIGHT] [--window-manager] [--panel HEIGHT] COMMAND [ARGS...]
#   --screen          the screen's size (1280x800 when not given)
#   --window-manager  runs openbox on the display first, which frames and places windows
#   --panel           with it, keeps HEIGHT pixels at the bottom of the screen out of the work
#                     area (the screen's available area), as a desktop's panel does
# The command's exit code is the script's; 77 (skipped) when openbox is asked for but missing.
set -uo pipefail
command -v Xvfb >/dev/null || { echo "on_xvfb.sh: Xvfb is missing (tools/install-deps.sh)" >&2; exit 2; }

screen=1280x800
manager=false
panel=0
while [[ $# -gt 0 ]]; do
    case $1 in
    --screen) screen=$2; shift 2 ;;
    --window-manager) manager=true; shift ;;
    --panel) panel=$2; shift 2 ;;
    *) break ;;
    esac
done
if $manager; then
    for tool in openbox xprop; do
        command -v "$tool" >/dev/null ||
            { echo "SKIP: $tool is missing (tools/install-deps.sh installs it)"; exit 77; }
    done
fi

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vavodado-xvfb.XXXXXX")
xvfb=
wm=
cleanup() {
    [[ -n $wm ]] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# -displayfd: the server takes the first free display itself, so parallel runs never race.
# -noreset: a client that leaves (a look at the root window) does not reset it under the next.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$workdir/display" \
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
display=":$(head -n1 "$workdir/display")"

if $manager; then
    # A configuration of its own, so no user's openbox settings apply: the system's, with the
    # panel's room as the margin at the bottom.
    sed "/<margins>/,/<\/margins>/s|<bottom>[0-9]*</bottom>|<bottom>$panel</bottom>|" \
        /etc/xdg/openbox/rc.xml >"$workdir/rc.xml"
    DISPLAY=$display XDG_CONFIG_HOME="$workdir/config" openbox --sm-disable \
        --config-file "$workdir/rc.xml" >"$workdir/wm.log" 2>&1 &
    wm=$!
    # The manager announces itself on the root window once it manages the screen.
    until DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        if ! kill -0 "$wm" 2>/dev/null || ((SECONDS >= deadline)); then
            echo "on_xvfb.sh: openbox did not start" >&2
            cat "$workdir/wm.log" >&2
            exit 1
        fi
        sleep 0.05
    done
fi

mkdir -m 700 "$workdir/runtime"
env DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$workdir/runtime" "$@"
