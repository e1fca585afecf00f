#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a new user does with a fresh clone, one step per call; CTest runs the steps in this
# order (label "package"), each in the same work folder:
#   fresh_copy.sh copy SOURCE WORK      copies the files git tracks, as they are now, to WORK/src
#   fresh_copy.sh install WORK          runs the README's install commands, into WORK/prefix
#   fresh_copy.sh installed WORK VER    checks the installed programs, pages, menu entry, metainfo
#   fresh_copy.sh uninstall WORK        runs the README's uninstall command: nothing may remain
#   fresh_copy.sh package WORK          runs scripts/package.sh
#   fresh_copy.sh lintian WORK VER      lintian on each package: no error and no warning; what
#                                       each holds; python3-marovin imported by /usr/bin/python3
# The commands are read from the README's "Installing" section and run as written, but
# without sudo and with --prefix WORK/prefix added to `cmake --install`.
set -euo pipefail

step="$1"
work="$2"
src="$work/src"
prefix="$work/prefix"
fail() { echo "FAILED: $*" >&2; exit 1; }

# The README's indented code block in the section "## Installing" that contains $1.
readme_block() {
    awk -v want="$1" '
        /^## / { in_section = ($0 == "## Installing"); next }
        !in_section { next }
        /^    / { block = block substr($0, 5) "\n"; next }
        /^[ \t]*$/ { next }
        { if (index(block, want)) { printf "%s", block; found = 1; exit } block = "" }
        END { if (!found && index(block, want)) printf "%s", block }' "$src/README.md"
}

# Runs the README's commands one line at a time in the fresh copy, as a user would type them.
run_readme_block() {
    local want="$1" line
    local block
    block="$(readme_block "$want")"
    [ -n "$block" ] || fail "README.md: no command block with \"$want\" under ## Installing"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        line="${line#sudo }"
        case "$line" in
            "cmake --install "*) line="$line --prefix \"$prefix\"" ;;
        esac
        echo "+ $line"
        (cd "$src" && eval "$line") || fail "README.md's \"$line\" failed"
    done <<<"$block"
}

case "$step" in
copy)
    source="$3"
    rm -rf "$work"
    mkdir -p "$src"
    if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        # Tracked files only: a file that was never added to git is missing in a clone too.
        files=()
        while IFS= read -r -d '' f; do
            [ -e "$source/$f" ] && files+=("$f")
        done < <(git -C "$source" ls-files -z --cached)
        tar -C "$source" -cf - -- "${files[@]}" | tar -C "$src" -xf -
    else
        tar -C "$source" --exclude=./build -cf - . | tar -C "$src" -xf -
    fi
    echo "copied $(find "$src" -type f | wc -l) files to $src"
    ;;
install)
    run_readme_block "cmake --install"
    ;;
installed)
    version="$3"
    for program in marovin marovin-batch; do
        out="$("$prefix/bin/$program" --version)" || fail "$program --version failed"
        [ "$out" = "$program $version" ] || fail "$program --version printed \"$out\""
        page="$prefix/share/man/man1/$program.1.gz"
        [ -f "$page" ] || fail "no manual page $page"
        # man's own complaints, as lintian asks for them: none may appear.
        complaints="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
        [ -z "$complaints" ] || fail "man -l $page: $complaints"
        LC_ALL=C.UTF-8 man -l "$page" | grep -q -- "--version" || fail "$page lacks --version"
    done
    # The installed batch program finds its libraries and reads an installed example.
    "$prefix/bin/marovin-batch" "$prefix/share/marovin/examples/parallel_plate_capacitor.png" \
        --seed 1 --cycles 10 --export "$work/section.txt" >/dev/null ||
        fail "the installed marovin-batch cannot run on an installed example"
    [ "$(wc -l <"$work/section.txt")" -eq 41 ] || fail "the export has not 41 lines"
    desktop-file-validate "$prefix/share/applications/io.github.marovin.Marovin.desktop" ||
        fail "desktop-file-validate"
    appstreamcli validate --strict --no-net \
        "$prefix/share/metainfo/io.github.marovin.Marovin.metainfo.xml" ||
        fail "appstreamcli validate --strict"
    ;;
