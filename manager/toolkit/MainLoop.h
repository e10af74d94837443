// The main loop: creates the application record once, dispatches every event on the
// main thread until a finish request, then hands the record to `destroy`.
#pragma once

#include <functional>

int run_main_loop(int argc, char** argv, const std::function<void*()>& create,
                  const std::function<void(void*)>& destroy);

template <class R>
int main_loop(int argc, char** argv, R* (*create)(), void (*destroy)(R**)) {
  return run_main_loop(
      argc, argv, [create] { return static_cast<void*>(create()); },
      [destroy](void* record) {
        R* r = static_cast<R*>(record);
        destroy(&r);
      });
}

// Ends the main loop once the current event is handled.
void finish_main_loop();
// True once finish_main_loop was called since the last reset (tests run no loop).
bool main_loop_finish_requested();
void reset_finish_request();
