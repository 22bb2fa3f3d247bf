#!/usr/bin/env bash
# Builds vavodado for 64-bit Windows on Debian 12 and packs it: a setup program made with NSIS
# and a portable .zip. Qt for Windows is built once from Debian's own source of the Qt the
# Linux build uses, into a cache folder outside the clone, and reused on later runs.
# Usage: tools/build-windows.sh [--qt-only] [BUILD_DIR]
#   --qt-only  build (or find) the Qt cache and print its folder, nothing more
#   BUILD_DIR  the cross build's folder; build-windows/ in the clone by default
# Environment: VAVODADO_QT_CACHE overrides the cache's parent folder
# (${XDG_CACHE_HOME:-$HOME/.cache}/vavodado); JOBS the parallel jobs (2).
# The last line of output is the path of the setup program.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
qt_only=false
if [[ ${1:-} == --qt-only ]]; then
    qt_only=true
    shift
fi
build=${1:-$root/build-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32

say() { printf 'build-windows: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

"$root/tools/install-deps.sh" windows >&2

# The Qt for Windows must be the Qt the Linux build's host tools (moc, rcc, uic) come from.
qt_version=$(dpkg-query --show --showformat='${Version}' qt6-base-dev)
qt_upstream=${qt_version%%+*} # 6.4.2+dfsg-10 -> 6.4.2
cache_parent=${VAVODADO_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vavodado}
qt=$cache_parent/qt-$qt_version-mingw64

# fetch_qt_source WORK: Debian's source package of qt6-base, at the installed version, fetched
# with a sources list of the script's own so that the machine's apt configuration stays as it
# is, and unpacked (with Debian's patches) into WORK/qtbase.
fetch_qt_source() {
    local work=$1
    mkdir -p "$work/apt/lists/partial"
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "deb-src http://deb.debian.org/debian $codename main" >"$work/apt/sources.list"
    local opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=$work/apt/lists")
    local dsc=$work/qt6-base_${qt_version#*:}.dsc
    # apt checks files already there against the signed lists and fetches only what is
    # missing or different.
    (cd "$work" && apt-get "${opts[@]}" update >&2 &&
        apt-get "${opts[@]}" source --download-only "qt6-base=$qt_version" >&2)
    # The .dsc must also name the version the Linux build uses.
    grep -qx "Version: $qt_version" "$dsc" || die "$dsc is not qt6-base $qt_version"
    rm -rf "$work/qtbase"
    dpkg-source --no-check -x "$dsc" "$work/qtbase" >&2
}

# build_qt: Core, Gui, Widgets and Test, the windows platform plugin and the Vista style,
# installed into the cache. The host tools are the installed Linux ones.
build_qt() {
    local work=$cache_parent/qt-$qt_version-source
    local start=$SECONDS
    mkdir -p "$work"
    fetch_qt_source "$work"
    rm -rf "$work/build" "$qt.partial"
    # No wintab in Debian's cleaned source, hence no tablet events.
    cmake -S "$work/qtbase" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$qt.partial" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_tabletevent=OFF \
        -DFEATURE_testlib=ON \
        -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DINPUT_opengl=no \
        -DFEATURE_style_windowsvista=ON >&2
    cmake --build "$work/build" --parallel "$jobs" >&2
    cmake --install "$work/build" >&2
    mv "$qt.partial" "$qt"
    rm -rf "$work/build" "$work/qtbase"
    say "Qt $qt_version for Windows built in $((SECONDS - start))s into $qt"
}

if [[ ! -f $qt/lib/cmake/Qt6/Qt6Config.cmake ]]; then
    build_qt
else
    say "Qt $qt_version for Windows from $qt"
fi
if $qt_only; then
    echo "$qt"
    exit 0
fi
