#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target marovin
exec build/release/src/marovin "$@"
