// The exit sequence with an end request during its n-th pause: the session
// hurries, so the tones after that signal are never sounded, the speaker is
// silenced in their place, and the register writes all still happen. Each
// case runs in a child with the program's signal handling, since the
// session's phase only moves forward.
#include "platform/speaker/session_speaker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "platform/session/handled_signals.h"
#include "support/child_report.h"
#include "support/event_log.h"

namespace {

using testing_support::MenuSession;
using testing_support::Out;

// Pauses are logged, "delay 1000", or "hurried delay 1000" once the session
// hurries; the pause numbered end_at (0 for none) gets a SIGTERM first.
class EndingClock : public platform::Clock {
 public:
  EndingClock(testing_support::EventLog& log, int end_at) : log_(log), end_at_(end_at) {}
  void pause(int milliseconds) override {
    if (++pauses_ == end_at_) {
      ::kill(::getpid(), SIGTERM);
    }
    log_.add((platform::session_hurrying() ? "hurried delay " : "delay ") +
             std::to_string(milliseconds));
  }

 private:
  testing_support::EventLog& log_;
  int end_at_;
  int pauses_ = 0;
};

class LoggedSpeaker : public platform::SessionSpeaker {
 public:
  explicit LoggedSpeaker(testing_support::EventLog& log) : log_(log) {}
  void silence() override { log_.add(std::string(testing_support::Silence)); }

 protected:
  void sound(int hertz) override { log_.add(testing_support::Sound(hertz)); }

 private:
  testing_support::EventLog& log_;
};

// The tones, the pauses and the register writes of "9", one a line, from a
// child.
std::string Exit_Sequence(int end_at) {
  return testing_support::Report_From_Child([end_at] {
    platform::install_signal_handling();
    MenuSession session("9\n");
    EndingClock clock(session.log, end_at);
    LoggedSpeaker speaker(session.log);
    Screen_Attach(session.terminal, speaker, clock);
    std::string report = session.run() == 0 ? "" : "menu failed\n";
    for (const std::string& event : session.log.events) {
      if (event.rfind("sound", 0) == 0 || event.rfind("nosound", 0) == 0 ||
          event.find("delay") != std::string::npos || event.rfind("out", 0) == 0) {
        report += event + "\n";
      }
    }
    return report;
  });
}

struct EndCase {
  const char* name;
  int end_at;
  std::vector<std::string> speaker_and_clock;
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class EndRequestInTheExitSequence : public testing::TestWithParam<EndCase> {};

TEST_P(EndRequestInTheExitSequence, SoundsNoToneAfterIt) {
  std::istringstream lines(Exit_Sequence(GetParam().end_at));
  std::vector<std::string> sounds;
  std::vector<std::string> writes;
  for (std::string line; std::getline(lines, line);) {
    (line.rfind("out", 0) == 0 ? writes : sounds).push_back(line);
  }
  EXPECT_EQ(sounds, GetParam().speaker_and_clock);
  EXPECT_EQ(writes, (std::vector<std::string>{Out(0x378, 0x00), Out(0x37A, 0x02), Out(0x37A, 0x02),
                                              Out(0x378, 0x00)}));
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, EndRequestInTheExitSequence,
    testing::Values(EndCase{"None",
                            0,
                            {"sound 700", "delay 1000", "sound 900", "delay 1000", "sound 1100",
                             "delay 1000", "nosound"}},
                    EndCase{"DuringTheFirstTone",
                            1,
                            {"sound 700", "hurried delay 1000", "nosound", "hurried delay 1000",
                             "nosound", "hurried delay 1000", "nosound"}},
                    EndCase{"DuringTheSecondTone",
                            2,
                            {"sound 700", "delay 1000", "sound 900", "hurried delay 1000",
                             "nosound", "hurried delay 1000", "nosound"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
