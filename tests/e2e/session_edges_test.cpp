// The operator's screen at the edges of a session: keys and pastes during
// the exit tones, a line half typed when the screen is drawn again, a
// resize during the tones and the notice of a window too small. Each step
// is checked against the whole expected screen, and after the program has
// ended a reader of the same terminal (as the shell next is) must find
// nothing that was typed for the menu.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <ostream>
#include <string>

#include "expected_screens.h"
#include "pty_session.h"
#include "recorded_fixture.h"

namespace {

using e2e::Accesses;
using e2e::Join;
using e2e::Menu_With;
using e2e::On_And_Enabled_Screen;
using e2e::On_Enable_Then_Exit;
using e2e::Screen;
using e2e::Session;
using e2e::With;

bool Exit_Sequence_Started(const Screen& screen) {
  return screen.rows[16] == e2e::Exit_Text_17;
}

bool Tones_After_The_First(const Screen& screen) {
  return screen.rows[18] == e2e::Exit_Text_19;
}

// After "1", "7" and "9" typed at the prompt: the exit texts, the 9 at the
// prompt, the cursor at column 1 of row 25.
Screen Exit_After_Nine() {
  const Screen& exit = e2e::Exit_After_On_And_Enable();
  return With(exit, {{13, e2e::Nine_Echoed}}, exit.column, exit.row);
}

// The notice of a window too small for the menu, row by row.
Screen Notice(std::initializer_list<std::string_view> rows, int column, int row) {
  Screen notice;
  int number = 0;
  for (const std::string_view text : rows) {
    notice.rows[static_cast<std::size_t>(number++)] = text;
  }
  notice.column = column;
  notice.row = row;
  return notice;
}

constexpr std::string_view Ending_Text =
    "Ending the session: disabling the supply and powering down the port.";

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
                                         // The second end request cuts the tones short.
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

// A window that shrinks and grows back during the tones gets the screen as
// it stands; keys typed after it are echoed no more than before it, and
// none reaches the shell.
TEST_F(Session_Edges, keys_typed_after_a_window_change_during_the_tones_are_not_echoed) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("9\r");
  ASSERT_TRUE(session.reaches(Exit_Sequence_Started, "the first exit text"));
  session.resize(80, 24);
  ASSERT_TRUE(session.reaches(
      [](const Screen& screen) { return screen.rows[0].starts_with("Ending the session"); },
      "the ending notice"));
  session.resize(80, 25);
  ASSERT_TRUE(session.reaches(Exit_Sequence_Started, "the exit screen again"));
  session.type("8\r123");
  EXPECT_TRUE(session.shows(Exit_After_Nine()));
  EXPECT_TRUE(ended_leaving_nothing(session, "exit 0"));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// A line half typed when the screen is drawn again is drawn again with it,
// where it was, and Enter runs it; only the size notice drops it (nothing
// typed while the menu is not shown ever runs).
struct Repaint_Case {
  const char* name;
  // Types a line without its Enter and has the screen drawn again.
  std::function<testing::AssertionResult(Session&)> half_type_and_repaint;
  Accesses accesses_before_the_exit = {};  // after start-up, "1" and "7"
  bool kept = true;
};

void PrintTo(const Repaint_Case& repaint, std::ostream* out) {
  *out << repaint.name;
}

bool Zero_Echoed(const Screen& screen) {
  return screen.rows[12] == "---> Enter Your Selection: 0";
}

testing::AssertionResult Type_Zero(Session& session) {
  session.type("0");
  return session.reaches(Zero_Echoed, "the echo of 0 at the prompt");
}

class Half_Typed_Line : public Session_Edges, public testing::WithParamInterface<Repaint_Case> {};

TEST_P(Half_Typed_Line, is_kept_by_a_repaint_and_dropped_by_the_notice) {
  const Repaint_Case& repaint = GetParam();
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  ASSERT_TRUE(repaint.half_type_and_repaint(session));
  Screen typed = On_And_Enabled_Screen();
  if (repaint.kept) {
    typed.rows[12] = "---> Enter Your Selection: 0";
    typed.column = 29;
  }
  ASSERT_TRUE(session.shows(typed));
  session.type("\r");
  Accesses ran = {"data 00"};
  if (repaint.kept) {
    ASSERT_TRUE(session.shows(With(On_And_Enabled_Screen(), {{18, "Turning OFF LPT Port Power"},
                                                             {19, "LPT Port Power = OFF"}})));
  } else {
    // An empty line: skipped, nothing switched, the screen as it was.
    ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
    ran.clear();
  }
  session.type("\x04");
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(accesses(), Join({e2e::Start_Up_Writes,
                              {"data FF", "control 00"},
                              repaint.accesses_before_the_exit,
                              ran,
                              e2e::Exit_Writes}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Half_Typed_Line,
    testing::Values(Repaint_Case{.name = "window_grows",
                                 .half_type_and_repaint =
                                     [](Session& session) {
                                       testing::AssertionResult typed = Type_Zero(session);
                                       session.resize(100, 30);
                                       return typed;
                                     }},
                    Repaint_Case{.name = "window_shrinks_and_grows",
                                 .half_type_and_repaint =
                                     [](Session& session) {
                                       testing::AssertionResult typed = Type_Zero(session);
                                       if (!typed) {
                                         return typed;
                                       }
                                       session.resize(80, 24);
                                       testing::AssertionResult notice = session.reaches(
                                           [](const Screen& screen) {
                                             return screen.rows[2] ==
                                                    "or press Ctrl-C or Ctrl-D to leave.";
                                           },
                                           "the size notice");
                                       session.resize(80, 25);
                                       return notice;
                                     },
                                 .kept = false},
                    Repaint_Case{
                        .name = "stopped_and_continued",
                        .half_type_and_repaint =
                            [](Session& session) {
                              testing::AssertionResult typed = Type_Zero(session);
                              session.send_signal(SIGSTOP);
                              if (!session.stopped()) {
                                return testing::AssertionFailure() << "the program never stopped";
                              }
                              session.scribble(
                                  "\r\n[1]+  Stopped                 lptmenu-sim\r\n$ fg\r\n");
                              session.send_signal(SIGCONT);
                              return typed;
                            }},
                    // Ctrl-L is read with its line; the 0 typed after it is half a line.
                    Repaint_Case{
                        .name = "ctrl_l",
                        .half_type_and_repaint =
                            [](Session& session) {
                              session.type("\x0c\r0");
                              return testing::AssertionSuccess();
                            },
                    },
                    // "8" and "7" run; the 0 after them shows at the prompt.
                    Repaint_Case{.name = "lines_typed_ahead",
                                 .half_type_and_repaint =
                                     [](Session& session) {
                                       session.type("8\r7\r0");
                                       return testing::AssertionSuccess();
                                     },
                                 .accesses_before_the_exit = {"control 02", "control 00"}}),
    [](const testing::TestParamInfo<Repaint_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// A window resized during the tones gets the screen as it stands then, not
// only once the tones are over: the menu with the exit texts so far, or the
// notice that the session is ending.
struct Resize_Case {
  const char* name;
  int columns;
  int rows;
  Screen during_the_tones;
  Screen at_the_end;
};

void PrintTo(const Resize_Case& resize, std::ostream* out) {
  *out << resize.name;
}

class Resized_During_The_Tones : public Session_Edges,
                                 public testing::WithParamInterface<Resize_Case> {};

TEST_P(Resized_During_The_Tones, draws_the_screen_at_once) {
  const Resize_Case& resize = GetParam();
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("9\r");
  ASSERT_TRUE(session.reaches(Tones_After_The_First, "the exit texts after the first tone"));
  // What a terminal may do to its rows when it is resized.
  session.scribble("\x1b[22;1H\x1b[2K\x1b[24;1H\x1b[2K");
  session.resize(resize.columns, resize.rows);
  EXPECT_TRUE(session.shows(resize.during_the_tones));
  EXPECT_TRUE(session.shows(resize.at_the_end));
  EXPECT_TRUE(ended_leaving_nothing(session, "exit 0"));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resized_During_The_Tones,
    testing::Values(
        // The cursor below the last exit text while the tones sound, then
        // on row 25.
        Resize_Case{"grown", 100, 30, With(Exit_After_Nine(), {}, 1, 22), Exit_After_Nine()},
        // Then the shell's prompt goes on the window's last row.
        Resize_Case{"shrunk", 80, 24, Notice({Ending_Text}, 1, 2), Notice({Ending_Text}, 1, 24)}),
    [](const testing::TestParamInfo<Resize_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// Ctrl-C and Ctrl-D at the notice: it says the session is ending, wrapped
// between words in a narrow window, and the shell's prompt comes below it.
TEST_F(Session_Edges, leaving_from_the_notice_says_so_and_ends_below_it) {
  struct Window {
    int columns;
    int rows;
    Screen ending;
  };
  const Window windows[] = {
      {80, 24, Notice({Ending_Text}, 1, 24)},
      {30, 25,
       Notice({"Ending the session: disabling", "the supply and powering down", "the port."}, 1,
              25)},
  };
  for (const Window& window : windows) {
    for (const char* key : {"\x04", "\x03"}) {
      SCOPED_TRACE(std::to_string(window.columns) + " x " + std::to_string(window.rows) +
                   (key[0] == '\x04' ? ", Ctrl-D" : ", Ctrl-C"));
      e2e::Launch launch = recorded();
      launch.columns = window.columns;
      launch.rows = window.rows;
      Session session(launch);
      ASSERT_TRUE(session.reaches(
          [](const Screen& screen) { return screen.rows[0].starts_with("The menu needs"); },
          "the size notice"));
      session.type(key);
      EXPECT_TRUE(session.shows(window.ending));
      EXPECT_TRUE(ended_leaving_nothing(session, key[0] == '\x04' ? "exit 0" : "exit 130"));
      EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
    }
  }
}

// In a window too small for the notice's long text: a shorter one, the
// size the menu needs first, and as many of its rows as fit. It never
// scrolls, whatever is typed meanwhile (nothing is echoed on it, even where
// it fills every cell), and the notice of the ending session stays whole
// above the row the shell's prompt then takes.
TEST_F(Session_Edges, the_notice_fits_a_small_window) {
  struct Window {
    int columns;
    int rows;
    Screen waiting;
    Screen ending;
  };
  const Window windows[] = {
      {20, 5,
       Notice({"Needs 80 x 25; this", "window is 20 x 5.", "Make it larger, or", "press Ctrl-C or",
               "Ctrl-D to leave."},
              17, 5),
       Notice({"Ending the session:", "disabling the supply", "and powering down", "the port."}, 1,
              5)},
      {10, 3, Notice({"Needs", "80 x 25.", "Is 10 x 3."}, 10, 3),
       Notice({"Ending: in", "progress."}, 1, 3)},
      {1, 1, Notice({"N"}, 1, 1), Notice({"E"}, 1, 1)},
  };
  for (const Window& window : windows) {
    SCOPED_TRACE(std::to_string(window.columns) + " x " + std::to_string(window.rows));
    e2e::Launch launch = recorded();
    launch.columns = window.columns;
    launch.rows = window.rows;
    Session session(launch);
    ASSERT_TRUE(session.shows(window.waiting));
    for (const char* keys : {"1", "2345678\x1b[A\r\r\r"}) {
      session.type(keys);
      ASSERT_TRUE(session.settled());
      ASSERT_EQ(session.screen(), window.waiting) << "after " << testing::PrintToString(keys);
    }
    session.type("\x04");
    EXPECT_TRUE(session.shows(window.ending));
    EXPECT_TRUE(ended_leaving_nothing(session, "exit 0"));
    EXPECT_EQ(session.screen(), window.ending) << "once the program has ended";
    EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
  }
}

// The notice in a narrow window breaks between words.
TEST_F(Session_Edges, the_notice_wraps_between_words_in_a_narrow_window) {
  e2e::Launch launch = recorded();
  launch.columns = 30;
  Session session(launch);
  EXPECT_TRUE(session.shows(
      Notice({"The menu needs a window of", "80 x 25.", "This one is 30 x 25: make it", "larger,",
              "or press Ctrl-C or Ctrl-D to", "leave."},
             1, 7)));
}

}  // namespace
