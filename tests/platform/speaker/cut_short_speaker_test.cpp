// The exit sequence with its pauses cut short by an end request during the
// n-th pause: the tones after that signal are never sounded, the speaker is
// silenced in their place, and the register writes all still happen.
#include "platform/speaker/cut_short_speaker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "support/event_log.h"

namespace {

using testing_support::MenuSession;
using testing_support::Out;

// Pauses are logged; from the pause numbered cut_from on (0 for none), the
// clock has been cut short.
class CuttingClock : public platform::Clock {
 public:
  CuttingClock(testing_support::EventLog& log, int cut_from) : log_(log), cut_from_(cut_from) {}
  void pause(int milliseconds) override {
    ++pauses_;
    log_.add((cut_short() ? "cut delay " : "delay ") + std::to_string(milliseconds));
  }
  bool cut_short() const override { return cut_from_ > 0 && pauses_ >= cut_from_; }

 private:
  testing_support::EventLog& log_;
  int cut_from_;
  int pauses_ = 0;
};

struct CutCase {
  const char* name;
  int cut_from;
  std::vector<std::string> speaker_and_clock;
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

class CutShort : public testing::TestWithParam<CutCase> {};

TEST_P(CutShort, NoToneAfterTheSignal) {
  MenuSession session("9\n");
  CuttingClock clock(session.log, GetParam().cut_from);
  platform::CutShortSpeaker speaker(session.speaker, clock);
  Screen_Attach(session.terminal, speaker, clock);
  ASSERT_EQ(session.run(), 0);

  std::vector<std::string> sounds;
  for (const std::string& event : session.log.events) {
    if (event.rfind("sound", 0) == 0 || event.rfind("nosound", 0) == 0 ||
        event.find("delay") != std::string::npos) {
      sounds.push_back(event);
    }
  }
  EXPECT_EQ(sounds, GetParam().speaker_and_clock);
  EXPECT_EQ(session.log.only("out"),
            (std::vector<std::string>{Out(0x378, 0x00), Out(0x37A, 0x02), Out(0x37A, 0x02),
                                      Out(0x378, 0x00)}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CutShort,
    testing::Values(CutCase{"None",
                            0,
                            {"sound 700", "delay 1000", "sound 900", "delay 1000", "sound 1100",
                             "delay 1000", "nosound"}},
                    CutCase{"DuringTheFirstTone",
                            1,
                            {"sound 700", "cut delay 1000", "nosound", "cut delay 1000", "nosound",
                             "cut delay 1000", "nosound"}},
                    CutCase{"DuringTheSecondTone",
                            2,
                            {"sound 700", "delay 1000", "sound 900", "cut delay 1000", "nosound",
                             "cut delay 1000", "nosound"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
