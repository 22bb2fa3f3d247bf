#!/usr/bin/env bash
# Builds vavodado into build/ of the source tree and starts it.
# The program keeps diar.txt and export.csv in its working folder. It runs in the folder you
# call this script from, so that is where the diary is saved and loaded.
# Usage: tools/run.sh [ARGUMENTS FOR VAVODADO...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/tools/install-deps.sh" run
# Same configuration as tools/test.sh, so switching between the two rebuilds nothing. A new
# build folder leaves the tests out: their tools come with tools/test.sh.
new_folder=()
[[ -f $build/CMakeCache.txt ]] || new_folder=(-G Ninja -DBUILD_TESTING=OFF)
cmake -S "$root" -B "$build" "${new_folder[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel 2 --target vavodado
echo "run: starting vavodado in $PWD"
exec "$build/src/window/vavodado" "$@"