uninstall)
    [ -n "$(find "$prefix" -type f)" ] || fail "nothing is installed in $prefix"
    run_readme_block "install_manifest.txt"
    left="$(find "$prefix" -type f -o -type l)"
    [ -z "$left" ] || fail "left behind after uninstalling: $left"
    ;;
package)
    (cd "$src" && scripts/package.sh) || fail "scripts/package.sh"
    ;;
lintian)
    version="$3"
    # Each package: lintian has nothing to say, it holds its files, its fields are real.
    check_package() {
        local deb="$1" contents field value f
        shift
        [ -f "$deb" ] || fail "no package $(basename "$deb") in $src/build/package"
        lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" ||
            fail "lintian found errors or warnings in $deb"
        contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
        for f in "$@"; do
            grep -qxF -- "$f" <<<"$contents" || fail "$(basename "$deb") lacks $f"
        done
        for field in Maintainer Homepage; do
            value="$(dpkg-deb -f "$deb" "$field")"
            case "$value" in
                "" | *example.* | *localhost*) fail "$field is a placeholder: \"$value\"" ;;
            esac
        done
    }
    debs=("$src"/build/package/*_"$version"_*.deb)
    main=("$src"/build/package/marovin_"$version"_*.deb)
    python=("$src"/build/package/python3-marovin_"$version"_*.deb)
    [ "${#debs[@]}" -eq 2 ] || fail "not two packages but: ${debs[*]}"
    check_package "${main[0]}" ./usr/bin/marovin ./usr/bin/marovin-batch \
        ./usr/share/man/man1/marovin.1.gz ./usr/share/man/man1/marovin-batch.1.gz \
        ./usr/share/doc/marovin/copyright ./usr/share/doc/marovin/changelog.gz \
        ./usr/share/applications/io.github.marovin.Marovin.desktop \
        ./usr/share/metainfo/io.github.marovin.Marovin.metainfo.xml \
        ./usr/share/marovin/examples/parallel_plate_capacitor.png
    # The module for Debian's Python: its ABI tag is that interpreter's.
    suffix="$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
    site=./usr/lib/python3/dist-packages
    check_package "${python[0]}" "$site/marovin$suffix" "$site/marovin.pyi" \
        ./usr/share/doc/python3-marovin/copyright ./usr/share/doc/python3-marovin/changelog.gz
    # The programs in one package, the module in the other.
    dpkg-deb -c "${main[0]}" | grep -q "dist-packages" && fail "marovin holds the Python module"
    dpkg-deb -c "${python[0]}" | grep -q "usr/bin" && fail "python3-marovin holds programs"
    # It depends on the Python it was built for and on numpy.
    depends="$(dpkg-deb -f "${python[0]}" Depends)"
    minor="$(/usr/bin/python3 -c 'import sys; print(sys.version_info[1])')"
    for want in "python3 (>= 3.$minor~)" "python3 (<< 3.$((minor + 1)))" python3-numpy libqt6core6; do
        grep -qF -- "$want" <<<"$depends" || fail "python3-marovin's Depends lacks $want: $depends"
    done
    # Unpacked, Debian's Python imports it and solves a small problem from arrays.
    unpacked="$work/python3-marovin"
    rm -rf "$unpacked"
    dpkg-deb -x "${python[0]}" "$unpacked"
    PYTHONPATH="$unpacked/$site" /usr/bin/python3 -c '
import sys, numpy as np, marovin
assert marovin.__file__.startswith(sys.argv[1]), marovin.__file__
assert marovin.__version__ == sys.argv[2], marovin.__version__
fixed = np.zeros((9, 9), bool)
potential = np.zeros((9, 9))
fixed[4, 4], potential[4, 4] = True, 100.0
r = marovin.Problem.from_arrays(fixed, potential).solve()
assert r.converged and r.potential[4, 3] > 0 and r.capacitance.shape == (1, 1)
print("import marovin from", marovin.__file__)' "$unpacked" "$version" ||
        fail "/usr/bin/python3 cannot import and run marovin from ${python[0]}"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
