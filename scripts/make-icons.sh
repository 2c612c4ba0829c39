#!/usr/bin/env bash
# Regenerates the icon images from data/icon/nuvaridokel.svg: one PNG per size and a Windows ICO
# holding every size as a 32-bit image. Needs rsvg-convert (librsvg2-bin) and Python with PIL
# (python3-pil). The outputs are committed; the build embeds them and needs neither tool.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=data/icon
sizes=(64 48 32 24 16)

for size in "${sizes[@]}"; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$dir/nuvaridokel-$size.png" "$dir/nuvaridokel.svg"
done

# The ICO is written here rather than by PIL's own encoder, which scales one image down: each size
# keeps its own rendering, stored as an uncompressed 32-bit BGRA bitmap (with the AND mask that
# readers expect), which every Windows version reads.
# The distribution's Python carries python3-pil; a Python first on PATH (pyenv, a venv) may not.
python=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import PIL' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [[ -z "$python" ]]; then
  echo "make-icons.sh: no Python with PIL found (install python3-pil)" >&2
  exit 1
fi
"$python" - "$dir" "${sizes[@]}" <<'PY'
import struct
import sys

from PIL import Image

directory, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = []
for size in sizes:
    img = Image.open(f"{directory}/nuvaridokel-{size}.png").convert("RGBA")
    assert img.size == (size, size), img.size
    pixels = img.load()
    rows = []
    for y in reversed(range(size)):  # bitmaps are stored bottom-up
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixels[x, y]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # all zero: the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + len(mask), 0, 0, 0, 0)
    images.append((size, header + b"".join(rows) + mask))

out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
offset = 6 + 16 * len(images)
for size, data in images:
    out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for _, data in images:
    out += data
with open(f"{directory}/nuvaridokel.ico", "wb") as f:
    f.write(out)
PY

echo "icons written to $dir"
