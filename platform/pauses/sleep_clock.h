// Real pauses on the monotonic clock. Pauses that follow each other keep
// one schedule: each ends its length after the planned end of the one
// before, so the work between them and the kernel's wake-up slack never
// add up (the exit tones end 1, 2 and 3 s after the first one starts).
// Once the session hurries (session_state.h: an end request while it was
// ending, during a pause or between two) the pause and every later one end
// at once, so a Ctrl-C during the exit tones finishes the exit sequence at
// once (its port writes still happen).
#pragma once

#include <functional>
#include <utility>

#include "platform/pauses/clock.h"

namespace platform {

// Where a pause of the given length should end, in nanoseconds on the
// monotonic clock: after the previous pause's planned end, unless that
// schedule cannot be kept any more (it would already be over), or there
// was no previous pause (previous_end 0); then from now.
long long pause_end(long long previous_end, long long now, int milliseconds);

// Each pause ends on one absolute-time timer (a timerfd on the monotonic
// clock) watched together with the session's wake-up pipe, so it wakes once
// at its end, not in steps towards it, however busy the machine.
class SleepClock : public Clock {
 public:
  SleepClock() = default;
  ~SleepClock() override;
  SleepClock(const SleepClock&) = delete;
  SleepClock& operator=(const SleepClock&) = delete;

  void pause(int milliseconds) override;

  // Runs woken after each wait of a pause: a signal of the terminal's own
  // (a window change, a continue) wakes the wait, and woken shows it at
  // once; the pause goes on to its planned end.
  void wake_for_terminal(std::function<void()> woken) { woken_ = std::move(woken); }

 private:
  bool arm_timer();

  long long planned_end_ = 0;
  int timer_ = -1;
  std::function<void()> woken_;
};

}  // namespace platform
