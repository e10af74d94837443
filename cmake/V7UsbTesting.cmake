# Tests against virtual boards on the emulated USB bus (vboard_usb's UsbBus).
#
# A process that plugs boards into a UsbBus and talks to them through libusb must run
# with the umockdev preload library, which redirects /dev and /sys to the bus. This
# file provides that:
#
#   include(V7UsbTesting)
#   v7_add_usb_test(NAME my_test SOURCES a.cpp b.cpp LIBS vboard_usb devlink
#                   [LABELS threads ...] [ENVIRONMENT VAR=value ...] [NO_GTEST_MAIN])
#
# builds a GoogleTest executable (linked with gtest_main unless NO_GTEST_MAIN, e.g.
# for a QTest executable that has its own main) and registers it with ctest, run
# through ${V7_USB_RUN}. Every such test gets the label "usb". Tests whose board
# traffic crosses threads — every UsbBus test does, since the bus serves requests on
# its own thread — should carry the label "threads" so that they also run under
# ThreadSanitizer. The wrapper keeps AddressSanitizer content with a preload that
# comes before its runtime (verify_asan_link_order=0, appended to ASAN_OPTIONS), and
# gives ThreadSanitizer a suppressions file for the uninstrumented GLib, umockdev and
# libudev: their own locking (GMutex is a bare futex) is invisible to it, so their
# internal calls are not reported; our code and libusb stay checked. A test that
# brings its own suppressions (TSAN_OPTIONS=suppressions=FILE, e.g. for Qt) keeps
# them, and should repeat the lines of ${CMAKE_BINARY_DIR}/v7-usb-tsan.supp.
#
# To run any command the same way (a tool, a GUI test): ${V7_USB_RUN} program args...
# e.g. add_test(NAME gui COMMAND ${V7_USB_RUN} $<TARGET_FILE:gui_test>).
include_guard(GLOBAL)

find_library(V7_UMOCKDEV_PRELOAD NAMES libumockdev-preload.so.0 libumockdev-preload.so
             PATH_SUFFIXES x86_64-linux-gnu)
if(NOT V7_UMOCKDEV_PRELOAD)
  message(FATAL_ERROR "libumockdev-preload not found: install the Debian package umockdev")
endif()

set(V7_USB_RUN ${CMAKE_BINARY_DIR}/v7-usb-run CACHE INTERNAL "Runs a command under the umockdev preload")
file(WRITE ${CMAKE_BINARY_DIR}/v7-usb-tsan.supp
"called_from_lib:libglib-2.0.so.0
called_from_lib:libgobject-2.0.so.0
called_from_lib:libgio-2.0.so.0
called_from_lib:libumockdev.so.0
called_from_lib:libudev.so.1
")
file(WRITE ${CMAKE_BINARY_DIR}/v7-usb-run.in
"#!/bin/sh
# Runs a program with the umockdev preload, so that it sees the emulated USB bus.
ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0\"
case \"\${TSAN_OPTIONS:-}\" in
  *suppressions=*) ;;
  *) TSAN_OPTIONS=\"\${TSAN_OPTIONS:+\$TSAN_OPTIONS:}suppressions=${CMAKE_BINARY_DIR}/v7-usb-tsan.supp\" ;;
esac
export ASAN_OPTIONS TSAN_OPTIONS
LD_PRELOAD=\"${V7_UMOCKDEV_PRELOAD}\${LD_PRELOAD:+:\$LD_PRELOAD}\"
export LD_PRELOAD
exec \"\$@\"
")
file(COPY_FILE ${CMAKE_BINARY_DIR}/v7-usb-run.in ${V7_USB_RUN} ONLY_IF_DIFFERENT)
file(CHMOD ${V7_USB_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(v7_add_usb_test)
  cmake_parse_arguments(T "NO_GTEST_MAIN" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  v7_test_wanted(wanted ${T_LABELS})
  if(NOT wanted)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_NO_GTEST_MAIN)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${V7_USB_RUN} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "usb;${T_LABELS}")
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()
