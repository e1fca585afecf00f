#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs every test twice: in the optimised build
# that users run, and in a build with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (the CMake preset "sanitize"). Fails when any test fails in either.
# The optimised build's tests also install and package a clean copy of the sources as the
# README says (label "package": lintian, desktop-file-validate, appstreamcli).
#   scripts/test.sh              both builds
#   scripts/test.sh release      only the named builds (presets)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release sanitize)

# A crashing Qt test would otherwise start a debugger for its stack trace, which can hang
# on a damaged heap; and no single test may hang the whole run.
export QTEST_DISABLE_STACK_DUMP=1
test_timeout=900

# The clean copy builds the same objects as the optimised build; ccache hands them over.
# Paths below the sources are compared relative to them, so the copy's count as the same.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi

failed=()
passed_total=0
failed_total=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in "${presets[@]}"; do
    start=$SECONDS
    echo "=== ${preset}: configure, build and test"
    : >"$log"
    if cmake --preset "$preset" && cmake --build --preset "$preset" &&
        ctest --preset "$preset" --timeout "$test_timeout" | tee "$log"; then
        echo "=== ${preset}: every test passed in $((SECONDS - start)) s"
    else
        echo "=== ${preset}: FAILED after $((SECONDS - start)) s"
        failed+=("$preset")
    fi
    # ctest's summary: "100% tests passed, 0 tests failed out of 25".
    if summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1) && [ -n "$summary" ]; then
        read -r f _ _ _ _ t <<<"$summary"
        passed_total=$((passed_total + t - f))
        failed_total=$((failed_total + f))
    fi
done

# One closing line for both builds together.
echo "${passed_total} passed, ${failed_total} failed"

if [ ${#failed[@]} -gt 0 ]; then
    echo "=== Failed: ${failed[*]}"
    exit 1
fi
