#!/usr/bin/env bash
# Starts VAVODADO on a virtual display through tools/screenshot.sh and checks what a person
# sees: the caption, the designed client size and a window that has been painted with text.
# Usage: check-window.sh SCREENSHOT_SH VAVODADO OUTPUT.png
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 SCREENSHOT_SH VAVODADO OUTPUT.png" >&2; exit 2; }
screenshot=$1
exe=$2
out=$3

rm -f "$out"
line=$(bash "$screenshot" "$exe" "$out")
expected=$'Vavodado\t770x541'
if [[ $line != "$expected" ]]; then
    printf 'window: got "%s", expected "%s"\n' "$line" "$expected" >&2
    exit 1
fi

[[ -s $out ]] || { echo "screenshot $out missing or empty" >&2; exit 1; }
size=$(identify -format '%wx%h' "$out")
[[ $size == 770x541 ]] || { echo "screenshot is $size, expected 770x541" >&2; exit 1; }
# Anti-aliased captions alone give dozens of shades; a blank or text-less window has a few.
colours=$(identify -format '%k' "$out")
if ((colours < 16)); then
    echo "screenshot has only $colours colours: the window is blank or shows no text" >&2
    exit 1
fi
printf 'window "Vavodado" 770x541, %s colours: %s\n' "$colours" "$out"
