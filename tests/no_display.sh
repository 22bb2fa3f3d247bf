#!/usr/bin/env bash
# Without a display the program ends with one line on standard error and exit code 1.
set -uo pipefail
exe=$1
status=0
check() {
    local what=$1
    shift
    local err rc
    err=$(cd "$(mktemp -d)" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$exe" 2>&1 >/dev/null)
    rc=$?
    if [[ $rc -ne 1 || $(printf '%s\n' "$err" | wc -l) -ne 1 || $err != *"cannot open a display"* ]]; then
        printf '%s: exit code %s, standard error:\n%s\n' "$what" "$rc" "$err"
        status=1
    fi
}
check "no DISPLAY" -u DISPLAY
check "unreachable DISPLAY" DISPLAY=:1999
exit $status
