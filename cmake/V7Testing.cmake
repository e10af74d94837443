# Test helpers shared by every module.
if(V7_BUILD_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    # No GoogleTest for the target system is installed: build it from Debian's sources.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Tests run under wine. One test creates the prefix before all others, so that
    # parallel tests do not race to create it, and starts a lasting wine server with
    # its output detached: otherwise every test waits for a server of its own to
    # start and, holding the test's output, to time out. No mono or gecko installer
    # is asked for. Windows are drawn by wine's null graphics driver, without a display;
    # the prefix starts once more to take it. The server is stopped after the last test.
    set(wine_env WINEPREFIX=${V7_WINEPREFIX} WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES=mscoree,mshtml=)
    # The server outlives a quiet spell of 5 minutes at most, should the last test not run.
    # A test that starts while the server is ending may find none: 5 minutes leaves no
    # such spell inside a run, where 30 s could on a slow machine.
    add_test(NAME wine_prefix COMMAND /usr/bin/env ${wine_env} sh -c
             "mkdir -p \"$WINEPREFIX\" && \"$0\" -p300 </dev/null >/dev/null 2>&1 &&
              \"$1\" wineboot -i </dev/null >/dev/null 2>&1 &&
              \"$1\" reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f >/dev/null 2>&1 &&
              \"$0\" -k && \"$0\" -p300 </dev/null >/dev/null 2>&1 &&
              \"$1\" wineboot </dev/null >/dev/null 2>&1"
             ${V7_WINESERVER} ${V7_WINE})
    add_test(NAME wine_server_stop COMMAND /usr/bin/env ${wine_env} sh -c "\"$0\" -k || true"
             ${V7_WINESERVER})
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
    set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# v7_test_wanted(<var> [labels...]): whether this build builds a test with these labels.
# The ThreadSanitizer pass builds only the tests labelled "threads".
function(v7_test_wanted var)
  if(NOT V7_BUILD_TESTS OR (V7_THREADED_ONLY AND NOT "threads" IN_LIST ARGN))
    set(${var} FALSE PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# v7_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest executable, run by ctest as one test.
function(v7_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  v7_test_wanted(wanted ${T_LABELS})
  if(NOT wanted)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# v7_add_benchmark(NAME name SOURCES ... [LIBS ...]): built, not run by ctest.
function(v7_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT V7_BUILD_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# v7_add_widget_test(NAME target [LABELS ...] [REAL_WINDOW])
# Registers a QTest executable on the offscreen platform; with REAL_WINDOW also once
# more in a real X window under Xvfb (as "<target>_xvfb"), when xvfb-run is there.
find_program(V7_XVFB_RUN xvfb-run)
function(v7_add_widget_test)
  cmake_parse_arguments(W "REAL_WINDOW" "NAME" "LABELS" ${ARGN})
  add_test(NAME ${W_NAME} COMMAND ${W_NAME})
  set_tests_properties(${W_NAME} PROPERTIES LABELS "gui;${W_LABELS}"
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(W_REAL_WINDOW AND V7_XVFB_RUN)
    add_test(NAME ${W_NAME}_xvfb
             COMMAND ${V7_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                     env QT_QPA_PLATFORM=xcb
                     LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-x11.supp
                     $<TARGET_FILE:${W_NAME}>)
    # xvfb-run picks a free display by looking at lock files: one at a time.
    set_tests_properties(${W_NAME}_xvfb PROPERTIES LABELS "gui;xvfb;${W_LABELS}"
                         RESOURCE_LOCK xvfb)
  endif()
endfunction()
