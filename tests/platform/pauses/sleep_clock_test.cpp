#include "platform/pauses/sleep_clock.h"

#include <gtest/gtest.h>

namespace {

constexpr long long Ms = 1'000'000;

// Pauses that follow each other keep one schedule: the time spent between
// them and each wake-up's lateness do not add up.
TEST(PauseEnd, FollowsThePreviousPausesPlannedEnd) {
  struct Case {
    const char* name;
    long long previous_end;
    long long now;
    long long end;
  };
  const Case cases[] = {
      {"first pause starts now", 0, 5'000 * Ms, 6'000 * Ms},
      {"woke 2 ms late, worked 1 ms", 6'000 * Ms, 6'003 * Ms, 7'000 * Ms},
      {"right at the planned end", 7'000 * Ms, 7'000 * Ms, 8'000 * Ms},
      {"schedule lost (stopped for 5 s)", 8'000 * Ms, 13'000 * Ms, 14'000 * Ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::pause_end(c.previous_end, c.now, 1000), c.end) << c.name;
  }
}

// A pause wakes once, at its end: each wake-up runs the terminal's look
// (wake_for_terminal), and with no signal coming it runs once a pause.
TEST(SleepClock, EachPauseWakesOnceAtItsEnd) {
  platform::SleepClock clock;
  int wake_ups = 0;
  clock.wake_for_terminal([&wake_ups] { ++wake_ups; });
  for (const int milliseconds : {40, 40, 1}) {
    wake_ups = 0;
    clock.pause(milliseconds);
    EXPECT_EQ(wake_ups, 1) << milliseconds << " ms";
  }
}

}  // namespace
