#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the optimised build
# that users run, and in a build with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (the CMake preset "sanitize"). Fails when any test fails in either.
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

failed=()
for preset in "${presets[@]}"; do
    start=$SECONDS
    echo "=== ${preset}: configure, build and test"
    if cmake --preset "$preset" && cmake --build --preset "$preset" &&
        ctest --preset "$preset" --timeout "$test_timeout"; then
        echo "=== ${preset}: every test passed in $((SECONDS - start)) s"
    else
        echo "=== ${preset}: FAILED after $((SECONDS - start)) s"
        failed+=("$preset")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "=== Failed: ${failed[*]}"
    exit 1
fi
