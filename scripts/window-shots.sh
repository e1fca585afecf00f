#!/usr/bin/env bash
# Draws docs/window-*.png again: the real program on a virtual screen, driven by keys and
# clicks as a user drives it, one picture of each thing beyond the window's controls (the
# picture menu, solving to convergence, the conductors and capacitance, field lines, the
# convergence window and the help).
#   scripts/window-shots.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--on-screen" ]; then
    program="$2"
    out="$3"
    example="$PWD/data/examples/parallel_plate_capacitor.png"
    "$program" &
    pid=$!
    trap 'kill $pid 2>/dev/null || true' EXIT
    main=$(xdotool search --sync --name '^Marovin$' | head -1)
    sleep 1
    # The window lies at the screen's top left; positions below are its controls' centres.
    click() { xdotool mousemove "$1" "$2" click "${3:-1}"; sleep "${4:-0.7}"; }
    key() { xdotool key "$@"; sleep 0.7; }
    shot() { # shot NAME WIDTH HEIGHT: the screen's top-left corner of that size
        import -window root "$out/full.png"
        convert-im6.q16 "$out/full.png" -crop "$2x$3+0+0" +repage "$out/window-$1.png"
        rm "$out/full.png"
    }
    # Moves the window with that title beside the main one.
    beside() {
        local w
        w=$(xdotool search --sync --name "$1" | head -1)
        xdotool windowmove "$w" 655 0
        sleep 0.7
    }
    # Load the example through the file dialog, initialise.
    click 76 20 1 1.5
    xdotool type --delay 5 "$example"
    key Return
    click 492 52
    # Solve to convergence.
    key F5
    shot solve 649 501
    # The picture menu, opened with the right button on the output display.
    click 330 150 3
    shot context-menu 660 420
    key Escape
    # Field lines over the converged map.
    key ctrl+l
    shot field-lines 649 501
    key ctrl+l
    # The conductors, the negative plate chosen in the table.
    key ctrl+k
    beside 'Conductors and capacitance'
    key Down Down
    shot capacitance 1230 560
    key Escape
    # A new start, the convergence window, a run of 3000 sweeps, then a solve.
    xdotool windowfocus "$main"
    click 492 52
    key ctrl+i
    beside '^Convergence$'
    xdotool windowfocus "$main"
    click 524 97 # "Cycles to run:"
    key ctrl+a
    xdotool type 3000
    click 488 204 1 10 # "Do cycles"
    key F5
    shot convergence 1000 501
    xdotool windowunmap "$(xdotool search --name '^Convergence$' | head -1)"
    # The help, with the field strength map shown.
    xdotool windowfocus "$main"
    click 492 284
    click 492 316
    key F1
    beside 'Marovin help'
    shot help 1200 660
    exit 0
fi

scripts/install-deps.sh --screens
build="${1:-build/release}"
if [ $# -eq 0 ]; then cmake --preset release >/dev/null; fi
cmake --build "$build" --target marovin
mkdir -p docs
xvfb-run -a -s '-screen 0 1280x800x24' "$0" --on-screen "$PWD/$build/src/marovin" "$PWD/docs"
echo "Wrote docs/window-*.png"
