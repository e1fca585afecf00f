# SPDX-License-Identifier: MIT
# Debian packages: marovin, the programs, their manual pages, desktop entry, icons and
# examples; and when the Python module is built, python3-marovin, the module and its type
# hints for the Python 3 it was built for. `cpack --preset package` after building the
# "package" preset (scripts/package.sh does it all). lintian finds nothing to say about
# either (tests/install/fresh_copy.sh, step lintian).
#
# Two packages rather than the module in marovin: the module needs Python 3 and numpy of
# one minor version, which a user of the window does not; and a Python module in a package
# that does not depend on Python is what lintian refuses.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marovin)
set(CPACK_PACKAGE_VENDOR "The Marovin developers")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MAROVIN_HOMEPAGE}")
# A packager building for a distribution sets its own contact with -DCPACK_PACKAGE_CONTACT=...
if(NOT CPACK_PACKAGE_CONTACT)
    set(CPACK_PACKAGE_CONTACT "${MAROVIN_MAINTAINER}")
endif()
# Each package's description, its synopsis first (the component's description, below).
# CPack's DEB generator puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before every package's
# description unless it is CPack's own default text: so it is set to that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
    "compute electric potentials and fields in two dimensions
Marovin solves two-dimensional electrostatics problems drawn as a picture.
Pure red pixels are electrodes at a positive potential, pure blue pixels
electrodes at a negative potential, black and other colours grounded
electrodes and white free space. Marovin solves Laplace's equation in the
free space by relaxation and shows the potential and the field strength as
colour maps or equipotential bands, plots the potential along the middle
column and reads out values under the mouse pointer. The program
marovin-batch does the same without a window and writes the results to
files. Example pictures are included.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MAROVIN_HOMEPAGE}")
# Folders 0755 and files 0644 whatever the umask of the build, as Debian requires.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The Qt libraries come from dpkg-shlibdeps; the platform plugins that let
# the window open on a screen are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")

# One package per install component: "Unspecified" (everything without a component) is
# marovin, "python" (src/python, packaging/CMakeLists.txt) python3-marovin.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME marovin)
if(TARGET marovin_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-marovin)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The extension module's ABI is that of one Python minor version (as dh_python3 writes
    # it); numpy is imported at run time. Qt and the C++ libraries come from dpkg-shlibdeps.
    string(REGEX REPLACE "^3\\.([0-9]+)$" "\\1" minor "${MAROVIN_PYTHON_VERSION}")
    math(EXPR next_minor "${minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${MAROVIN_PYTHON_VERSION}~), python3 (<< 3.${next_minor}), python3-numpy")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
        "Python 3 module for two-dimensional electrostatics with numpy
The module marovin sets up the two-dimensional electrostatics problems of
Marovin from a picture, with the options of marovin-batch, or from numpy
arrays (electrodes, potentials, permittivities, edges, floating conductors,
bodies of revolution), relaxes or solves them with the same results bit for
bit, and gives the potential, the field, the conductors, their charges and
the capacitance matrix as numpy arrays, and every output of marovin-batch as
bytes.")
endif()

include(CPack)
