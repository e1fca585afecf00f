#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ThreadSanitizer over the code that runs on several threads: the solver's team (the
# V-cycle, the set-up and the sums on N threads), the capacitance matrix's conductors, the
# batch's jobs and --threads, and the window's map thread. Builds the `threads` preset's
# test programs and runs the test files that start threads; any report of a data race or
# a lock-order inversion fails the file (TSAN_OPTIONS halt_on_error).
#   scripts/threads-check.sh [TEST_FILE ...]   (default: the files below)
# Not part of scripts/test.sh: the build takes about as long as the sanitizer build, and
# the threaded code changes seldom. Run it after changing anything that starts a thread.
set -euo pipefail
cd "$(dirname "$0")/.."

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    # (Not the jobs' tests: they run marovin-batch in processes under memory limits, which
    # the sanitizer's shadow memory does not fit.)
    files=(solve/test_multigrid.cpp solve/test_hierarchy.cpp physics/test_capacitance.cpp
           batch/test_batch_run.cpp window/test_runs.cpp)
fi

cmake --preset threads >/dev/null
cmake --build --preset threads -j"$(nproc)" --target marovin_tests_gui marovin_tests_widgets marovin-batch

# CTest knows which Qt Test program runs each test file ("PROGRAM" "FILE").
declare -A program_of
while read -r program file; do
    program_of["$file"]="$program"
done < <(ctest --test-dir build/threads -N -V 2>/dev/null |
         sed -n 's/^[0-9]*: Test command: \(.*marovin_tests_[a-z]*\) "\(.*\)"$/\1 \2/p')

suppressions="${PWD}/tests/support/threads.supp"
failed=0
for file in "${files[@]}"; do
    program="${program_of[$file]:-}"
    if [ -z "$program" ]; then
        echo "threads-check.sh: ${file}: no such test file in the threads build" >&2
        failed=1
        continue
    fi
    start=$SECONDS
    if (cd build/threads/tests && QT_QPA_PLATFORM=offscreen QTEST_DISABLE_STACK_DUMP=1 \
            TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=${suppressions}" "$program" "$file" >"/tmp/threads-check.$$.log" 2>&1); then
        echo "passed  ${file} ($((SECONDS - start)) s)"
    else
        echo "FAILED  ${file} ($((SECONDS - start)) s):" >&2
        grep -m 40 -E "WARNING: ThreadSanitizer|^    #[0-9]|^FAIL|Totals" "/tmp/threads-check.$$.log" >&2 || tail -40 "/tmp/threads-check.$$.log" >&2
        failed=1
    fi
    rm -f "/tmp/threads-check.$$.log"
done
exit $failed
