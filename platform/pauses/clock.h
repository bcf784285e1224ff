// Timed pauses.
#pragma once

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void pause(int milliseconds) = 0;
};

}  // namespace platform
