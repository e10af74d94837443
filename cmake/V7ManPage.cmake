# Writes OUTPUT (a gzipped manual page) from PROGRAM's --help and --version with
# help2man; writes nothing while the program does not answer --version with its name.
# Run by v7_install_program (V7Install.cmake) at build time.
file(REMOVE ${OUTPUT})
# A GUI program's options must not need a display.
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_VARIABLE version
                ERROR_QUIET TIMEOUT 10)
if(NOT status EQUAL 0 OR NOT version MATCHES "^${NAME} [0-9]")
  message(STATUS "${NAME} does not answer --version yet: no manual page")
  return()
endif()
get_filename_component(dir ${OUTPUT} DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --name=${DESCRIPTION}
                        --output=${page} ${PROGRAM}
                RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE ${page})
  message(FATAL_ERROR "help2man failed for ${NAME}")
endif()
# help2man names the page after the file it ran; the page is about the installed name.
file(READ ${page} text)
string(REPLACE "${PROGRAM}" "${NAME}" text "${text}")
file(WRITE ${page} "${text}")
# -n: no name or time stamp in the archive, so the page is the same on every build.
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${NAME}")
endif()
