#include "MainLoop.h"

#include <windows.h>

#include "Native.h"

namespace {
bool finish_requested = false;
}

int run_main_loop(int /*argc*/, char** /*argv*/, const std::function<void*()>& create,
                  const std::function<void(void*)>& destroy) {
  win32::ensure_started();
  void* record = create();
  // A finish asked for during start-up must not be lost to a loop that starts later.
  MSG msg;
  while (!finish_requested && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between the controls of the window.
    HWND top = GetAncestor(msg.hwnd, GA_ROOT);
    if (top != nullptr && IsDialogMessageW(top, &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  destroy(record);
  return 0;
}

void finish_main_loop() {
  finish_requested = true;
  PostQuitMessage(0);
}

bool main_loop_finish_requested() {
  return finish_requested;
}

void reset_finish_request() {
  finish_requested = false;
}
