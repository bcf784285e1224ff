// The operator's screen at the edges of a session: keys and pastes during
// the exit tones. Each step is checked against the whole expected screen,
// and after the program has ended a reader of the same terminal (as the
// shell next is) must find nothing that was typed for the menu.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "expected_screens.h"
#include "pty_session.h"
#include "recorded_fixture.h"

namespace {

using e2e::Join;
using e2e::Menu_With;
using e2e::On_Enable_Then_Exit;
using e2e::Screen;
using e2e::Session;
using e2e::With;

bool Exit_Sequence_Started(const Screen& screen) {
  return screen.rows[16] == e2e::Exit_Text_17;
}

// After "1", "7" and "9" typed at the prompt: the exit texts, the 9 at the
// prompt, the cursor at column 1 of row 25.
Screen Exit_After_Nine() {
  const Screen& exit = e2e::Exit_After_On_And_Enable();
  return With(exit, {{13, e2e::Nine_Echoed}}, exit.column, exit.row);
}

class Session_Edges : public e2e::Recorded_Fixture {
 protected:
  // The program ended as expected and left nothing typed for the shell.
  static testing::AssertionResult ended_leaving_nothing(Session& session,
                                                        const std::string& ending) {
    const std::string ended = session.ending();
    if (ended != ending) {
      return testing::AssertionFailure() << ended << "\n" << session.diagnostics();
    }
    const std::string unread = session.unread_input();
    if (!unread.empty()) {
      return testing::AssertionFailure() << "left for the shell: '" << unread << "'";
    }
    return testing::AssertionSuccess();
  }
};

// The reader finds what is typed once the program has gone: it is what
// shows that the tests below would see anything left behind.
TEST_F(Session_Edges, the_shell_gets_what_is_typed_after_the_end) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("9\r");
  ASSERT_TRUE(session.shows(Exit_After_Nine()));
  ASSERT_EQ(session.ending(), "exit 0") << session.diagnostics();
  session.type("date\r");
  EXPECT_EQ(session.unread_input(), "date\n");
}

struct Typed_Case {
  const char* name;
  const char* keys;
  const char* ending;
};

void PrintTo(const Typed_Case& typed, std::ostream* out) {
  *out << typed.name;
}

class Keys_During_The_Tones : public Session_Edges,
                              public testing::WithParamInterface<Typed_Case> {};

// Nothing typed once the exit sequence has begun shows or runs: the screen
// is that of the undisturbed session, and the shell gets none of it.
TEST_P(Keys_During_The_Tones, neither_show_nor_reach_the_shell) {
  const Typed_Case& typed = GetParam();
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("9\r");
  ASSERT_TRUE(session.reaches(Exit_Sequence_Started, "the first exit text"));
  session.type(typed.keys);
  EXPECT_TRUE(session.shows(Exit_After_Nine()));
  EXPECT_TRUE(ended_leaving_nothing(session, typed.ending));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

INSTANTIATE_TEST_SUITE_P(Cases, Keys_During_The_Tones,
                         testing::Values(Typed_Case{"enter", "\r", "exit 0"},
                                         Typed_Case{"eight_and_enter", "8\r", "exit 0"},
                                         Typed_Case{"a_line_half_typed", "8", "exit 0"},
                                         Typed_Case{"a_paste_of_lines", "1\r7\rdate\r", "exit 0"},
                                         // The second stop request cuts the tones short.
                                         Typed_Case{"ctrl_c", "\x03", "exit 130"}),
                         [](const testing::TestParamInfo<Typed_Case>& case_info) {
                           return std::string(case_info.param.name);
                         });

// Lines pasted past "9" in one go: the terminal echoes them all at once,
// under the prompt; the session ends as if "1" and "9" alone were typed.
TEST_F(Session_Edges, a_paste_past_nine_runs_up_to_the_nine_only) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(e2e::Start_Screen()));
  session.type("1\r9\r7\rdate\r");
  EXPECT_TRUE(session.shows(With(Menu_With({{13, e2e::Nine_Echoed},
                                            {17, e2e::Exit_Text_17},
                                            {18, " urning ON LPT Port Power"},
                                            {19, e2e::Exit_Text_19},
                                            {21, e2e::Exit_Text_21}}),
                                 {}, e2e::Exit_Column, e2e::Exit_Row)));
  EXPECT_TRUE(ended_leaving_nothing(session, "exit 0"));
  EXPECT_EQ(accesses(), Join({e2e::Start_Up_Writes, {"data FF"}, e2e::Exit_Writes}));
}

}  // namespace
