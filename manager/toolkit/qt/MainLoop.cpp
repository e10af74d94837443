#include "MainLoop.h"

#include <QApplication>

namespace {
bool finish_requested = false;
}

int run_main_loop(int argc, char** argv, const std::function<void*()>& create,
                  const std::function<void(void*)>& destroy) {
  QApplication application(argc, argv);
  // Only the close handler ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  void* record = create();
  // A finish asked for during start-up must not be lost to a loop that starts later.
  if (!finish_requested) {
    QApplication::exec();
  }
  destroy(record);
  return 0;
}

void finish_main_loop() {
  finish_requested = true;
  // exit(), not quit(): in Qt 6 quit() is only a request, which Qt answers by closing
  // every top-level window once more and drops when one of them does not close. This
  // runs from the window's own close handler, while that window is closing, and the
  // loop must end all the same, so that a running task is stopped and waited for.
  QCoreApplication::exit(0);
}

bool main_loop_finish_requested() {
  return finish_requested;
}

void reset_finish_request() {
  finish_requested = false;
}
