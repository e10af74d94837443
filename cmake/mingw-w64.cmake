# Cross build for 64-bit Windows with mingw-w64 (posix thread model); test programs
# run under wine. Every binary is linked statically against the compiler's runtime,
# so nothing beyond the system DLLs has to sit beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(V7_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${V7_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${V7_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${V7_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${V7_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(V7_MINGW_STATIC_RUNTIME "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${V7_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${V7_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${V7_MINGW_STATIC_RUNTIME}")

# Debian installs the 64-bit loader outside PATH.
find_program(V7_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT V7_WINE)
  message(FATAL_ERROR "wine64 is needed to run the Windows tests (Debian package wine64)")
endif()

find_program(V7_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine
             NO_CMAKE_FIND_ROOT_PATH)

# A prefix of its own in the build tree, no output from wine's debug channels, and no
# display, so the tests run the same on a fresh CI machine. The wine_prefix test
# fixture creates the prefix and keeps one wine server running for all tests.
set(V7_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${V7_WINEPREFIX} WINEDEBUG=-all DISPLAY= ${V7_WINE})
