// Real pauses on the monotonic clock. A stop signal that arrives during a
// pause ends it and every later pause, so a second Ctrl-C during the exit
// tones finishes the exit sequence at once (its port writes still happen).
#pragma once

#include "platform/clock.h"

namespace platform {

class SleepClock : public Clock {
 public:
  void pause(int milliseconds) override;

 private:
  bool hurry_ = false;
};

}  // namespace platform
