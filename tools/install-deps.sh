#!/usr/bin/env bash
# Installs the Debian 12 packages vavodado needs. Asks apt only for what is missing, so a
# second run installs nothing and needs no network.
# Usage: tools/install-deps.sh [run|test|windows]
#   run   what building and running the program needs (tools/run.sh), without apt's
#         recommended extras
#   test  that and what the tests, the sanitizer build, the fuzzer, the benchmarks and the
#         checks need (tools/test.sh); the default
#   windows what the Windows build and its tests under Wine need (tools/build-windows.sh)
set -euo pipefail

# Building and running.
run_packages=(
    cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools
    libgl-dev # Qt6Gui's CMake package looks for OpenGL
)

# Testing. Add a package to the group it serves, or a new group at the end.
test_packages=(
    # sanitizers, libFuzzer and the linters
    clang clang-tidy clang-format libclang-rt-14-dev
    # benchmarks; the start-up one talks to the X server and counts instructions
    libbenchmark-dev libxcb1-dev valgrind
    # window tests and screenshots: a virtual display, window lookup, `import`, text
    xvfb x11-utils xdotool imagemagick fonts-dejavu-core
    # the desktop font in screenshots and in the window test at several scales (GTK's
    # setting, read by Qt's gtk3 platform theme)
    qt6-gtk-platformtheme
    # the window under a Wayland compositor, and as a screen reader sees it over AT-SPI
    weston qt6-wayland at-spi2-core dbus-daemon python3-dbus
    # GNOME's default font, for the window test at the desktop's font
    fonts-cantarell
    # desktop file checks and the Debian package
    desktop-file-utils appstream dpkg-dev file lintian
    # shell script checks
    shellcheck
    # the file tests: races, missing system calls and each call failed in turn under strace;
    # an append-only folder
    strace e2fsprogs
    # a window manager on the virtual display: the window fitted to the screen with its frame
    openbox
)

# The Windows build, its packages and its tests under Wine (tools/build-windows.sh): the
# cross compiler, Debian's Qt source unpacked with its patches, NSIS, zip, and Wine on a virtual
# display with a window manager.
windows_packages=(
    cmake ninja-build qt6-base-dev qt6-base-dev-tools libgl-dev
    g++-mingw-w64-x86-64-posix dpkg-dev xz-utils nsis zip
    wine wine64 xvfb openbox
)

case ${1:-test} in
run)
    packages=("${run_packages[@]}")
    apt_options=(--no-install-recommends)
    ;;
test)
    packages=("${run_packages[@]}" "${test_packages[@]}")
    apt_options=()
    ;;
windows)
    packages=("${windows_packages[@]}")
    apt_options=(--no-install-recommends)
    ;;
*)
    echo "usage: $0 [run|test|windows]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query --show --showformat='${db:Status-Status}' "$package" 2>/dev/null) || true
    [[ $status == installed ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
# env, not export: sudo would drop the variable.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
"${apt[@]}" update </dev/null
"${apt[@]}" install -y "${apt_options[@]}" "${missing[@]}" </dev/null
