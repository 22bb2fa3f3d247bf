#!/usr/bin/env bash
# Makes the Windows setup program and the portable .zip twice, from two copies of the source
# (tools/build-windows.sh in each, with the Qt cache shared), and requires the same bytes. The
# second copy lies at a longer path, its files carry another time, and it is made and built
# under umask 077 where the first is under 022. Then checks that no build path is in the
# program.
# Usage: windows_reproducible.sh SOURCE_DIR WORK_DIR
# Exit codes: 0 identical, 1 a check failed. WORK_DIR is emptied first, and removed when all
# checks pass.
set -euo pipefail
# shellcheck source=tests/install/sourcecopy.sh
. "$(dirname "$0")/sourcecopy.sh"

[[ $# -eq 2 ]] || { echo "usage: $0 SOURCE_DIR WORK_DIR" >&2; exit 2; }
root=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

unset SOURCE_DATE_EPOCH CC CXX CFLAGS CXXFLAGS LDFLAGS CMAKE_GENERATOR \
    CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1

# build_setup SOURCE: the setup program's path, as the script's last line gives it.
build_setup() {
    local log=$1.log
    if ! (cd "$1" && tools/build-windows.sh "$1/build-windows") >"$log" 2>&1; then
        cat "$log" >&2
        fail "making the setup program in $1"
    fi
    tail -n1 "$log"
}

rm -rf "$work"
first=$work/a/src
second=$work/b/a-folder-with-a-longer-name/src
copy_source_twice "$root" "$first" "$second"
setup1=$(umask 022 && build_setup "$first")
setup2=$(umask 077 && build_setup "$second")
for made in "$setup1" "$setup2"; do
    [[ -f $made && -f ${made%-setup.exe}-portable.zip ]] || fail "no setup program or .zip: $made"
done
sha256sum "$setup1" "$setup2" "${setup1%-setup.exe}-portable.zip" "${setup2%-setup.exe}-portable.zip"
cmp "$setup1" "$setup2" || fail "the two builds give different setup programs"
cmp "${setup1%-setup.exe}-portable.zip" "${setup2%-setup.exe}-portable.zip" ||
    fail "the two builds give different portable .zip files"

status=0
leaks=$(grep -a -l -F -e "$work" "$second/build-windows/vavodado.exe") || status=$?
((status != 0)) || fail "the build path $work is written in: $leaks"
((status == 1)) || fail "searching the program for $work"

echo "identical setup programs and .zip files from $first and $second"
rm -rf "$work"
