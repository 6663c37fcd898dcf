# The Debian package sfkit (cpack -G DEB in the build tree): the library, its
# headers, pkg-config file and CMake package, the tools with their manual
# pages, and the Python package, below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sfkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sfkit")
set(CPACK_PACKAGE_CONTACT "sfkit maintainers <sfkit@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and write shotfiles of a pulsed plasma experiment")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "read and write shotfiles of a pulsed plasma experiment
 The shared library libsfkit with its C and Fortran interface, headers,
 pkg-config file and CMake package; the tools sfdump, sfplot and sfexport;
 and the Python package sfkit over the library.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The shared libraries the programs need, as dpkg-shlibdeps finds them
# (libc6, libstdc++6, libtirpc3, ...), and the Python side by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib, python3-h5py")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-xarray, python3-h5netcdf, pkg-config")
# Only what the project installs; the package's own copy of the tree stays
# in the build tree.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
