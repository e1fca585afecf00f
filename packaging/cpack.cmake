# Debian package of the program, its desktop entry, icons and examples:
# `cpack -G DEB` in the build folder (scripts/package.sh does it all).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marovin)
set(CPACK_PACKAGE_VENDOR "The Marovin developers")
# A packager building for a distribution sets its own contact with -DCPACK_PACKAGE_CONTACT=...
if(NOT CPACK_PACKAGE_CONTACT)
    set(CPACK_PACKAGE_CONTACT "The Marovin developers <marovin@example.org>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compute electric potentials and fields in two dimensions")
set(CPACK_PACKAGE_DESCRIPTION
    "Marovin solves two-dimensional electrostatics problems drawn as a picture.
Pure red pixels are electrodes at a positive potential, pure blue pixels
electrodes at a negative potential, black and other colours grounded
electrodes and white free space. Marovin solves Laplace's equation in the
free space by relaxation and shows the potential and the field strength as
colour maps or equipotential bands, plots the potential along the middle
column and reads out values under the mouse pointer. Example pictures are
included.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt libraries come from dpkg-shlibdeps; the platform plugins that let
# the window open on a screen are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")

include(CPack)
