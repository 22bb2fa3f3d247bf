#!/usr/bin/env bash
# Builds the Debian package twice from copies of the source, each with the README's commands
# (cmake --preset run, cmake --build build-run, cpack -G DEB in build-run), and requires the
# same bytes. The second copy lies at a longer path, its files carry another time, and it is
# made and built later, under umask 077 where the first is under 022. Then checks that the
# package has Debian's modes, that its times are the changelog's, or SOURCE_DATE_EPOCH's when
# that is set, and that no build path is in the program or the package.
# Usage: reproducible.sh SOURCE_DIR WORK_DIR
# Exit codes: 0 identical, 1 a check failed (diffoscope, where installed, shows what differs),
# 77 skipped. WORK_DIR is emptied first, and removed when all checks pass.
set -euo pipefail
# shellcheck source=tests/install/sourcecopy.sh
. "$(dirname "$0")/sourcecopy.sh"

[[ $# -eq 2 ]] || { echo "usage: $0 SOURCE_DIR WORK_DIR" >&2; exit 2; }
root=$1 work=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed (package dpkg)"
command -v dpkg-parsechangelog >/dev/null || skip "dpkg-parsechangelog is not installed (dpkg-dev)"
command -v git >/dev/null || skip "git is not installed"
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    skip "$root is not a git checkout, so there is no list of the source's files to copy"

# As a packager starts: nothing set by hand, and no compiler cache, which would hand the
# second build the first one's objects and hide a path written into them.
unset SOURCE_DATE_EPOCH CC CXX CFLAGS CXXFLAGS LDFLAGS CMAKE_GENERATOR \
    CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1

# build_package SOURCE: the README's commands; their output shows only when one fails.
build_package() {
    local log=$1.log
    if ! (cd "$1" && cmake --preset run && cmake --build build-run --parallel 2 &&
        cd build-run && cpack -G DEB) >"$log" 2>&1; then
        cat "$log" >&2
        fail "building the package in $1"
    fi
}

the_deb() {
    local debs=("$1"/build-run/vavodado_*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb in $1/build-run: ${debs[*]}"
    echo "${debs[0]}"
}

# What can be compared without diffoscope: the members' dates, the files' dates and checksums.
describe() {
    TZ=UTC ar tv "$1"
    dpkg-deb --ctrl-tarfile "$1" | TZ=UTC tar --full-time -tv
    dpkg-deb --fsys-tarfile "$1" | TZ=UTC tar --full-time -tv
    dpkg-deb --info "$1" md5sums
}

show_difference() {
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "$1" "$2" || true
    else
        echo "(diffoscope is not installed: showing dates and checksums only)"
        diff <(describe "$1") <(describe "$2") || true
    fi
}

# check_modes DEB: folders 0755, files 0644 and the program 0755, the control files and the
# .deb's own members 0644.
check_modes() {
    local deb=$1 wrong
    wrong=$(
        ar tv "$deb" | awk '$1 != "rw-r--r--"'
        dpkg-deb --ctrl-tarfile "$deb" | tar -tv | awk '$1 != "-rw-r--r--"'
        dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '
            $6 == "./usr/bin/vavodado" { if ($1 != "-rwxr-xr-x") print; next }
            $1 != "drwxr-xr-x" && $1 != "-rw-r--r--"'
    )
    [[ -z $wrong ]] || fail "$deb: members with other modes than Debian's:"$'\n'"$wrong"
}

# check_dates DEB EPOCH: every member of the .deb and of its two archives is dated EPOCH.
check_dates() {
    local deb=$1 epoch=$2 members control data wrong
    members=$(TZ=UTC ar tv "$deb")
    control=$(dpkg-deb --ctrl-tarfile "$deb" | TZ=UTC tar --full-time -tv)
    data=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar --full-time -tv)
    wrong=$(
        grep -vF " $(TZ=UTC date -d "@$epoch" '+%b %e %H:%M %Y') " <<<"$members"
        grep -vF " $(TZ=UTC date -d "@$epoch" '+%F %T') " <<<"$control"$'\n'"$data"
    ) || true
    [[ -z $wrong ]] || fail "$deb: members not dated $(date -u -d "@$epoch"):"$'\n'"$wrong"
}

# The usual umask first, then one that leaves nothing to the group and others: CMake and CPack
# would pass it on to the folders and members they make.
rm -rf "$work"
first=$work/a/src
second=$work/b/a-folder-with-a-longer-name/src
copy_source_twice "$root" "$first" "$second"
(umask 022 && build_package "$first")
(umask 077 && build_package "$second")

deb1=$(the_deb "$first")
deb2=$(the_deb "$second")
sha256sum "$deb1" "$deb2"
if ! cmp -s "$deb1" "$deb2"; then
    show_difference "$deb1" "$deb2"
    fail "the two builds give different packages"
fi
check_modes "$deb1"

changelog_date=$(dpkg-parsechangelog --file "$root/data/debian/changelog" --show-field Timestamp)
check_dates "$deb1" "$changelog_date"

# Neither copy's path is in the program as built, nor in any file of the package.
unpacked=$work/unpacked
dpkg-deb --extract "$deb2" "$unpacked"
status=0
leaks=$(grep -r -a -l -F -e "$work" "$second/build-run/src/window/vavodado" "$unpacked") ||
    status=$?
((status != 0)) || fail "the build path $work is written in: $leaks"
((status == 1)) || fail "searching the program and the package for $work"

# A packager's SOURCE_DATE_EPOCH wins over the changelog's date.
other_date=$((changelog_date + 86400))
(cd "$second/build-run" && SOURCE_DATE_EPOCH=$other_date cpack -G DEB >/dev/null)
check_dates "$deb2" "$other_date"

echo "identical packages from $first and $second, dated by the changelog"
rm -rf "$work"
