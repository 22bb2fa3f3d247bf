#!/usr/bin/env bash
# A platform plugin that is missing, or that cannot be loaded, ends the program with one line
# on standard error that names the plugin (or the library) and the Debian package to install,
# and exit code 1.
#
# The program runs as a copy beside a qt.conf whose plugin folder holds only the plugins a
# case keeps, so a plugin installed on this machine is missing all the same.
set -uo pipefail
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
system_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null) ||
    system_plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins
status=0

# prepare NAME PLUGIN...: a copy of the program whose Qt sees only these platform plugins.
prepare() {
    local dir=$work/$1
    shift
    mkdir -p "$dir/bin" "$dir/plugins/platforms" "$dir/cwd"
    cp "$exe" "$dir/bin/"
    printf '[Paths]\nPlugins=%s\n' "$dir/plugins" >"$dir/bin/qt.conf"
    for plugin in "$@"; do
        ln -s "$system_plugins/platforms/libq$plugin.so" "$dir/plugins/platforms/"
    done
    echo "$dir"
}

# check WHAT DIR EXPECTED... -- ENV...: runs the copy in DIR with ENV; standard error must be
# one line holding every EXPECTED text.
check() {
    local what=$1 dir=$2
    shift 2
    local expected=()
    while [[ $1 != -- ]]; do expected+=("$1"); shift; done
    shift
    local err rc
    err=$(cd "$dir/cwd" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM_PLUGIN_PATH -u QT_PLUGIN_PATH \
        XDG_RUNTIME_DIR="$work" "$@" "$dir/bin/$(basename "$exe")" 2>&1 >/dev/null)
    rc=$?
    local ok=1
    [[ $rc -eq 1 && $(printf '%s\n' "$err" | wc -l) -eq 1 ]] || ok=0
    for text in "${expected[@]}"; do [[ $err == *"$text"* ]] || ok=0; done
    if ((!ok)); then
        printf '%s: exit code %s, standard error:\n%s\nexpected one line with: %s\n' \
            "$what" "$rc" "$err" "${expected[*]}"
        status=1
    fi
}

only_xcb=$(prepare only_xcb xcb offscreen)
check "wayland not installed" "$only_xcb" \
    'platform plugin "wayland" is not installed' 'install the Debian package qt6-wayland' -- \
    QT_QPA_PLATFORM=wayland
check "unknown plugin" "$only_xcb" \
    'platform plugin "nosuchplugin" is not installed' 'installed: ' 'offscreen' 'xcb' -- \
    QT_QPA_PLATFORM=nosuchplugin

none=$(prepare none)
check "xcb not installed" "$none" \
    'platform plugin "xcb" is not installed' 'install the Debian package libqt6gui6' -- \
    QT_QPA_PLATFORM=xcb DISPLAY=:1999

# A library of the xcb plugin that the dynamic loader cannot use: an empty file found first.
mkdir -p "$work/badlib"
: >"$work/badlib/libxcb-icccm.so.4"
check "xcb library unusable" "$only_xcb" \
    'platform plugin "xcb" cannot be loaded' 'libxcb-icccm.so.4' \
    'install the Debian package libxcb-icccm4' -- \
    QT_QPA_PLATFORM=xcb DISPLAY=:1999 LD_LIBRARY_PATH="$work/badlib"

# A display that is not there is still reported as such.
check "xcb without a display" "$only_xcb" 'cannot open a display' -- QT_QPA_PLATFORM=xcb DISPLAY=:1999
exit $status
