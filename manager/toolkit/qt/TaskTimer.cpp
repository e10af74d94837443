#include "TaskTimer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "TaskService.h"

namespace tasks::detail {
namespace {
QPointer<QTimer> timer;
}

void start_poll_timer(void (*poll)()) {
  if (!timer) {
    // Owned by the application object, so it goes with it.
    timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kPollMs);
    QObject::connect(timer, &QTimer::timeout, [poll] { poll(); });
  }
  timer->start();
}

void stop_poll_timer() {
  if (timer) {
    timer->stop();
  }
}
}  // namespace tasks::detail
