// Time on the monotonic clock, counted in nanoseconds, and the timespec
// that poll(), the timers and clock_gettime() take: every wait and deadline
// of the program's is counted this way (the pauses, the busy port's retry,
// the held screen's wait), so that none of them moves with the wall clock.
#pragma once

#include <time.h>

namespace platform {

inline constexpr long long Nanoseconds_A_Second = 1'000'000'000LL;
inline constexpr long long Nanoseconds_A_Millisecond = 1'000'000LL;

constexpr long long milliseconds_as_nanoseconds(long long milliseconds) {
  return milliseconds * Nanoseconds_A_Millisecond;
}

// A length or a point in time; nanoseconds >= 0.
constexpr timespec as_timespec(long long nanoseconds) {
  return timespec{static_cast<time_t>(nanoseconds / Nanoseconds_A_Second),
                  static_cast<long>(nanoseconds % Nanoseconds_A_Second)};
}

constexpr long long as_nanoseconds(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * Nanoseconds_A_Second + time.tv_nsec;
}

// Now, on the monotonic clock.
inline long long monotonic_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return as_nanoseconds(now);
}

}  // namespace platform
