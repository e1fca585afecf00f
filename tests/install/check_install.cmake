# SPDX-License-Identifier: MIT
# cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -DBINDIR=... -DDATADIR=... -DMANDIR=...
#       -DDOCDIR=... -DMAN_PAGES=ON|OFF -P check_install.cmake
#
# Installs the build into a scratch prefix, then checks that every piece is where the
# desktop looks for it and that the pieces name each other consistently.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(expect_file path message)
    if(NOT EXISTS "${path}")
        list(APPEND failures "${message}")
    endif()
endmacro()
macro(expect_equal actual expected message)
    if(NOT "${actual}" STREQUAL "${expected}")
        list(APPEND failures "${message}")
    endif()
endmacro()

file(REMOVE_RECURSE "${PREFIX}")
# cmake --install lists what it installed in the build's install_manifest.txt, which the
# README's uninstall command reads: the list of a real installation is put back afterwards.
set(manifest "${BUILD_DIR}/install_manifest.txt")
if(EXISTS "${manifest}")
    file(COPY_FILE "${manifest}" "${manifest}.before-check")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXISTS "${manifest}.before-check")
    file(RENAME "${manifest}.before-check" "${manifest}")
else()
    file(REMOVE "${manifest}")
endif()
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(share "${PREFIX}/${DATADIR}")
set(desktop "${share}/applications/${APP_ID}.desktop")
set(metainfo "${share}/metainfo/${APP_ID}.metainfo.xml")
expect_file("${desktop}" "no desktop entry at ${desktop}")
expect_file("${metainfo}" "no metainfo at ${metainfo}")

# The desktop entry starts the installed program and shows the installed icon.
file(STRINGS "${desktop}" exec_line REGEX "^Exec=")
file(STRINGS "${desktop}" icon_line REGEX "^Icon=")
string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec_line}")
string(REGEX REPLACE "^Icon=" "" icon "${icon_line}")
expect_file("${PREFIX}/${BINDIR}/${exec}" "Exec=${exec} is not an installed program")
foreach(size 16 32 48 64 128)
    set(file "${share}/icons/hicolor/${size}x${size}/apps/${icon}.png")
    expect_file("${file}" "Icon=${icon} has no ${size} pixel icon")
endforeach()

# The metainfo names the same application, desktop entry and program.
file(READ "${metainfo}" xml)
string(REGEX MATCH "<id>([^<]*)</id>" _ "${xml}")
expect_equal("${CMAKE_MATCH_1}" "${APP_ID}" "metainfo id ${CMAKE_MATCH_1}")
string(REGEX MATCH "<launchable type=\"desktop-id\">([^<]*)</launchable>" _ "${xml}")
expect_equal("${CMAKE_MATCH_1}" "${APP_ID}.desktop" "launchable ${CMAKE_MATCH_1}")
string(REGEX MATCH "<binary>([^<]*)</binary>" _ "${xml}")
expect_equal("${CMAKE_MATCH_1}" "${exec}" "metainfo binary ${CMAKE_MATCH_1}")

# Every example picture is installed, and nothing beside them.
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
file(GLOB shipped RELATIVE "${source_dir}/data/examples" "${source_dir}/data/examples/*.png")
file(GLOB installed RELATIVE "${share}/marovin/examples" "${share}/marovin/examples/*")
list(SORT shipped)
list(SORT installed)
if(NOT shipped)
    list(APPEND failures "no example pictures in the source tree")
endif()
expect_equal("${installed}" "${shipped}" "examples installed: ${installed}")

# Every program has its manual page, and the copyright and changelog lie beside each other.
file(GLOB programs RELATIVE "${PREFIX}/${BINDIR}" "${PREFIX}/${BINDIR}/*")
if(MAN_PAGES)
    foreach(program IN LISTS programs)
        expect_file("${PREFIX}/${MANDIR}/man1/${program}.1.gz" "${program} has no manual page")
    endforeach()
endif()
foreach(name copyright changelog.gz)
    expect_file("${PREFIX}/${DOCDIR}/${name}" "no ${name} in ${DOCDIR}")
endforeach()

# With the Python module: it and its type hints in PYTHONDIR, and the Python it was built
# for imports it from there, as the README tells a --prefix install to set PYTHONPATH.
set(python_files "")
if(PYTHONDIR)
    set(python_files "|${PYTHONDIR}/marovin(\\.[^/]+\\.so|\\.pyi)$")
    expect_file("${PREFIX}/${PYTHONDIR}/marovin.pyi" "no marovin.pyi in ${PYTHONDIR}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${PREFIX}/${PYTHONDIR}"
                            ${PYTHON} -c "import marovin; print(marovin.__file__)"
                    RESULT_VARIABLE imported OUTPUT_VARIABLE where ERROR_VARIABLE why)
    if(NOT imported EQUAL 0 OR NOT where MATCHES "^${PREFIX}/")
        list(APPEND failures "the installed module does not import: ${where}${why}")
    endif()
endif()

# Only programs and their data: no libraries, headers or anything else.
file(GLOB_RECURSE everything RELATIVE "${PREFIX}" "${PREFIX}/*")
foreach(f IN LISTS everything)
    if(NOT f MATCHES "^(${BINDIR}/[^/]+$|${DATADIR}/(applications|metainfo|icons/hicolor|marovin/examples)/|${MANDIR}/man1/[^/]+\\.1\\.gz$|${DOCDIR}/(copyright|changelog\\.gz)$${python_files})")
        list(APPEND failures "unexpected installed file ${f}")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "install tree in ${PREFIX}:\n  ${text}")
endif()
message(STATUS "install tree in ${PREFIX} is complete")
