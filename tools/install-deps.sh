#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test, fuzz and benchmark vavodado.
# Asks apt only for what is missing, so a second run installs nothing and needs no network.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools
    libgl-dev # Qt6Gui's CMake package looks for OpenGL
    # sanitizers, libFuzzer and the linters
    clang clang-tidy clang-format libclang-rt-14-dev
    # benchmarks; the start-up one talks to the X server and counts instructions
    libbenchmark-dev libxcb1-dev valgrind
    # window tests and screenshots: a virtual display, window lookup, `import`, text
    xvfb x11-utils xdotool imagemagick fonts-dejavu-core
    # desktop file checks and the Debian package
    desktop-file-utils appstream dpkg-dev file
    # shell script checks
    shellcheck
)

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
"${apt[@]}" install -y "${missing[@]}" </dev/null
