#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws docs/screenshot.png again: the window after a run of 1000 sweeps on the
# parallel-plate capacitor example, rendered offscreen, so no screen is needed. The
# starting potentials come from a fixed seed: the same sources draw the same bytes.
#   scripts/screenshot.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
seed=20261213
scripts/install-deps.sh
if [ $# -eq 0 ]; then
    build=build/release
    cmake --preset release >/dev/null
else
    build="$1"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target marovin-screenshot
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/tools/marovin-screenshot" \
    data/examples/parallel_plate_capacitor.png docs/screenshot.png "$seed"
echo "Wrote docs/screenshot.png"
