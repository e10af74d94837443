// The one piece of the task service that each backend gives: a timer on the main
// thread's event loop that calls `poll` every kPollMs while it runs.
#pragma once

namespace tasks::detail {
void start_poll_timer(void (*poll)());
void stop_poll_timer();
}  // namespace tasks::detail
