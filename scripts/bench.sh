#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the benchmarks optimised and runs them: each fast path
# next to a straightforward version of the same work, with the ratios at the end, after
# the window's own 100,000-cycle run timed against the same number of bare sweeps.
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=relax_cycle.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
# The whole program: a 100,000-cycle run of the window against the same bare sweeps.
build/bench/bench/marovin_run_bench
# The convergence window open against closed during runs of the window.
build/bench/bench/marovin_convergence_bench
# One 4000 x 4000 solve in a process of its own: time and peak memory.
build/bench/bench/marovin_solve_run 4000
build/bench/bench/marovin_bench --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true "$@"
