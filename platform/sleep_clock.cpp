#include "platform/sleep_clock.h"

#include <time.h>

#include "platform/session_state.h"

namespace platform {
namespace {

constexpr long long Short_Wait = 20'000'000LL;  // 20 ms

long long now_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

long long pause_end(long long previous_end, long long now, int milliseconds) {
  const long long length = static_cast<long long>(milliseconds) * 1'000'000LL;
  if (previous_end != 0 && previous_end + length > now) {
    return previous_end + length;
  }
  return now + length;
}

bool SleepClock::cut_short() const {
  return session_hurrying();
}

void SleepClock::pause(int milliseconds) {
  planned_end_ = pause_end(planned_end_, now_nanoseconds(), milliseconds);
  // Only a stop request that came while the session was ending hurries
  // (not the one that ended the menu): a resize or a continue wakes the
  // wait too, and it goes on.
  while (!session_hurrying()) {
    const long long left = planned_end_ - now_nanoseconds();
    if (left <= 0) {
      return;
    }
    // ppoll() may wake up to 0.1 % of its timeout late (0.5 % for a niced
    // program): 1 to 5 ms on a one-second pause. Waiting first for all but
    // 1 % of what is left, then for the rest, leaves only the slack of a
    // few milliseconds' wait, microseconds, at the end.
    const long long wait_for = left > Short_Wait ? left - left / 100 : left;
    const timespec wait{static_cast<time_t>(wait_for / 1'000'000'000LL),
                        static_cast<long>(wait_for % 1'000'000'000LL)};
    wait_ready(-1, 0, &wait);
    if (woken_) {
      woken_();  // a window change or a continue shows at once
    }
  }
}

}  // namespace platform
