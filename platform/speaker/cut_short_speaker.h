// The speaker as the exit sequence drives it: once an end request has cut the
// pauses short, each tone still to come would sound for an instant between
// two pauses that no longer wait; none of them is sounded, so the speaker
// falls silent at once and stays silent.
#pragma once

#include "platform/pauses/clock.h"
#include "platform/speaker.h"

namespace platform {

class CutShortSpeaker : public Speaker {
 public:
  CutShortSpeaker(Speaker& speaker, const Clock& clock) : speaker_(speaker), clock_(clock) {}

  void tone(int hertz) override {
    if (clock_.cut_short()) {
      speaker_.silence();
    } else {
      speaker_.tone(hertz);
    }
  }
  void silence() override { speaker_.silence(); }

 private:
  Speaker& speaker_;
  const Clock& clock_;
};

}  // namespace platform
