// The PC speaker: one continuous tone at a time. Its interface stands here,
// beside the port's (port_access.h), because the crash's last gasp
// (session/crash_safe_state) silences it, and the speakers themselves ask
// the session how it stands (speaker/).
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
