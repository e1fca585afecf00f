#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The solver against hypre's PFMG-PCG and BoomerAMG-PCG (bench/hypre_run.cpp), one run
# with the solvers interleaved for each size and picture, each in a process of its own (the
# solver on one thread and on two: marovin, marovin2). Needs the benchmark build with hypre
# (scripts/bench.sh --hypre sets both up).
#
#   bench/hypre.sh [SIZES...]        (default: 200 1600 4000)
set -euo pipefail
cd "$(dirname "$0")/.."
run=build/bench/bench/marovin_hypre_run
[ -x "$run" ] || { echo "$run is missing: build the bench preset with libhypre-dev installed" >&2; exit 1; }
# Open MPI's singleton start refuses root unless told (containers run as root).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200 1600 4000)
for n in "${sizes[@]}"; do
    for kind in shapes contrast; do
        "$run" "$n" "$kind" reference
        for who in marovin marovin2 pfmg amg; do
            "$run" "$n" "$kind" "$who" || true
        done
        rm -f "${TMPDIR:-/tmp}/marovin-hypre-reference-$n-$kind.bin"
    done
done
