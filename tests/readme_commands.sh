#!/usr/bin/env bash
# Checks that every command the README's quick start prints runs as printed on a fresh clone:
# each script it names, in its code block or in its text, is in git with the executable mode,
# and the links of the README and of docs/files.md into the source tree lead to files there.
# Usage: readme_commands.sh SOURCE_DIR
# The sample output of tools/run.sh starts the program in the clone it was run from.
# Exit codes: 0 all true, 1 a command is not executable or a link leads nowhere, 77 no git
# checkout to read the modes from.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
root=$1
skip() { echo "SKIP: $*"; exit 77; }
command -v git >/dev/null || skip "git is not installed"
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    skip "$root is not a git checkout, so there are no modes to check"

# The section from "## Quick start" to the next heading of its level.
section=$(awk '/^## /{inside = /^## Quick start/} inside' "$root/README.md")
[[ -n $section ]] || { echo "README.md has no \"## Quick start\" section" >&2; exit 1; }

# The first word of each line of the shell code blocks, and of each `code` span in the text,
# that names a file inside the source tree (it holds a slash, but neither starts nor ends with
# one: a folder is no command).
mapfile -t commands < <(
    {
        awk '/^```(sh|bash)?$/ && !fence {code = 1; fence = 1; next}
             /^```/ {code = 0; fence = !fence; next}
             code' <<<"$section" | sed -E 's/#.*//'
        # shellcheck disable=SC2016 # the backticks are Markdown's, not the shell's
        awk '/^```/{fence = !fence; next} !fence' <<<"$section" | grep -oE '`[^`]+`' | tr -d '`'
    } | awk '$1 ~ /\// && $1 !~ /^\// && $1 !~ /\/$/ {print $1}' | sort -u
)
((${#commands[@]})) || { echo "the quick start names no command of the source tree" >&2; exit 1; }

status=0
# The sample output of tools/run.sh, run from the clone as printed: it starts in the folder it
# builds under.
built_in=$(sed -n 's|^run: configuring in \(.*\)/build-run$|\1|p' <<<"$section")
started_in=$(sed -n 's|^run: starting vavodado in ||p' <<<"$section")
if [[ -z $built_in || $built_in != "$started_in" ]]; then
    echo "FAIL: the sample output starts in \"$started_in\", not in the clone \"$built_in\"" >&2
    status=1
fi
# The README's links into the source tree, and docs/files.md's, lead to files there.
for page in README.md docs/files.md; do
    while IFS= read -r target; do
        [[ -e $root/$(dirname "$page")/$target ]] ||
            { echo "FAIL: $page links $target, which is not in the source tree" >&2; status=1; }
    done < <(grep -oE '\]\([^)#:]+[)#]' "$root/$page" | sed -E 's/^\]\(//; s/[)#]$//')
done
for command in "${commands[@]}"; do
    mode=$(git -C "$root" ls-files -s -- "$command" | awk '{print $1}')
    case $mode in
    100755) echo "ok: $command" ;;
    '')
        echo "FAIL: $command is not in git" >&2
        status=1
        ;;
    *)
        echo "FAIL: $command has mode $mode in git, not 100755 (git update-index --chmod=+x)" >&2
        status=1
        ;;
    esac
done
exit "$status"
