// The PC speaker: one continuous tone at a time.
#pragma once

namespace platform {

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void tone(int hertz) = 0;  // start or retune
  // Async-signal-safe in every real speaker: a crash's last gasp calls it.
  virtual void silence() = 0;
};

}  // namespace platform
