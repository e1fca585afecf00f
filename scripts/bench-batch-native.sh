#!/bin/sh
# SPDX-License-Identifier: MIT
# marovin-batch --size native --solve as a whole process on pictures of 200, 800, 1600 and
# 4000 pixels a side (a plate capacitor, a grounded disc and a weaker disc), with the wall
# time and peak memory from /usr/bin/time -v. Figures in docs/performance.md.
#   scripts/bench-batch-native.sh [path/to/marovin-batch]
set -eu
batch=${1:-build/release/src/marovin-batch}
"$(dirname "$0")/install-deps.sh" --screens # ImageMagick draws the pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert-im6.q16 -size 4000x4000 xc:white \
    -fill 'rgb(255,0,0)' -draw "rectangle 1000,1500 3000,1520" \
    -fill 'rgb(0,0,255)' -draw "rectangle 1000,2500 3000,2520" \
    -fill 'rgb(100,100,100)' -draw "circle 2000,800 2000,1000" \
    -fill 'rgb(128,0,0)' -draw "circle 700,3300 700,3450" "$work/4000.png"
for n in 200 800 1600; do
    convert-im6.q16 "$work/4000.png" -sample "${n}x${n}" "$work/$n.png"
done
for n in 200 800 1600 4000; do
    echo "== $n x $n"
    /usr/bin/time -v "$batch" "$work/$n.png" --size native --seed 1 --solve 2>"$work/time" |
        grep -E 'iterations|residual|estimated|time'
    grep -E 'Elapsed|Maximum resident|User time|System time' "$work/time"
done
