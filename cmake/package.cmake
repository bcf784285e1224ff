# Documentation installed with the programs, and the Debian package that
# scripts/package builds from the same install rules with CPack.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What the README links to, where its links find it.
file(GLOB lptmenu_docs_linked CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md
     ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.svg)
install(FILES ${lptmenu_docs_linked} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES docs/examples/70-pcspkr.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The changelog (Debian's format, as dpkg-parsechangelog reads it) names
# the release it ends with; that must be the project's version.
file(STRINGS docs/changelog lptmenu_changelog_top LIMIT_COUNT 1)
if(NOT lptmenu_changelog_top MATCHES "^lptmenu \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog starts with \"${lptmenu_changelog_top}\": its first entry "
                      "must be version ${PROJECT_VERSION}, the project's (CMakeLists.txt)")
endif()
lptmenu_compressed(docs/changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
add_custom_target(changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence as Debian's machine-readable copyright file, made from
# LICENSE: its copyright line gives the Copyright field, the text after it
# the licence, indented, with "." for an empty line.
file(READ LICENSE lptmenu_license)
if(NOT lptmenu_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence")
endif()
set(lptmenu_copyright_holders "${CMAKE_MATCH_1}")
string(REPLACE "\n" "\n " lptmenu_license_text " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" lptmenu_license_text "${lptmenu_license_text}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: lptmenu\n"
     "\n"
     "Files: *\n"
     "Copyright: ${lptmenu_copyright_holders}\n"
     "License: Expat\n"
     "${lptmenu_license_text}\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lptmenu)
set(CPACK_PACKAGE_VENDOR "lptmenu maintainers")
set(CPACK_PACKAGE_CONTACT "lptmenu maintainers <maintainers@users.noreply.c-seed-8e0529d3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "operator menu for the MAX1733 lab board on the parallel port at 0x378")
# Lines of at most 80 columns, as Debian's policy asks.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lptmenu switches the port power and the board's +2.0 V supply and clocks
single bytes in and out of the board's serial device, from a fixed menu at a
text terminal. lptmenu-sim is the same program on a simulated bench, for
trying the menu without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's dependencies come from the libraries the binaries link
# (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# After CPack's strip, the sections Debian's own packages drop too (the
# compilers' version strings in .comment).
find_program(LPTMENU_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
set(CPACK_LPTMENU_OBJCOPY ${LPTMENU_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_strip.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
