#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, running and testing need, from Debian packages, when missing.
#   scripts/install-deps.sh              the build's and the tests' packages
#   scripts/install-deps.sh --examples   also matplotlib, which the Python examples plot with,
#                                        and VTK, with which the --vtk test reads the file
#                                        back (without them the plot and that check are
#                                        skipped, saying so; they take minutes to install)
#   scripts/install-deps.sh --screens    also a virtual screen and the tools that drive and
#                                        grab it (scripts/window-shots.sh asks for them)
#   scripts/install-deps.sh --bench      also hypre, which only the benchmarks compare with
#                                        (scripts/bench.sh asks for it)
# The options may be combined. Only the default packages are needed to build and test.
set -euo pipefail

packages=(
    cmake ninja-build g++ ccache     # the build
    qt6-base-dev qt6-qpa-plugins     # Qt 6 Widgets and its platform plugins
    fonts-dejavu-core                # a font for the window, also when headless
    libbenchmark-dev                 # benchmarks in bench/
    libeigen3-dev                    # the solver's tests and benchmarks (sparse direct solves)
    clang libclang-rt-14-dev         # libFuzzer and the sanitizers' runtimes
    parallel time                    # manifests run by GNU parallel (a test), bench/jobs.sh
    python3                          # release notes from CHANGELOG.md, picture generators
    pybind11-dev python3-pybind11 python3-dev  # the Python module (src/python)
    python3-numpy python3-pytest     # the Python module and its tests, the --vtk test
    help2man                         # manual pages from --help and --version
    desktop-file-utils appstream     # checks of the desktop entry and the metainfo
    dpkg-dev lintian man-db git      # the Debian package and its checks
)
for option in "$@"; do
    case "$option" in
        --examples) packages+=(python3-matplotlib python3-vtk9) ;;
        --screens) packages+=(xvfb xauth xdotool imagemagick) ;;
        --bench) packages+=(libhypre-dev) ;; # hypre's multigrid solvers (with MPI), bench/hypre_run.cpp
        *) echo "usage: $0 [--examples] [--screens] [--bench]" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "This script installs Debian packages with apt-get, which this system lacks." >&2
    echo "Install these (or your system's equivalents) by hand, then run again:" >&2
    echo "  ${missing[*]}" >&2
    exit 1
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Installing ${missing[*]} needs root (or sudo)." >&2; exit 1; }
    sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
