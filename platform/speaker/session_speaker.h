// The speaker as a session sounds it. Once the session hurries
// (session_state.h: an end request while it was ending), each tone still to
// come would sound for an instant between two pauses that no longer wait;
// none of them is sounded, so the speaker falls silent at once and stays
// silent. It asks the session itself, as the pauses do: every speaker a
// session is given is one of these (the PC speaker, pc_speaker.h, and
// whatever stands in for it).
#pragma once

#include "platform/session/session_state.h"
#include "platform/speaker.h"

namespace platform {

class SessionSpeaker : public Speaker {
 public:
  void tone(int hertz) final {
    if (session_hurrying()) {
      silence();
    } else {
      sound(hertz);
    }
  }

 protected:
  // Starts or retunes the tone.
  virtual void sound(int hertz) = 0;
};

}  // namespace platform
