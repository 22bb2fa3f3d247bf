#!/usr/bin/env bash
# Starts VAVODADO on a virtual X display of its own and checks that its window carries the
# icon in all six sizes (_NET_WM_ICON), which it is given just after its first frame.
# Usage: window_icon.sh VAVODADO
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 VAVODADO" >&2; exit 2; }
exe=$(realpath "$1")

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vavodado-icon.XXXXXX")
app=
xvfb=
cleanup() {
    local rc=$?
    for pid in $app $xvfb; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$workdir"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

fail() {
    echo "window_icon.sh: $*" >&2
    [[ ! -s $workdir/app.log ]] || cat "$workdir/app.log" >&2
    exit 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" \
    >"$workdir/xvfb.log" 2>&1 &
xvfb=$!
deadline=$((SECONDS + 20))
until [[ -s $workdir/display ]]; do
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start: $(cat "$workdir/xvfb.log")"
    ((SECONDS < deadline)) || fail "Xvfb gave no display"
    sleep 0.05
done
DISPLAY=:$(head -n1 "$workdir/display")
export DISPLAY

mkdir -m 700 "$workdir/runtime" "$workdir/cwd"
(cd "$workdir/cwd" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$workdir/runtime" "$exe") \
    >"$workdir/app.log" 2>&1 &
app=$!

expected='16x16 32x32 48x48 64x64 128x128 256x256'
sizes=
window=
while [[ $sizes != "$expected" ]]; do
    kill -0 "$app" 2>/dev/null || fail "$exe exited"
    ((SECONDS < deadline)) || fail "window ${window:-not found}, icon sizes \"$sizes\", expected \"$expected\""
    sleep 0.1
    [[ -n $window ]] ||
        window=$(timeout 10 xdotool search --onlyvisible --name '^Vavodado$' 2>/dev/null | head -n1) ||
        true
    [[ -n $window ]] || continue
    sizes=$(timeout 10 xprop -len 1000000 -id "$window" _NET_WM_ICON 2>/dev/null |
        sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)):.*/\1x\2/p' | xargs) || true
done
echo "window $window carries the icon in $sizes"
