# Fuzz targets for the parsers of board answers and files.
#
# Each target is one LLVMFuzzerTestOneInput. Every build links it with our replay
# driver (V7FuzzReplay.cpp), and ctest runs it over its seed corpus and a fixed set of
# mutations of the seeds, so that the sanitizer pass catches over-reads and crashes.
#
# To fuzz for real with libFuzzer (clang only):
#   cmake -S . -B build-fuzz -G Ninja -DV7_FUZZ=ON \
#         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DV7_BUILD_BENCHMARKS=OFF
#   cmake --build build-fuzz --target fuzzers
#   build-fuzz/devlink/fuzz/devlink_response_fuzzer -max_total_time=60 \
#         devlink/fuzz/corpus/devlink_response
# The targets: devlink_response, devlink_usb_descriptors, manager_board_answers,
# manager_inspect, preset_read, vboard_wire, vboard_flash; each one's seeds are in
# fuzz/corpus/<target> of its module.
# A crash leaves crash-<hash> in the working directory; the replay driver runs it again:
#   build-fuzz/devlink/fuzz/devlink_response_replay crash-<hash>
option(V7_FUZZ "Build libFuzzer binaries of the fuzz targets (clang)" OFF)
# Mutated inputs per target in the ctest run.
set(V7_FUZZ_MUTATIONS 3000 CACHE STRING "Mutated inputs each fuzz target's test runs")

if(V7_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "V7_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage feedback for all code, so the fuzzer sees the libraries' branches too.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # Builds every libFuzzer binary and nothing else.
  add_custom_target(fuzzers)
endif()

set(V7_FUZZ_REPLAY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/V7FuzzReplay.cpp)

# v7_add_fuzz_target(NAME name SOURCES ... [LIBS ...] [INCLUDES ...] CORPUS dir
#                    [MUTATIONS n])
# Builds name_replay (always, with the tests) and name_fuzzer (with V7_FUZZ). A target
# whose inputs cost little may replay more than V7_FUZZ_MUTATIONS.
function(v7_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS;MUTATIONS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT F_MUTATIONS)
    set(F_MUTATIONS ${V7_FUZZ_MUTATIONS})
  endif()
  list(APPEND F_INCLUDES ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(V7_BUILD_TESTS AND NOT V7_THREADED_ONLY)
    add_executable(${F_NAME}_replay ${F_SOURCES} ${V7_FUZZ_REPLAY_SOURCE})
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
    target_include_directories(${F_NAME}_replay PRIVATE ${F_INCLUDES})
    add_test(NAME ${F_NAME}_fuzz_replay
             COMMAND ${F_NAME}_replay --mutations=${F_MUTATIONS} ${F_CORPUS})
    set_tests_properties(${F_NAME}_fuzz_replay PROPERTIES LABELS fuzz)
    if(CMAKE_CROSSCOMPILING)
      set_tests_properties(${F_NAME}_fuzz_replay PROPERTIES FIXTURES_REQUIRED wine_prefix)
    endif()
  endif()
  if(V7_FUZZ)
    add_executable(${F_NAME}_fuzzer ${F_SOURCES})
    target_link_libraries(${F_NAME}_fuzzer PRIVATE ${F_LIBS})
    target_include_directories(${F_NAME}_fuzzer PRIVATE ${F_INCLUDES})
    target_link_options(${F_NAME}_fuzzer PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${F_NAME}_fuzzer)
  endif()
endfunction()
