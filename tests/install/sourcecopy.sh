# shellcheck shell=bash
# Sourced by the reproducibility checks: copies of the source tree as a packager has it.

# copy_source ROOT DEST: the files git knows in ROOT (tracked, or new and not ignored) as they
# are now.
copy_source() {
    mkdir -p "$2"
    git -C "$1" ls-files -z --cached --others --exclude-standard |
        tar -C "$1" --null --files-from=- --ignore-failed-read -cf - |
        tar -C "$2" --touch -xf -
}

# copy_source_twice ROOT FIRST SECOND: two copies, the second's files dated otherwise and made
# under umask 077 (the first under 022). Give SECOND a longer path than FIRST.
copy_source_twice() {
    (umask 022 && copy_source "$1" "$2")
    (umask 077 && copy_source "$1" "$3")
    find "$3" -exec touch -h -d '2001-02-03 04:05:06' {} +
}
