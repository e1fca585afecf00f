#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The slowest test functions of a built preset: runs its Qt Test programs one after another,
# each writing Qt Test's XML log, and prints the slowest functions (all rows of a function
# together, as Qt Test's per-function time-out counts them) with their wall time.
#   scripts/function-times.sh [PRESET] [--busy] [COUNT]
#     PRESET   a configured and built preset (default: sanitize)
#     --busy   keep one processor busy with a loop while the tests run, as a noisy machine
#     COUNT    how many functions to print (default 15)
# docs/testing.md gives the figures to compare with.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=sanitize busy=0 count=15
for arg in "$@"; do
    case "$arg" in
        --busy) busy=1 ;;
        [0-9]*) count="$arg" ;;
        *) preset="$arg" ;;
    esac
done
tests_dir="build/${preset}/tests"
[ -d "$tests_dir" ] || { echo "function-times.sh: ${tests_dir}: not built (cmake --preset ${preset})" >&2; exit 2; }

logs=$(mktemp -d)
spinner=
cleanup() {
    [ -z "$spinner" ] || kill "$spinner" 2>/dev/null || true
    rm -rf "$logs"
}
trap cleanup EXIT
if [ "$busy" = 1 ]; then
    bash -c 'while :; do :; done' &
    spinner=$!
fi

# CTest knows each Qt Test program and the test file it runs ("PROGRAM" "FILE").
failed=0
while read -r program file; do
    log="${logs}/$(echo "$file" | tr / _).xml"
    if ! (cd "$tests_dir" && QT_QPA_PLATFORM=offscreen "$program" "$file" -o "${log},xml" >/dev/null 2>&1); then
        echo "function-times.sh: ${file} failed" >&2
        failed=1
    fi
done < <(ctest --preset "$preset" -N -V 2>/dev/null |
         sed -n 's/^[0-9]*: Test command: \(.*marovin_tests_[a-z]*\) "\(.*\)"$/\1 \2/p')

python3 - "$logs" "$count" <<'EOF'
import glob, sys, xml.etree.ElementTree as ET
rows = []
for log in glob.glob(sys.argv[1] + "/*.xml"):
    source = log.rsplit("/", 1)[1][:-4].replace("_", "/", 1)
    for function in ET.parse(log).getroot().iter("TestFunction"):
        duration = function.find("Duration")
        if duration is not None:
            rows.append((float(duration.get("msecs")) / 1000, source, function.get("name")))
rows.sort(reverse=True)
print(f"--- the {sys.argv[2]} slowest of {len(rows)} test functions:")
for seconds, source, name in rows[: int(sys.argv[2])]:
    print(f"{seconds:8.1f} s  {source}  {name}")
EOF
exit $failed
