#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs every test twice: in the optimised build
# that users run, and in a build with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (the CMake preset "sanitize"). Fails when any test fails in either.
# The optimised build's tests also install and package a clean copy of the sources as the
# README says (label "package": lintian, desktop-file-validate, appstreamcli).
#   scripts/test.sh              both builds
#   scripts/test.sh release      only the named builds (presets)
# Every phase prints its time, and each test phase its ten slowest tests, so that a phase
# that grows is seen (docs/testing.md has the figures to compare with).
set -euo pipefail
cd "$(dirname "$0")/.."

phase_times=()
# phase NAME COMMAND...: runs the command, then prints and records how long it took.
phase() {
    local name="$1" start=$SECONDS status=0
    shift
    echo "=== ${name}"
    "$@" || status=$?
    local took=$((SECONDS - start))
    phase_times+=("$(printf '%-22s %5d s%s' "$name" "$took" "$([ $status -eq 0 ] || echo '  FAILED')")")
    echo "=== ${name}: $([ $status -eq 0 ] && echo done || echo FAILED) in ${took} s"
    return $status
}

phase "dependencies" scripts/install-deps.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release sanitize)

# A crashing Qt test would otherwise start a debugger for its stack trace, which can hang
# on a damaged heap; and no single test may hang the whole run.
export QTEST_DISABLE_STACK_DUMP=1
test_timeout=900
jobs=$(nproc 2>/dev/null || echo 2)

# The clean copy builds the same objects as the optimised build; ccache hands them over.
# Nothing takes the sanitizer build's objects, so that build goes without: on a cold cache
# ccache added about 1 s to each compile (test_batch_run.cpp: 10.7 s against 9.6 s).
# Paths below the sources are compared relative to them, so the copy's count as the same.
# The precompiled headers' compiles are cached too (ccache needs the sloppiness for that).
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi

# The ten slowest tests of a ctest log: "  3/47 Test  #3: name ....   Passed   12.34 sec".
slowest() {
    echo "--- the ten slowest tests of ${1}:"
    sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec$/\2 \1/p' "$2" |
        sort -rn | head -10 | awk '{ printf "    %8.2f s  %s\n", $1, $2 }'
}

failed=()
passed_total=0
failed_total=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {
    # Nothing takes the sanitizer build's objects from the cache (see above).
    if [ "$1" = sanitize ]; then local -x CCACHE_DISABLE=1; fi
    cmake --preset "$1" && cmake --build --preset "$1"
}
# Independent tests run side by side, one a core (no test writes outside its own folder);
# the fresh-copy steps follow one another through CTest fixtures.
run_tests() {
    ctest --preset "$1" --timeout "$test_timeout" --parallel "$jobs" | tee "$work/$1.log"
}
# After a preset's tests: its ten slowest, and its counts added to the closing line.
account() {
    [ -s "$work/$1.log" ] || return 0
    slowest "$1" "$work/$1.log"
    # ctest's summary: "100% tests passed, 0 tests failed out of 25".
    if summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$work/$1.log" | tail -1) &&
        [ -n "$summary" ]; then
        read -r f _ _ _ _ t <<<"$summary"
        passed_total=$((passed_total + t - f))
        failed_total=$((failed_total + f))
    fi
}

if [ "${presets[*]}" = "release sanitize" ]; then
    # The optimised tests leave a core idle much of the time (the fresh-copy and package
    # steps are a chain), so the sanitizer build runs beside them. Its output goes to a
    # file, shown whole when the build fails.
    if phase "release: build" build release; then
        (
            status=0
            phase "sanitize: build" build sanitize >"$work/sanitize-build.out" 2>&1 || status=$?
            printf '%s\n' "${phase_times[-1]}" >"$work/sanitize-build.time"
            exit $status
        ) &
        beside=$!
        phase "release: tests" run_tests release || failed+=(release)
        account release
        beside_status=0
        wait "$beside" || beside_status=$?
        phase_times+=("$(cat "$work/sanitize-build.time")")
        if [ $beside_status -eq 0 ]; then
            tail -n 3 "$work/sanitize-build.out"
            phase "sanitize: tests" run_tests sanitize || failed+=(sanitize)
            account sanitize
        else
            cat "$work/sanitize-build.out"
            failed+=(sanitize)
        fi
    else
        failed+=(release sanitize)
    fi
else
    for preset in "${presets[@]}"; do
        if phase "${preset}: build" build "$preset" && phase "${preset}: tests" run_tests "$preset"; then
            :
        else
            failed+=("$preset")
        fi
        account "$preset"
    done
fi

echo "=== time per phase (docs/testing.md):"
printf '    %s\n' "${phase_times[@]}"
echo "    $(printf '%-22s %5d s' total "$SECONDS")"

# One closing line for both builds together.
echo "${passed_total} passed, ${failed_total} failed"

if [ ${#failed[@]} -gt 0 ]; then
    echo "=== Failed: ${failed[*]}"
    exit 1
fi
