#!/usr/bin/env bash
# Starts vavodado in a virtual X display, waits for its window and saves a screenshot of it.
# Prints the window's caption and client size as "CAPTION<TAB>WIDTHxHEIGHT".
# Usage: tools/screenshot.sh VAVODADO_EXECUTABLE OUTPUT.png
set -euo pipefail
exe=$(realpath "$1")
out=$2
for tool in Xvfb xdotool xwininfo import; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 2; }
done

workdir=$(mktemp -d)
display=:$((100 + RANDOM % 800))
cleanup() {
    [[ -n ${app:-} ]] && kill "$app" 2>/dev/null || true
    [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

(cd "$workdir" && env -u QT_QPA_PLATFORM "$exe") &
app=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vavodado$' | head -n1)
sleep 1 # let the first paint finish
import -window "$window" "$out"
width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
height=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
printf '%s\t%sx%s\n' "$(xdotool getwindowname "$window")" "$width" "$height"
