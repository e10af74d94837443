// Background tasks: the work runs on a thread of its own; the update runs on the main
// thread at most once per interval while the work runs; the end runs exactly once on
// the main thread with the work's result, after the work has returned. The service
// looks at its tasks every 20 ms from the main thread's event loop.
#pragma once

#include <cstdint>
#include <functional>

namespace tasks {

inline constexpr int kPollMs = 20;
inline constexpr float kDefaultInterval = 0.04f;  // an interval not above 0

// Returns at once; the work starts at the next poll. `update` may be empty.
void launch(float interval, std::function<uint32_t()> work, std::function<void()> update,
            std::function<void(uint32_t)> end);

template <class R>
void launch(R* record, float interval, uint32_t (*work)(R*), void (*update)(R*),
            void (*end)(R*, uint32_t)) {
  std::function<void()> on_update;
  if (update != nullptr) {
    on_update = [record, update] { update(record); };
  }
  launch(
      interval, [record, work] { return work(record); }, std::move(on_update),
      [record, end](uint32_t result) { end(record, result); });
}

// A task without an update function.
template <class R>
void launch(R* record, float interval, uint32_t (*work)(R*), void (*end)(R*, uint32_t)) {
  launch(record, interval, work, static_cast<void (*)(R*)>(nullptr), end);
}

// Tasks launched and not yet ended.
int pending();
// Waits for every running work and runs its end, on the calling (main) thread. For the
// program's end, so that no work outlives what it uses.
void finish_all();

}  // namespace tasks
