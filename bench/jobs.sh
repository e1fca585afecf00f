#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Many runs: RUNS runs of the 200 x 200 examples (1000 sweeps, the export and the voltage
# map each) as one `marovin-batch --jobs MANIFEST -j J` against RUNS separate processes one
# after another, side by side, REPEATS times, with the load average before each. The files
# of both ways are compared byte for byte.
# Usage: bench/jobs.sh [MAROVIN_BATCH] [RUNS=100] [J=2] [REPEATS=3]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/release/src/marovin-batch}
runs=${2:-100} jobs=${3:-2} repeats=${4:-3}
[ -x "$program" ] || { echo "No program at $program: build the release preset first." >&2; exit 1; }
program=$(realpath "$program")
examples=$(realpath data/examples)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pictures=(parallel_plate_capacitor point_in_grounded_ring opposite_electrodes sharp_tip shielding_box)
for ((n = 1; n <= runs; ++n)); do
    p=${pictures[$(((n - 1) % ${#pictures[@]}))]}
    echo "$examples/$p.png --seed $n --export $n.txt --voltage-map $n.png"
done > "$work/manifest.txt"

seconds() { /usr/bin/time -f %e -o "$work/time" "$@" > /dev/null && cat "$work/time"; }

echo "$runs runs, 1000 sweeps of 200 x 200 each; $(nproc) processors; -j $jobs"
printf '%-6s %-22s %12s %14s %8s\n' repeat "load (1, 5, 15 min)" "--jobs (s)" "processes (s)" ratio
for ((r = 1; r <= repeats; ++r)); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    rm -rf "$work/a" "$work/b" && mkdir "$work/a" "$work/b"
    together=$(cd "$work/a" && seconds "$program" --jobs ../manifest.txt -j "$jobs")
    alone=$(cd "$work/b" && seconds bash -c '
        while IFS= read -r line; do
            # The manifest has no quotes: the shell splits each line the same way.
            "$0" $line > /dev/null || exit 1
        done < ../manifest.txt' "$program")
    diff -r "$work/a" "$work/b" > /dev/null || { echo "The two ways wrote different files." >&2; exit 1; }
    ratio=$(awk -v a="$alone" -v t="$together" 'BEGIN { printf "%.2f", a / t }')
    printf '%-6s %-22s %12s %14s %7sx\n' "$r" "$load" "$together" "$alone" "$ratio"
done
