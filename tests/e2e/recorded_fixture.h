// Sessions of lptmenu-sim-recorded, the bench program that records every
// register access: the fixture that starts them, the accesses the menu's
// steps make, and how long the program may take to end once asked to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../support/join.h"
#include "expected_screens.h"
#include "pty_session.h"

namespace e2e {

// Register accesses in the order they happened, as Recorded_Accesses()
// lists them: "data FF", "control 02", "read status 7F".
using Accesses = std::vector<std::string>;

using testing_support::Join;

// Start-up: data lines low, then the supply disabled.
inline const Accesses Start_Up_Writes = {"data 00", "control 02"};
// The exit sequence, and every other way out that leaves the board safe:
// the supply disabled, then data lines low, as the last two writes.
inline const Accesses Exit_Writes = {"control 02", "data 00"};

// Whole sessions.
// Start-up, then the exit sequence with nothing selected.
inline const Accesses Start_Then_Exit = Join({Start_Up_Writes, Exit_Writes});
// Start-up, "1" (data lines high), "7" (supply enabled), then the exit
// sequence.
inline const Accesses On_Enable_Then_Exit =
    Join({Start_Up_Writes, {"data FF", "control 00"}, Exit_Writes});
// Start-up, "1", "7", then "4" on a port whose 7th access fails: the read
// frame's first two writes go out, its third fails, and the exit writes
// follow.
inline const Accesses On_Enable_Failing_Read_Then_Exit =
    Join({Start_Up_Writes, {"data FF", "control 00", "data FE", "data FC"}, Exit_Writes});

// How long the program may take to end once asked to: the exit sequence's
// three tones of a second each, and time to start and end the program
// around them (more under valgrind).
inline Clock::duration Exit_Bound() {
  using std::chrono::seconds;
  return seconds(3) + (Under_Valgrind() ? seconds(8) : seconds(2));
}

inline std::string Seconds(Clock::duration duration) {
  return std::to_string(std::chrono::duration<double>(duration).count()) + " s";
}

// Whether the program, ended by now, ended within Exit_Bound() of since;
// after names that moment for the failure message.
inline testing::AssertionResult Ended_Promptly(Clock::time_point since, std::string_view after) {
  const Clock::duration took = Clock::now() - since;
  if (took < Exit_Bound()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "ended " << Seconds(took) << " after " << after
                                     << ", not within " << Seconds(Exit_Bound());
}

// Each test gets a register record of its own in a private folder.
class Recorded_Fixture : public testing::Test {
 protected:
  Launch recorded(Stream input = Stream::Terminal, std::string input_text = "",
                  Stream output = Stream::Terminal) const {
    Launch launch;
    launch.program = LPTMENU_SIM_RECORDED_PROGRAM;
    launch.arguments = {record_file()};
    launch.input = input;
    launch.input_text = std::move(input_text);
    launch.output = output;
    return launch;
  }

  Accesses accesses() const { return Recorded_Accesses(record_file()); }
  // The accesses with the tones among them ("tone 700", "silence").
  Accesses events() const { return Recorded_Events(record_file()); }

  // Waits, within a generous limit, until the record holds count accesses.
  testing::AssertionResult reaches_accesses(std::size_t count) const {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (accesses().size() < count) {
      if (Clock::now() >= deadline) {
        return testing::AssertionFailure() << "the record never reached " << count
                                           << " accesses: " << testing::PrintToString(accesses());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return testing::AssertionSuccess();
  }

  // Brings the session from start-up to the prompt with the port powered
  // and the supply enabled, by typing "17".
  static testing::AssertionResult power_on_and_enable(Session& session) {
    testing::AssertionResult started = session.shows(Start_Screen());
    if (!started) {
      return started;
    }
    session.type("17\r");
    return session.shows(On_And_Enabled_Screen());
  }

 private:
  std::string record_file() const { return scratch_.path("registers"); }

  Scratch_Dir scratch_;
};

}  // namespace e2e
