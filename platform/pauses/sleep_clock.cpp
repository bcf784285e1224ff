#include "platform/pauses/sleep_clock.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/monotonic_time.h"
#include "platform/session/session_state.h"

namespace platform {

long long pause_end(long long previous_end, long long now, int milliseconds) {
  const long long length = milliseconds_as_nanoseconds(milliseconds);
  if (previous_end != 0 && previous_end + length > now) {
    return previous_end + length;
  }
  return now + length;
}

SleepClock::~SleepClock() {
  if (timer_ >= 0) {
    ::close(timer_);
  }
}

void SleepClock::pause(int milliseconds) {
  planned_end_ = pause_end(planned_end_, monotonic_nanoseconds(), milliseconds);
  const bool timed = arm_timer();
  // Only an end request that came while the session was ending hurries
  // (not the one that ended the menu): a resize or a continue wakes the
  // wait too, and it goes on.
  while (!session_hurrying()) {
    bool over = false;
    if (timed) {
      // One wake-up at the planned end: the timer expires on the kernel's
      // own schedule, with none of a timed wait's slack.
      over = wait_ready(timer_, POLLIN, nullptr);
    } else {
      const long long left = planned_end_ - monotonic_nanoseconds();
      if (left > 0) {
        const timespec wait = as_timespec(left);
        wait_ready(-1, 0, &wait);
      }
      over = monotonic_nanoseconds() >= planned_end_;
    }
    if (woken_) {
      woken_();  // a window change or a continue shows at once
    }
    if (over) {
      return;
    }
  }
}

// Sets the timer to expire once, at the planned end on the monotonic clock
// (made at the first pause). False when there is none to be had (no
// descriptor to spare): the pause then waits with timeouts instead.
bool SleepClock::arm_timer() {
  if (timer_ < 0) {
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  }
  const itimerspec once{timespec{}, as_timespec(planned_end_)};
  return timer_ >= 0 && ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &once, nullptr) == 0;
}

}  // namespace platform
