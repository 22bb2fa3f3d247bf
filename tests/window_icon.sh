#!/usr/bin/env bash
# Starts VAVODADO on the X display that on_xvfb.sh provides and checks that its window carries
# the icon in all six sizes (_NET_WM_ICON), which it is given just after its first frame.
# Usage: on_xvfb.sh window_icon.sh VAVODADO
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: on_xvfb.sh $0 VAVODADO" >&2; exit 2; }
[[ -n ${DISPLAY:-} ]] || { echo "window_icon.sh: no DISPLAY; run it through on_xvfb.sh" >&2; exit 2; }
exe=$(realpath "$1")

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vavodado-icon.XXXXXX")
app=
cleanup() {
    local rc=$?
    [[ -z $app ]] || kill "$app" 2>/dev/null || true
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

deadline=$((SECONDS + 20))
mkdir "$workdir/cwd"
(cd "$workdir/cwd" && exec "$exe") >"$workdir/app.log" 2>&1 &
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
