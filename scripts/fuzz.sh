#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Coverage-guided fuzzing of text_number with libFuzzer (clang), AddressSanitizer and
# UndefinedBehaviorSanitizer, for a fixed time:
#   scripts/fuzz.sh [seconds, default 60] [work folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out="${2:-build/fuzz}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Isrc tests/fuzz/fuzz_text_number.cpp src/numbers/numbers.cpp -o "$out/fuzz_text_number"
# Seeds: the texts that matter most.
for seed in "1000" " .5" "-1.5e-3" "&HFF" "&O17" "1e999" "1 2" "4.9e-324"; do
    printf '%s' "$seed" > "$out/corpus/$(printf '%s' "$seed" | md5sum | cut -c1-16)"
done
"$out/fuzz_text_number" -max_total_time="$seconds" -max_len=256 -print_final_stats=1 "$out/corpus"
