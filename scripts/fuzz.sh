#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Coverage-guided fuzzing of text_number with libFuzzer (clang), AddressSanitizer and
# UndefinedBehaviorSanitizer, for a fixed time:
#   scripts/fuzz.sh [seconds, default 60] [corpus folder, default build/fuzz/corpus]
# The fuzzer is built by the CMake preset "fuzz" (in build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
corpus="${2:-build/fuzz/corpus}"
mkdir -p "$corpus"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
# Seeds: the texts that matter most.
for seed in "1000" " .5" "-1.5e-3" "&HFF" "&O17" "1e999" "1 2" "4.9e-324"; do
    printf '%s' "$seed" > "$corpus/$(printf '%s' "$seed" | md5sum | cut -c1-16)"
done
build/fuzz/tests/fuzz/fuzz_text_number -max_total_time="$seconds" -max_len=256 \
    -print_final_stats=1 "$corpus"
