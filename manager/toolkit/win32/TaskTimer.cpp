#include "TaskTimer.h"

#include <windows.h>

#include "TaskService.h"

namespace tasks::detail {
namespace {
UINT_PTR timer = 0;
void (*poll_function)() = nullptr;

// A thread timer: dispatched by the main thread's message loop, a dialog's included.
// The worker never touches a window, so closing during a task cannot deadlock.
void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
  if (poll_function != nullptr) {
    poll_function();
  }
}
}  // namespace

void start_poll_timer(void (*poll)()) {
  poll_function = poll;
  if (timer == 0) {
    timer = SetTimer(nullptr, 0, kPollMs, on_timer);
  }
}

void stop_poll_timer() {
  if (timer != 0) {
    KillTimer(nullptr, timer);
    timer = 0;
  }
}
}  // namespace tasks::detail
