// Windows window programs (no console of their own) that answer --help or --version:
// their standard streams go to the console they were started from, if any.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

namespace v7 {

// Handles the program inherited (a pipe, a file) are used as they are; without them,
// stdout and stderr are opened on the parent's console when there is one.
inline void AttachParentConsole() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool inherited =
      (out && out != INVALID_HANDLE_VALUE) || (err && err != INVALID_HANDLE_VALUE);
  if (!inherited && AttachConsole(ATTACH_PARENT_PROCESS)) {
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
  }
}

}  // namespace v7
#endif
