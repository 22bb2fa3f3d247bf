#!/usr/bin/env bash
# Under a Wayland compositor the program runs natively and its window carries the title and
# the application id of its desktop entry, so the desktop matches the window to the entry.
#
# Starts a headless weston of its own, runs the program on it with the wayland platform and
# reads the protocol the program speaks (WAYLAND_DEBUG): the toplevel gets the title and the
# app id, the compositor configures it and the program puts a picture in it.
# Exits 77 (skipped) where weston is missing or cannot start.
# Usage: wayland_window.sh VAVODADO DESKTOP_ENTRY
set -uo pipefail
exe=$(realpath "$1")
entry=$2
app_id=$(basename "$entry" .desktop)
title=$(sed -n 's/^Name=//p' "$entry" | head -n1)
timeout_s=20

work=$(mktemp -d)
weston_pid=
app_pid=
cleanup() {
    for pid in $app_pid $weston_pid; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    echo "--- program output (protocol lines left out):"
    grep -v '^\[' "$work/app.log" 2>/dev/null | head -n 20
    exit 1
}

command -v weston >/dev/null || skip "weston is not installed (tools/install-deps.sh installs it)"
mkdir -m 700 "$work/runtime" "$work/config" "$work/cwd"
socket=vavodado-test
# An empty configuration folder: no weston.ini of this machine changes the compositor.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" \
    weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
    >"$work/weston.log" 2>&1 &
weston_pid=$!
deadline=$((SECONDS + timeout_s))
until [[ -S $work/runtime/$socket ]]; do
    if ! kill -0 "$weston_pid" 2>/dev/null; then
        skip "weston cannot start a headless compositor here: $(tail -n 3 "$work/weston.log" | tr '\n' ' ')"
    fi
    ((SECONDS < deadline)) || skip "weston opened no socket within ${timeout_s}s"
    sleep 0.1
done

(cd "$work/cwd" && exec env -u DISPLAY -u QT_QPA_PLATFORM_PLUGIN_PATH XDG_RUNTIME_DIR="$work/runtime" \
    WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 "$exe") >"$work/app.log" 2>&1 &
app_pid=$!

# The ids of the toplevel's objects, from the requests that made them.
object_id() { sed -n "s/.*$1.*new id $2@\([0-9]*\).*/\1/p" "$work/app.log" | head -n1; }

shown=
while [[ -z $shown ]]; do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window was shown"
    ((SECONDS < deadline)) || fail "no window shown within ${timeout_s}s"
    sleep 0.2
    toplevel=$(object_id 'get_toplevel' xdg_toplevel)
    xdg_surface=$(sed -n 's/.*get_xdg_surface(new id xdg_surface@\([0-9]*\), wl_surface@\([0-9]*\)).*/\1 \2/p' \
        "$work/app.log" | head -n1)
    [[ -n $toplevel && -n $xdg_surface ]] || continue
    read -r xdg_surface_id surface_id <<<"$xdg_surface"
    # Configured by the compositor, acknowledged, then a picture attached to the surface.
    shown=$(awk -v ack="xdg_surface@$xdg_surface_id.ack_configure(" \
        -v attach="wl_surface@$surface_id.attach(wl_buffer@" '
        index($0, ack) { acked = 1 }
        acked && index($0, attach) { print "yes"; exit }' "$work/app.log")
done

requests() { grep -F -- "-> xdg_toplevel@$toplevel.$1(" "$work/app.log"; }
got_title=$(requests set_title | tail -n1 | sed 's/.*set_title("\(.*\)")$/\1/')
got_app_id=$(requests set_app_id | tail -n1 | sed 's/.*set_app_id("\(.*\)")$/\1/')
status=0
if [[ $got_title != "$title" ]]; then
    echo "title: \"$got_title\", expected \"$title\" (Name= of $entry)"
    status=1
fi
if [[ $got_app_id != "$app_id" ]]; then
    echo "app id: \"$got_app_id\", expected \"$app_id\" (the desktop entry's name)"
    status=1
fi
((status == 0)) || fail "the window does not match the desktop entry"
echo "window shown natively on Wayland: title \"$got_title\", app id \"$got_app_id\""
