#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One manifest run four ways, which must write byte-identical files: marovin-batch --jobs
# with -j 2; GNU parallel running each line with --line K (and --resume running nothing
# again); and one process per line, the line split by the shell itself. Then a fourth:
# scripts/slurm-array.sh as Slurm runs it, once per array task (SLURM_ARRAY_TASK_ID).
# Usage: jobs_four_ways.sh MAROVIN_BATCH EXAMPLES_FOLDER WORK_FOLDER
set -euo pipefail
program=$1 examples=$2 work=$3

rm -rf "$work"
mkdir -p "$work"/jobs "$work"/parallel "$work"/lines "$work"/slurm
manifest=$work/manifest.txt
cat > "$manifest" <<LINES
# The examples with fixed seeds; outputs relative to the current folder.
'$examples/parallel_plate_capacitor.png' --seed 1 --cycles 300 --export cap.txt --voltage-map 'cap map.png'
'$examples/point_in_grounded_ring.png' --seed 2 --cycles 200 --grid ring.csv --field-map ring-field.png
'$examples/opposite_electrodes.png' --seed 3 --until 1e-2 --max-cycles 50000 --equipotentials opp.png --number 12 --bandwidth 5

'$examples/sharp_tip.png' --seed 4 --cycles 250 --cross-section-plot "tip plot.png" --export tip\ text.txt
'$examples/shielding_box.png' --seed 5 --cycles 150 --voltage-map box.png --grid box.csv  # a comment
'$examples/parallel_plate_capacitor.png' --seed 6 --cycles 0 --export zero.txt
LINES
expected_files=10
lines=$(wc -l < "$manifest")

fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. One process, two runs at once.
(cd "$work/jobs" && "$program" --jobs ../manifest.txt -j 2 > ../jobs.out) || fail "--jobs exited with $?"
[ "$(cut -d: -f1 "$work/jobs.out" | tr '\n' ,)" = "line 2,line 3,line 4,line 6,line 7,line 8," ] ||
    fail "the runs' lines are not in the manifest's order: $(cat "$work/jobs.out")"

# 2. GNU parallel, one process per line number; a second pass with --resume runs nothing.
(cd "$work/parallel" &&
    seq "$lines" | parallel --will-cite -j 2 --joblog ../joblog \
        "$program" --jobs ../manifest.txt --line {} > ../parallel.out) || fail "parallel exited with $?"
runs=$(wc -l < "$work/joblog")
[ "$runs" -eq $((lines + 1)) ] || fail "the joblog has $runs lines, not $((lines + 1))"
(cd "$work/parallel" &&
    seq "$lines" | parallel --will-cite -j 2 --joblog ../joblog --resume \
        "$program" --jobs ../manifest.txt --line {} >> ../parallel.out) || fail "parallel --resume"
[ "$(wc -l < "$work/joblog")" -eq "$runs" ] || fail "--resume ran lines again"

# 3. One process per line, the line split by the shell (nothing in it is expanded).
(cd "$work/lines" &&
    while IFS= read -r line; do
        case $line in '' | '#'*) continue ;; esac
        eval "\"\$program\" $line" > /dev/null || exit 1
    done < "$manifest") || fail "a single run failed"

# 4. The Slurm array script, task by task as sbatch --array=1-$lines would start them.
slurm_script=$(realpath "$(dirname "$0")/../../scripts/slurm-array.sh")
(cd "$work/slurm" &&
    for ((task = 1; task <= lines; ++task)); do
        SLURM_ARRAY_TASK_ID=$task MAROVIN_BATCH=$program "$slurm_script" ../manifest.txt > /dev/null || exit 1
    done) || fail "an array task failed"

for way in jobs parallel lines slurm; do
    count=$(find "$work/$way" -type f | wc -l)
    [ "$count" -eq "$expected_files" ] || fail "$way wrote $count files, not $expected_files"
done
diff -r "$work/jobs" "$work/parallel" || fail "--jobs and parallel differ"
diff -r "$work/jobs" "$work/lines" || fail "--jobs and one process per line differ"
diff -r "$work/jobs" "$work/slurm" || fail "--jobs and the array tasks differ"
echo "four ways, $expected_files files each, byte-identical"
