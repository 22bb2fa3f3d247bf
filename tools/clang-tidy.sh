#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the sources in src/, using the compile
# commands of a configured build. Generated files (moc, ui_, qrc) live in the build folder
# and are not checked. Exits non-zero on any finding.
# Usage: tools/clang-tidy.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
db=$build/compile_commands.json
[[ -f $db ]] || { echo "clang-tidy.sh: $db missing; configure the build first" >&2; exit 2; }
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) ||
    { echo "clang-tidy.sh: clang-tidy missing (tools/install-deps.sh installs it)" >&2; exit 2; }

# The generated headers the sources include (ui_unit1.h) must exist first.
cmake --build "$build" --target window_autogen >/dev/null

mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
    grep -F "$root/src/" | grep "\.cpp$" | sort -u)
((${#files[@]})) || { echo "clang-tidy.sh: no sources of src/ in $db" >&2; exit 2; }
echo "clang-tidy: ${#files[@]} files of src/"
# Two at a time for two cores; the per-file "N warnings generated." counts only those in
# system headers, which are never shown, so they are dropped.
printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P 2 "$tidy" -p "$build" --quiet --use-color=0 2>&1 |
    sed -E '/^[0-9]+ warnings? generated\.$/d' ||
    { echo "clang-tidy: findings above" >&2; exit 1; }
echo "clang-tidy: no findings"
