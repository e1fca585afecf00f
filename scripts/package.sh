#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the optimised programs and their manual pages and packs them with the desktop
# files, icons and examples into the Debian package build/package/marovin_<version>_<arch>.deb,
# and the Python module into build/package/python3-marovin_<version>_<arch>.deb
# (CMake's workflow preset "package": configure, build every installed target, cpack).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset package
ls build/package/marovin_*.deb build/package/python3-marovin_*.deb
