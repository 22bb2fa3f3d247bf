#!/usr/bin/env bash
# What a screen reader is told about the window, read over AT-SPI as Orca reads it: the window
# is a frame, the year box is named by its label, each choice names its group.
#
# Runs the program on a headless weston with Qt's AT-SPI bridge switched on, on a D-Bus
# session and accessibility bus of the test's own, and walks the tree with atspi_tree.py.
# Exits 77 (skipped) where a tool for it is missing or weston cannot start.
# Usage: screen_reader.sh VAVODADO
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1-} == --inside-session ]]; then
    exe=$2
    socket=vavodado-a11y
    weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
        >"$XDG_RUNTIME_DIR/weston.log" 2>&1 &
    weston_pid=$!
    for _ in $(seq 100); do
        [[ -S $XDG_RUNTIME_DIR/$socket ]] && break
        kill -0 "$weston_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -S $XDG_RUNTIME_DIR/$socket ]]; then
        echo "SKIP: weston cannot start a headless compositor here"
        kill "$weston_pid" 2>/dev/null
        exit 77
    fi
    (cd "$XDG_RUNTIME_DIR" && exec env WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$exe") >"$XDG_RUNTIME_DIR/app.log" 2>&1 &
    app_pid=$!
    /usr/bin/python3 "$here/atspi_tree.py" "$(basename "$exe")" 20
    rc=$?
    kill "$app_pid" "$weston_pid" 2>/dev/null
    wait
    exit $rc
fi

exe=$(realpath "$1")
for tool in weston dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null ||
        { echo "SKIP: $tool is missing (tools/install-deps.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import dbus' 2>/dev/null ||
    { echo "SKIP: python3-dbus is missing (tools/install-deps.sh installs it)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
# A session bus of its own: the accessibility bus it starts lives in this runtime folder.
tree=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS \
    XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/runtime" \
    dbus-run-session -- bash "$0" --inside-session "$exe" 2>"$work/session.log")
rc=$?
if ((rc == 77)); then
    echo "$tree"
    exit 77
fi
if ((rc != 0)); then
    echo "FAIL: no accessible tree (exit code $rc)"
    grep -v -e AccessDenied -e '^dbus-daemon' "$work/session.log" | tail -n 20
    exit 1
fi

status=0
# expect ROLE NAME DESCRIPTION LABELLED-BY: one object of the tree must be exactly this.
expect() {
    local line
    line=$(printf '%s\t%s\t%s\t%s' "$@")
    if ! grep -qxF -- "$line" <<<"$tree"; then
        printf 'missing: %s\n' "${line//$'\t'/ | }"
        status=1
    fi
}
expect frame Vavodado "" ""
expect "combo box" "Rok narodenia" "" "Rok narodenia: "
expect text "Meno a priezvisko:" "" "Meno a priezvisko:"
expect "radio button" "Muž" Pohlavie ""
expect "radio button" "Žena" Pohlavie ""
expect "check box" Rodina Skupina ""
expect "check box" Kamarat Skupina ""
expect text "Zoznam osob" "" ""
if ((status != 0)); then
    echo "--- the tree as AT-SPI shows it (role | name | description | labelled by):"
    printf '%s\n' "${tree//$'\t'/ | }"
    exit 1
fi
echo "over AT-SPI: frame \"Vavodado\", combo box \"Rok narodenia\", choices described by their group"
