#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws docs/einzel-lens-field-lines.png again: the section of an einzel lens (three rings
# about the axis, the middle one at +255, the outer two at -255, in open space) solved as a
# body of revolution, its voltage map scaled up twice with field lines over it. The picture
# itself is docs/einzel-lens-section.png, drawn here too.
#   scripts/axisymmetric-figure.sh [marovin-batch to run, default: the release build's, built]
set -euo pipefail
cd "$(dirname "$0")/.."
batch="${1:-build/release/src/marovin-batch}"
if [ $# -eq 0 ]; then
    scripts/install-deps.sh
    cmake --preset release >/dev/null && cmake --build --preset release --target marovin-batch
fi
# 100 x 200 cells: the axis on the left; rings from r = 20 to 34 cells, 30 long, 10 apart.
python3 - docs/einzel-lens-section.png <<'EOF'
import struct, sys, zlib
W, H = 100, 200
WHITE, BLUE, RED = (255, 255, 255), (0, 0, 255), (255, 0, 0)
px = [[WHITE] * W for _ in range(H)]
for ring, colour in enumerate((BLUE, RED, BLUE)):
    top = 45 + ring * 40
    for y in range(top, top + 30):
        for x in range(20, 35):
            px[y][x] = colour
raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in px)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
EOF
QT_QPA_PLATFORM=offscreen "$batch" docs/einzel-lens-section.png \
    --axisymmetric --edge open --solve --size native --seed 1 --cell-size 1mm \
    --field-lines docs/einzel-lens-field-lines.png --map-scale 3 \
    --capacitance /dev/stdout
echo "Wrote docs/einzel-lens-section.png and docs/einzel-lens-field-lines.png"
