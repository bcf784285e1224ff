// The order of the screen and the board: a message is on the screen before
// the register write it announces, and each exit text before the pause that
// follows it. A terminal held with Ctrl-S (XOFF) holds the program's output,
// so it shows the order at a standstill: a write that powers the board ("1",
// "7") waits until the screen has taken its message, however long the
// operator holds it; a write toward the safe state ("0", "8", both exit
// writes of "9") waits for it a moment only and goes out while the screen
// is still held, its message shown once Ctrl-Q lets the screen go.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "expected_screens.h"
#include "pty_session.h"
#include "recorded_fixture.h"

namespace {

using e2e::Accesses;
using e2e::Screen;
using e2e::Session;
using e2e::Start_Up_Writes;

using Screen_Order = e2e::Recorded_Fixture;

// Ctrl-S and Ctrl-Q, as the terminal's flow control (IXON) takes them.
constexpr std::string_view Hold_Output = "\x13";
constexpr std::string_view Release_Output = "\x11";

// Longer than a write toward the safe state waits for a held screen (0.3 s),
// and shorter than it: a write that powers the board is held past the
// first, one toward the safe state released within the second.
constexpr std::chrono::milliseconds Held_Past_The_Safe_Writes_Wait{600};
constexpr std::chrono::milliseconds Released_Within_The_Safe_Writes_Wait{100};

// A selection typed while the screen is held, the message it shows first
// and the register write that follows the message.
struct Held_Case {
  const char* name;
  const char* keys;
  int row;  // where the message shows
  std::string_view message;
  const char* write;
  bool ends_the_session;
};

void PrintTo(const Held_Case& held, std::ostream* out) {
  *out << held.name;
}

class Held_Screen : public Screen_Order, public testing::WithParamInterface<Held_Case> {};

TEST_P(Held_Screen, the_board_switches_only_once_the_message_is_shown) {
  const Held_Case& held = GetParam();
  Session session(recorded());
  ASSERT_TRUE(session.shows(e2e::Start_Screen()));
  ASSERT_TRUE(session.settled());
  session.type(Hold_Output);
  session.type(held.keys);
  const auto typed = std::chrono::steady_clock::now();
  // The program has read the selection and waits for the screen, longer
  // than a write toward the safe state would (console/screen.cpp).
  ASSERT_TRUE(session.settled());
  std::this_thread::sleep_until(typed + Held_Past_The_Safe_Writes_Wait);
  EXPECT_EQ(accesses(), Start_Up_Writes) << "the board switched while the screen was held";

  session.type(Release_Output);
  const std::size_t row = static_cast<std::size_t>(held.row - 1);
  ASSERT_TRUE(session.reaches(
      [&held, row](const Screen& screen) { return screen.rows[row] == held.message; },
      held.message));
  ASSERT_TRUE(reaches_accesses(Start_Up_Writes.size() + 1));
  EXPECT_EQ(accesses().at(Start_Up_Writes.size()), held.write);
  if (!held.ends_the_session) {
    session.type("9\r");
  }
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(session.screen().rows[20], e2e::Exit_Text_21) << e2e::Draw(session.screen());
  const Accesses all = accesses();
  ASSERT_GE(all.size(), e2e::Exit_Writes.size());
  EXPECT_EQ(Accesses(all.end() - 2, all.end()), e2e::Exit_Writes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Held_Screen,
    testing::Values(Held_Case{"power_on", "1\r", 18, e2e::Power_On_18, "data FF", false},
                    Held_Case{"supply_on", "7\r", 21, e2e::Supply_On_21, "control 00", false}),
    [](const testing::TestParamInfo<Held_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// A selection toward the safe state typed while the screen is held (the
// board powered and enabled first), the message it shows, and the writes it
// makes.
struct Safe_Case {
  const char* name;
  const char* keys;
  int row;  // where the message shows
  std::string_view message;
  Accesses writes;
  bool ends_the_session;
};

void PrintTo(const Safe_Case& held, std::ostream* out) {
  *out << held.name;
}

class Held_Screen_Toward_Safe : public Screen_Order, public testing::WithParamInterface<Safe_Case> {
 protected:
  // The board powered and its supply enabled, then the screen held and the
  // case's keys typed: the number of accesses before those keys.
  std::size_t hold_and_type(Session& session) {
    EXPECT_TRUE(power_on_and_enable(session));
    EXPECT_TRUE(session.settled());
    const std::size_t before = accesses().size();
    session.type(Hold_Output);
    session.type(GetParam().keys);
    return before;
  }

  // The screen let go: whether the case's message then shows.
  static bool release_shows_the_message(Session& session) {
    const Safe_Case& held = GetParam();
    session.type(Release_Output);
    const std::size_t row = static_cast<std::size_t>(held.row - 1);
    return session.reaches(
        [&held, row](const Screen& screen) { return screen.rows[row] == held.message; },
        held.message);
  }
};

TEST_P(Held_Screen_Toward_Safe, the_board_is_made_safe_while_the_screen_is_held) {
  const Safe_Case& held = GetParam();
  Session session(recorded());
  const std::size_t before = hold_and_type(session);
  const auto typed = std::chrono::steady_clock::now();
  // The writes come with the screen still held.
  ASSERT_TRUE(reaches_accesses(before + held.writes.size()));
  const auto written = std::chrono::steady_clock::now();
  const Accesses all = accesses();
  EXPECT_EQ(Accesses(all.begin() + static_cast<long>(before), all.end()), held.writes);
  EXPECT_NE(session.screen().rows[static_cast<std::size_t>(held.row - 1)], held.message)
      << "the screen was not held: nothing shows that the write did not wait for it";
  RecordProperty(
      "held_to_written_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(written - typed).count()));

  ASSERT_TRUE(release_shows_the_message(session));
  if (!held.ends_the_session) {
    session.type("9\r");
  }
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(session.screen().rows[20], e2e::Exit_Text_21) << e2e::Draw(session.screen());
  const Accesses ended = accesses();
  EXPECT_EQ(Accesses(ended.end() - 2, ended.end()), e2e::Exit_Writes);
}

// The same screen let go sooner than a write toward the safe state waits:
// the write still waits for it, so its message is up first.
TEST_P(Held_Screen_Toward_Safe, a_screen_let_go_within_the_wait_shows_the_message_first) {
  const Safe_Case& held = GetParam();
  Session session(recorded());
  const std::size_t before = hold_and_type(session);
  std::this_thread::sleep_for(Released_Within_The_Safe_Writes_Wait);
  EXPECT_EQ(accesses().size(), before) << "the write did not wait for the held screen";

  ASSERT_TRUE(release_shows_the_message(session));
  ASSERT_TRUE(reaches_accesses(before + held.writes.size()));
  const Accesses all = accesses();
  EXPECT_EQ(Accesses(all.begin() + static_cast<long>(before), all.end()), held.writes);
  if (!held.ends_the_session) {
    session.type("9\r");
  }
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Held_Screen_Toward_Safe,
    testing::Values(
        Safe_Case{"power_off", "0\r", 19, "LPT Port Power = OFF", {"data 00"}, false},
        Safe_Case{
            "supply_off", "8\r", 22, "MAX1733 2V Power Supply = Disabled", {"control 02"}, false},
        Safe_Case{"exit", "9\r", 21, e2e::Exit_Text_21, e2e::Exit_Writes, true}),
    [](const testing::TestParamInfo<Safe_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// "Port Status = Powered Down" follows the last exit write and comes before
// the two tones after it: once the record has that write and the program
// sleeps in the pause, the text is on the screen.
TEST_F(Screen_Order, the_last_exit_text_is_shown_before_the_pause_after_it) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("9\r");
  ASSERT_TRUE(reaches_accesses(e2e::On_Enable_Then_Exit.size()));
  ASSERT_TRUE(session.settled());
  ASSERT_TRUE(session.running()) << "the tones were over before the program was seen in them";
  EXPECT_EQ(session.screen().rows[20], e2e::Exit_Text_21) << e2e::Draw(session.screen());
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(accesses(), e2e::On_Enable_Then_Exit);
}

}  // namespace
