# Install rules shared by every program (GNUInstallDirs).
#
#   include(V7Install)
#   v7_install_program(<target> [MAN "<one-line description>"])
#
# installs the program into bin/ and, with MAN, a manual page that help2man writes at
# build time from the program's --help and --version (Linux builds only). A program
# that does not answer --version yet gets no page; the page appears by itself once it
# does, as the rule runs again on every build until it succeeds.
include_guard(GLOBAL)
include(GNUInstallDirs)

find_program(V7_HELP2MAN help2man)
find_program(V7_GZIP gzip)

function(v7_install_program target)
  cmake_parse_arguments(P "" "MAN" "" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT P_MAN OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT V7_HELP2MAN OR NOT V7_GZIP)
    message(STATUS "help2man or gzip not found: no manual page for ${target}")
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target}
            "-DDESCRIPTION=${P_MAN}" -DOUTPUT=${page} -DHELP2MAN=${V7_HELP2MAN}
            -DGZIP=${V7_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/V7ManPage.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/V7ManPage.cmake
    COMMENT "Manual page for ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
endfunction()
