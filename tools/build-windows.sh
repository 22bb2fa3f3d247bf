#!/usr/bin/env bash
# Builds vavodado for 64-bit Windows on Debian 12 and packs it: a setup program made with NSIS
# and a portable .zip. Qt for Windows is built once from Debian's own source of the Qt the
# Linux build uses, into a cache folder outside the clone, and reused on later runs.
# Usage: tools/build-windows.sh [--qt-only | --build-only] [BUILD_DIR]
#   --qt-only     build (or find) the Qt cache and print its folder, nothing more
#   --build-only  the Qt cache and the cross build with its tests, no packages
#   BUILD_DIR  the cross build's folder; build-windows/ in the clone by default
# Environment: VAVODADO_QT_CACHE overrides the cache's parent folder
# (${XDG_CACHE_HOME:-$HOME/.cache}/vavodado); JOBS the parallel jobs (2).
# The last line of output is the path of the setup program.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
qt_only=false
build_only=false
case ${1:-} in
--qt-only) qt_only=true; shift ;;
--build-only) build_only=true; shift ;;
esac
build=${1:-$root/build-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32

say() { printf 'build-windows: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

"$root/tools/install-deps.sh" windows >&2

# The Qt for Windows must be the Qt the Linux build's host tools (moc, rcc, uic) come from.
qt_version=$(dpkg-query --show --showformat='${Version}' qt6-base-dev)
cache_parent=${VAVODADO_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vavodado}
qt=$cache_parent/qt-$qt_version-mingw64

# The Debian archive the machine already installs from (its first "deb" entry, one-line or
# deb822), for the source to come from the same place.
debian_archive() {
    local found
    found=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -nE 's/^deb( \[[^]]*\])? +([^ ]*debian[^ ]*) .*/\2/p' | grep -v security | head -n1) || true
    if [[ -z $found ]]; then
        found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
            sed -nE 's/^URIs: *([^ ]*).*/\1/p' | grep -v security | head -n1) || true
    fi
    echo "${found:-http://deb.debian.org/debian}"
}

# fetch_qt_source WORK: Debian's source package of qt6-base, at the installed version, fetched
# with a sources list of the script's own so that the machine's apt configuration stays as it
# is, and unpacked (with Debian's patches) into WORK/qtbase.
fetch_qt_source() {
    local work=$1
    mkdir -p "$work/apt/lists/partial"
    local codename
    # shellcheck source=/dev/null
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "deb-src $(debian_archive) $codename main" >"$work/apt/sources.list"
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
    # apt has checked every file against the archive's signed lists; the uploader's own
    # signature of the .dsc needs keys that the machine does not have.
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
    rm -rf "$qt"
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

# The cross build: the program and the tests that Windows has so far.
toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
generator=()
[[ -f $build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" "${toolchain_args[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=ON >&2
cmake --build "$build" --parallel "$jobs" >&2
if $build_only; then
    echo "$build"
    exit 0
fi

program=$build/vavodado.exe
if [[ ! -f $program ]]; then
    die "no vavodado.exe in $build: the cross build did not make the program"
fi

# The same source gives the same setup program and .zip: every file dated by the changelog (or
# SOURCE_DATE_EPOCH when set), listed in one order, with no build path.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog --file \
    "$root/data/debian/changelog" --show-field Timestamp)}
version=$(dpkg-parsechangelog --file "$root/data/debian/changelog" --show-field Version)
gcc_runtime=$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")
pthread_runtime=$(dirname "$("$triple-g++-posix" -print-file-name=libwinpthread-1.dll)")

# What the program needs beside it: Qt's three libraries, the windows platform plugin and the
# Vista style, and GCC's runtime. Its icons are built in; it loads no image plugin.
package=$build/package
stage=$package/vavodado-$version
rm -rf "$package"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$program" "$stage/vavodado.exe"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$gcc_runtime/libgcc_s_seh-1.dll" "$gcc_runtime/libstdc++-6.dll" \
    "$pthread_runtime/libwinpthread-1.dll" "$stage/"
find "$stage" -type f -name '*.dll' -o -type f -name '*.exe' | LC_ALL=C sort |
    xargs "$triple-strip" --strip-unneeded
# A zip keeps each entry's mode: the same ones whatever the umask.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
mapfile -t files < <(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)

# The setup program's File and Delete lines, one per file, in that order.
: >"$package/files.nsh"
: >"$package/unfiles.nsh"
# shellcheck disable=SC2016 # $INSTDIR is NSIS's, not the shell's
for file in "${files[@]}"; do
    folder=$(dirname "$file")
    [[ $folder == . ]] && folder= || folder=\\${folder//\//\\}
    printf 'SetOutPath "$INSTDIR%s"\nFile "%s"\n' "$folder" "$stage/$file" >>"$package/files.nsh"
    printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}" >>"$package/unfiles.nsh"
done

setup=$build/vavodado-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DICON="$root/data/icons/vavodado.ico" \
    -DWORK="$package" -DOUTFILE="$setup" "$root/data/windows/vavodado.nsi" >&2

# The portable .zip: the same folder, its entries in one order with the changelog's time (in
# UTC: a zip stores local times) and no extra fields (owners, Unix times).
portable=$build/vavodado-$version-portable.zip
rm -f "$portable"
(cd "$package" && printf "vavodado-$version/%s\n" "${files[@]}" |
    TZ=UTC zip -q -X -D -@ "$portable")
say "portable: $portable"
echo "$setup"
