#!/usr/bin/env bash
# cmake --install under umask 077 gives the folders it makes 0755, as it does under 022, and
# leaves the mode of a folder that was there before.
# Usage: install-modes.sh CMAKE BUILD_DIR WORK_DIR
# WORK_DIR is emptied first, and removed when the checks pass.
set -euo pipefail

[[ $# -eq 3 ]] || { echo "usage: $0 CMAKE BUILD_DIR WORK_DIR" >&2; exit 2; }
cmake=$1 build=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

# install_under UMASK PREFIX: installs the build into PREFIX, the program and its files.
install_under() {
    (umask "$1" && "$cmake" --install "$build" --prefix "$2" >/dev/null)
    [[ -x $2/bin/vavodado && -s $2/share/doc/vavodado/copyright ]] ||
        fail "the install into $2 left out the program or its copyright"
}

wrong_folders() { find "$@" -type d ! -perm 0755 -printf '%m %p\n'; }

rm -rf "$work"
mkdir -p "$work/kept/share"
chmod 0700 "$work/kept/share"

install_under 022 "$work/usual/usr"
install_under 077 "$work/strict/usr"
for dir in usual strict; do
    wrong=$(wrong_folders "$work/$dir")
    [[ -z $wrong ]] || fail "folders made by the install not 0755:"$'\n'"$wrong"
done

# A folder that was there keeps its mode; those made inside it are 0755.
install_under 077 "$work/kept"
[[ $(stat -c %a "$work/kept/share") == 700 ]] ||
    fail "the install changed the mode of $work/kept/share, which was there before"
wrong=$(wrong_folders "$work/kept/bin" "$work/kept/share"/*)
[[ -z $wrong ]] || fail "folders made by the install not 0755:"$'\n'"$wrong"

echo "the folders cmake --install makes are 0755 under umask 022 and 077"
rm -rf "$work"
