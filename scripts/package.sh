#!/usr/bin/env bash
# Builds the optimised program and packs it with its desktop files, icons and examples
# into a Debian package: build/package/marovin_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAROVIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target marovin
(cd "$build" && cpack -G DEB)
ls "$build"/marovin_*.deb
