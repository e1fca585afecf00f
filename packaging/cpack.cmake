# SPDX-License-Identifier: MIT
# Debian package of the programs, their manual pages, desktop entry, icons and examples:
# `cpack --preset package` after building the "package" preset (scripts/package.sh does it
# all). lintian finds nothing to say about it (tests/install/check_package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marovin)
set(CPACK_PACKAGE_VENDOR "The Marovin developers")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MAROVIN_HOMEPAGE}")
# A packager building for a distribution sets its own contact with -DCPACK_PACKAGE_CONTACT=...
if(NOT CPACK_PACKAGE_CONTACT)
    set(CPACK_PACKAGE_CONTACT "${MAROVIN_MAINTAINER}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compute electric potentials and fields in two dimensions")
set(CPACK_PACKAGE_DESCRIPTION
    "Marovin solves two-dimensional electrostatics problems drawn as a picture.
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

include(CPack)
