#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws docs/field-lines.png again: the opposite-electrodes example solved to convergence,
# its voltage map scaled up three times with 60 field lines over it.
#   scripts/field-lines.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ $# -eq 0 ]; then
    build=build/release
    cmake --preset release >/dev/null
else
    build="$1"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target marovin-field-lines
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/tools/marovin-field-lines" \
    data/examples/opposite_electrodes.png docs/field-lines.png 3 60
echo "Wrote docs/field-lines.png"
