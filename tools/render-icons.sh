#!/bin/sh
# Renders the hand-drawn application icon into the hicolor PNG sizes and the
# scalable copy. The build does not run this: re-run it after editing an SVG
# and commit the results. Safe to run again; it overwrites its own outputs.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/data/icons"
name=org.vavodado.Vavodado

if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "render-icons: rsvg-convert missing, installing librsvg2-bin" >&2
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y librsvg2-bin >&2 ||
        { $sudo apt-get update >&2 && $sudo apt-get install -y librsvg2-bin >&2; }
fi

for size in 16 32 48 64 128 256; do
    # The big drawing blurs at 16 px, so that size has its own pixel-aligned one.
    src="$icons/vavodado.svg"
    [ "$size" -eq 16 ] && src="$icons/vavodado-16.svg"
    dir="$icons/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$dir/$name.png" "$src"
    echo "$dir/$name.png"
done

mkdir -p "$icons/hicolor/scalable/apps"
cp "$icons/vavodado.svg" "$icons/hicolor/scalable/apps/$name.svg"
echo "$icons/hicolor/scalable/apps/$name.svg"

# The Windows icon: the six PNGs as they are, in one .ico (PNG entries, which Windows reads
# since Vista), largest last as Windows lists them.
python3 - "$icons" "$name" <<'PYTHON'
import struct, sys
icons, name = sys.argv[1], sys.argv[2]
sizes = [16, 32, 48, 64, 128, 256]
images = [open(f"{icons}/hicolor/{s}x{s}/apps/{name}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, image in zip(sizes, images):
    out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
open(f"{icons}/vavodado.ico", "wb").write(out + b"".join(images))
print(f"{icons}/vavodado.ico")
PYTHON
