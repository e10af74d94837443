# The .deb, by CPack: `cpack -G DEB` in the build directory. Its dependencies come
# from the programs' shared libraries (dpkg-shlibdeps).
# The package's date: SOURCE_DATE_EPOCH when given (reproducible builds), else now.
string(TIMESTAMP changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
set(deb_revision 1)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
"v7tools (${PROJECT_VERSION}-${deb_revision}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}.

 -- ${V7_MAINTAINER}  ${changelog_date}
")
find_program(V7_GZIP gzip)
if(V7_GZIP)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
                     COMMAND ${V7_GZIP} -9nkf changelog.Debian
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_target(v7_deb_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME v7tools)
set(CPACK_PACKAGE_VENDOR "The V7 tools developers")
set(CPACK_PACKAGE_CONTACT "${V7_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager and preset editor for V7 synthesizer boards")
set(CPACK_PACKAGE_DESCRIPTION
    "v7manager finds the V7 boards attached over USB, shows their flash slots,
and uploads firmware images, soundbanks and QVP presets into them, verifies
and removes their content. v3presetedit edits the reverb, chorus, output and
equalizer settings of QVP presets. v7ctl does the manager's work from the
command line, v3preset shows and converts presets, v7list lists the boards a
program finds, and v7sim runs a program with virtual boards on an emulated
USB bus. A udev rule lets the user at the seat open the boards without root.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_revision})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${V7_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files that are no program's own: standard permissions, whatever the umask was.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# Builds the package from this build and checks it: contents, lintian, and the
# programs of an unpacked copy.
find_program(V7_DPKG_DEB dpkg-deb)
find_program(V7_LINTIAN lintian)
v7_test_wanted(deb_test_wanted)
if(deb_test_wanted AND NOT V7_SANITIZE AND V7_DPKG_DEB AND V7_LINTIAN)
  add_test(NAME deb_package
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/deb/check-deb.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/deb-test ${PROJECT_VERSION})
  set_tests_properties(deb_package PROPERTIES LABELS package)
endif()
