#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the benchmarks optimised and runs them: each fast path
# next to a straightforward version of the same work, with the ratios at the end, after
# the window's own 100,000-cycle run timed against the same number of bare sweeps.
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=relax_cycle.
# With --hypre first, only the comparison with hypre's solvers runs (bench/hypre.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
if [ "${1:-}" = "--hypre" ]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench --target marovin_hypre_run
    exec bench/hypre.sh
fi
cmake --preset bench >/dev/null
cmake --build --preset bench
# The whole program: a 100,000-cycle run of the window against the same bare sweeps.
build/bench/bench/marovin_run_bench
# The convergence window open against closed during runs of the window.
build/bench/bench/marovin_convergence_bench
# Single solves in processes of their own: 4000 x 4000 (time and peak memory), and
# 200 x 200 next to Eigen's SimplicialLDLT, each faulting its memory in afresh.
build/bench/bench/marovin_solve_run 4000
build/bench/bench/marovin_solve_run 200
build/bench/bench/marovin_solve_run 200 shapes ldlt
for kind in wires shapes; do
    for edges in grounded-plain grounded open mirror; do
        build/bench/bench/marovin_edges_run 400 $kind $edges
    done
done
# Line parameters: C and C0 at 800 x 800, and --extrapolate against its finest level.
build/bench/bench/marovin_lines_run 800 grid
build/bench/bench/marovin_lines_run 200 extrapolate 1
build/bench/bench/marovin_lines_run 200 refine 4
# The capacitance matrix of 25 conductors against one solve, on one thread and on two.
build/bench/bench/marovin_capacitance_run 1600 5
# Bodies of revolution against the planar problem of the same picture.
for n in 400 4000; do
    for kind in shapes lens; do
        for mode in planar faces axisymmetric; do
            build/bench/bench/marovin_axisymmetric_run $n $kind $mode
        done
    done
done
build/bench/bench/marovin_bench --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true "$@"
