# Documentation installed with the programs, and the Debian package that
# scripts/package builds from the same install rules with CPack.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/examples/70-pcspkr.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lptmenu)
set(CPACK_PACKAGE_VENDOR "lptmenu maintainers")
set(CPACK_PACKAGE_CONTACT "lptmenu maintainers <maintainers@users.noreply.c-seed-8e0529d3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "operator menu for the MAX1733 lab board on the parallel port at 0x378")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lptmenu switches the port power and the board's +2.0 V supply and clocks \
single bytes in and out of the board's serial device, from a fixed menu at a \
text terminal. lptmenu-sim is the same program on a simulated bench, for \
trying the menu without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's dependencies come from the libraries the binaries link
# (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
