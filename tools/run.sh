#!/usr/bin/env bash
# Builds vavodado into build-run/ of the source tree and starts it.
# The program keeps diar.txt and export.csv in its working folder. It runs in the folder you
# call this script from, so that is where the diary is saved and loaded.
# Each step prints one line; the output of apt, CMake and the compiler shows only when the
# step fails.
# Usage: tools/run.sh [ARGUMENTS FOR VAVODADO...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# The configuration "run" of CMakePresets.json: optimised with the hardening flags, one
# unity source per target, no tests. Not build/: tools/test.sh and clang-tidy need a source
# per compile command there.
build=$root/build-run
log=$(mktemp --tmpdir vavodado-run.XXXXXX)
trap 'rm -f "$log"' EXIT

# step DESCRIPTION COMMAND...: runs the command with its output kept aside.
step() {
    local description=$1
    shift
    echo "run: $description"
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "run: failed: $*" >&2
        exit 1
    fi
}

step "installing the Debian packages the build needs, where missing" \
    "$root/tools/install-deps.sh" run
step "configuring in $build" cmake -S "$root" --preset run
step "building vavodado (all of it the first time, later what changed)" \
    cmake --build "$build" --parallel 2 --target vavodado
rm -f "$log"
echo "run: starting vavodado in $PWD"
exec "$build/src/window/vavodado" "$@"
