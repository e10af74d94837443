/*
 * Runs each task's work on a thread of its own and everything else on the thread that polls. A
 * launched task waits in the list until a poll starts it; later polls run its update when due and,
 * once `done` is set, take it out, join its thread and run its end. The list and the timer flag
 * have no lock, so launch, poll and finish_all belong on the main thread.
 */
#include "TaskService.h"

// The task service's bookkeeping, shared by both backends; only the timer that looks
// at the tasks is the backend's (TaskTimer.h).
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <thread>

#include "TaskTimer.h"

namespace tasks {
namespace {

using Clock = std::chrono::steady_clock;

// Held by unique_ptr so that its address stays put: the worker uses a reference to it until it is
// joined.
struct Task {
  std::chrono::duration<double> interval{};
  std::function<uint32_t()> work;
  std::function<void()> update;
  std::function<void(uint32_t)> end;
  std::thread thread;
  bool started = false;
  Clock::time_point last;
  uint32_t result = 0;  // written by the worker before `done`
  std::atomic<bool> done{false};
};

class Service {
 public:
  void launch(std::unique_ptr<Task> task) {
    tasks_.push_back(std::move(task));
    if (!timing_) {
      timing_ = true;
      detail::start_poll_timer(&poll_service);
    }
  }

  void poll() {
    // An update or an end may launch during this walk, since push_back on a list leaves the
    // iterator valid.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      Task& task = **it;
      if (!task.started) {
        start(task);
        ++it;
      } else if (task.done.load(std::memory_order_acquire)) {
        // Out of the list before the end runs, so the end may launch another task.
        std::unique_ptr<Task> ended = std::move(*it);
        it = tasks_.erase(it);
        finish(*ended);
      } else {
        // The comparison is strict: at an interval of 0.04 s, a poll after exactly 40 ms skips the
        // update and the next poll runs it.
        if (task.update && Clock::now() - task.last > task.interval) {
          task.update();
          task.last = Clock::now();
        }
        ++it;
      }
    }
    if (tasks_.empty()) {
      stop_timer();
    }
  }

  // Starts the tasks no poll has reached yet, so their ends run too. An end that launches another
  // task lengthens the loop. No updates run here.
  void finish_all() {
    while (!tasks_.empty()) {
      std::unique_ptr<Task> task = std::move(tasks_.front());
      tasks_.pop_front();
      if (!task->started) {
        start(*task);
      }
      finish(*task);
    }
    stop_timer();
  }

  int pending() const { return static_cast<int>(tasks_.size()); }

 private:
  static void start(Task& task) {
    task.started = true;
    task.last = Clock::now();
    task.thread = std::thread([&task] {
      task.result = task.work();
      task.done.store(true, std::memory_order_release);
    });
  }

  static void finish(Task& task) {
    // The join also makes `result` readable for finish_all, which does not look at `done`.
    task.thread.join();
    task.end(task.result);
  }

  void stop_timer() {
    if (timing_) {
      timing_ = false;
      detail::stop_poll_timer();
    }
  }

  static void poll_service();

  std::list<std::unique_ptr<Task>> tasks_;
  bool timing_ = false;
};

Service& service() {
  static Service s;
  return s;
}

void Service::poll_service() {
  service().poll();
}

}  // namespace

void launch(float interval, std::function<uint32_t()> work, std::function<void()> update,
            std::function<void(uint32_t)> end) {
  auto task = std::make_unique<Task>();
  float seconds = interval > 0.0f ? interval : kDefaultInterval;
  task->interval = std::chrono::duration<double>(seconds);
  task->work = std::move(work);
  task->update = std::move(update);
  task->end = std::move(end);
  service().launch(std::move(task));
}

int pending() {
  return service().pending();
}

void finish_all() {
  service().finish_all();
}

}  // namespace tasks
