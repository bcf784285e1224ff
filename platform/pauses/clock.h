// Timed pauses.
#pragma once

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void pause(int milliseconds) = 0;
  // True once an end request has cut the pauses short: every pause from then
  // on ends at once.
  virtual bool cut_short() const { return false; }
};

}  // namespace platform
