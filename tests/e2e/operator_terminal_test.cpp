// The operator's terminal as it really is: function and cursor keys, a
// window smaller than the menu, resizing, stopping, Ctrl-L, long pastes and
// modes left behind by other programs. The bench is watched through
// lptmenu-sim-recorded's register record, the screen through libvterm.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected_screens.h"
#include "pty_session.h"
#include "recorded_fixture.h"

namespace {

using e2e::Exit_Writes;
using e2e::Invalid_Screen;
using e2e::Join;
using e2e::Launch;
using e2e::Menu_With;
using e2e::On_And_Enabled_Screen;
using e2e::On_Enable_Then_Exit;
using e2e::Screen;
using e2e::Session;
using e2e::Start_Screen;
using e2e::Start_Up_Writes;
using e2e::With;

bool Shows_The_Size_Notice(const Screen& screen) {
  return screen.rows[0] == "The menu needs a window of 80 x 25." &&
         screen.rows[1].starts_with("This one is ") &&
         screen.rows[2] == "or press Ctrl-C or Ctrl-D to leave.";
}

class Operator_Terminal : public e2e::Recorded_Fixture {
 protected:
  // "9" typed: the exit sequence over the given screen, the cursor below it
  // all. The 9 is echoed at the prompt unless the cursor was elsewhere.
  static testing::AssertionResult exits_cleanly(Session& session, const Screen& before,
                                                bool typed_at_the_prompt = true) {
    session.type("9\r");
    Screen after =
        With(before,
             {{17, e2e::Exit_Text_17}, {19, e2e::Exit_Text_19}, {20, ""}, {21, e2e::Exit_Text_21}},
             e2e::Exit_Column, e2e::Exit_Row);
    if (typed_at_the_prompt) {
      after.rows[12] = e2e::Nine_Echoed;
    }
    after.rows[15].resize(std::min<std::size_t>(after.rows[15].size(), 18));
    after.rows[17] = after.rows[17].empty() ? "" : " " + after.rows[17].substr(1);
    testing::AssertionResult shown = session.shows(after);
    if (!shown) {
      return shown;
    }
    const std::string ending = session.ending();
    if (ending != "exit 0") {
      return testing::AssertionFailure() << ending << "\n" << session.diagnostics();
    }
    return testing::AssertionSuccess();
  }
};

// Every function, cursor and editing key is one keystroke that is not on
// the menu: one "Invalid Selection", never a register access, whatever
// digits its sequence holds.
TEST_F(Operator_Terminal, function_and_cursor_keys_are_never_selections) {
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"F1", "\x1bOP"},
      {"F2", "\x1bOQ"},
      {"F3", "\x1bOR"},
      {"F4", "\x1bOS"},
      {"F5", "\x1b[15~"},
      {"F6", "\x1b[17~"},
      {"F7", "\x1b[18~"},
      {"F8", "\x1b[19~"},
      {"F9", "\x1b[20~"},
      {"F10", "\x1b[21~"},
      {"F11", "\x1b[23~"},
      {"F12", "\x1b[24~"},
      {"Shift-F5", "\x1b[15;2~"},
      {"Linux console F1", "\x1b[[A"},
      {"Up", "\x1b[A"},
      {"Down", "\x1b[B"},
      {"Right", "\x1b[C"},
      {"Left", "\x1b[D"},
      {"Shift-Up", "\x1b[1;2A"},
      {"Ctrl-Left", "\x1b[1;5D"},
      {"Alt-Right", "\x1b[1;3C"},
      {"Up, keypad mode", "\x1bOA"},
      {"Home", "\x1b[H"},
      {"Home, vt220", "\x1b[1~"},
      {"End", "\x1b[F"},
      {"End, vt220", "\x1b[4~"},
      {"PgUp", "\x1b[5~"},
      {"PgDn", "\x1b[6~"},
      {"Insert", "\x1b[2~"},
      {"Delete", "\x1b[3~"},
      {"lone ESC", "\x1b"},
      {"ESC then 1 (Alt-1)",
       "\x1b"
       "1"},
      {"ESC then 7",
       "\x1b"
       "7"},
  };
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  for (const auto& [name, sequence] : keys) {
    session.type(sequence + "\r");
    ASSERT_TRUE(session.shows(Invalid_Screen())) << "after " << name;
  }
  EXPECT_EQ(accesses(), Start_Up_Writes);
  // What follows a key on the line is read as usual.
  session.type("\x1b[D\x1b[D7\r");
  const Screen enabled = With(Invalid_Screen(), {{21, e2e::Supply_On_21}, {22, e2e::Supply_On_22}});
  ASSERT_TRUE(session.shows(enabled));
  EXPECT_TRUE(exits_cleanly(session, enabled));
  EXPECT_EQ(accesses(), Join({Start_Up_Writes, {"control 00"}, Exit_Writes}));
}

// Input from a file in a window too small for the menu waits unread under
// the notice (nobody types there, and it must not be read away), then runs
// whole once the window is large enough.
TEST_F(Operator_Terminal, file_input_waits_under_the_notice_then_runs) {
  Launch launch = recorded(e2e::Stream::File, "17\n");
  launch.rows = 24;
  Session session(launch);
  ASSERT_TRUE(session.reaches(Shows_The_Size_Notice, "the size notice"));
  ASSERT_TRUE(session.settled());
  EXPECT_EQ(accesses(), Start_Up_Writes);
  session.resize(80, 25);
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// Most windows open at 80 x 24: the menu waits for a larger window, and
// nothing typed meanwhile runs.
TEST_F(Operator_Terminal, a_small_window_waits_then_shows_the_exact_menu) {
  Launch launch = recorded();
  launch.rows = 24;
  Session session(launch);
  ASSERT_TRUE(session.reaches(Shows_The_Size_Notice, "the size notice"));
  EXPECT_EQ(session.screen().rows[1], "This one is 80 x 24: make it larger,");
  // Nothing typed is echoed on the notice.
  session.type("1\r");
  ASSERT_TRUE(session.settled());
  ASSERT_TRUE(Shows_The_Size_Notice(session.screen()) && session.screen().rows[3].empty())
      << e2e::Draw(session.screen());
  // A line still being typed when the window grows is dropped too.
  session.type("7");
  ASSERT_TRUE(session.settled());
  session.resize(80, 25);
  ASSERT_TRUE(session.shows(Start_Screen()));
  EXPECT_EQ(accesses(), Start_Up_Writes);
  session.type("17\r");
  ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
  EXPECT_TRUE(exits_cleanly(session, On_And_Enabled_Screen()));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// Where the terminal is not the program's controlling terminal (`su - user
// -c`), no window change signal comes: the size is looked at again with
// every key typed under the notice, and the key itself never runs.
TEST_F(Operator_Terminal, the_notice_looks_at_the_size_again_with_every_key) {
  Launch launch = recorded();
  launch.rows = 24;
  launch.controlling_terminal = false;
  Session session(launch);
  ASSERT_TRUE(session.reaches(Shows_The_Size_Notice, "the size notice"));
  session.resize(80, 25);
  ASSERT_TRUE(session.settled());
  ASSERT_TRUE(Shows_The_Size_Notice(session.screen())) << e2e::Draw(session.screen());
  session.type("1");
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.type("\r7\r");
  const Screen enabled = Menu_With({{21, e2e::Supply_On_21}, {22, e2e::Supply_On_22}});
  ASSERT_TRUE(session.shows(enabled));
  EXPECT_TRUE(exits_cleanly(session, enabled));
  EXPECT_EQ(accesses(), Join({Start_Up_Writes, {"control 00"}, Exit_Writes}));
}

TEST_F(Operator_Terminal, shrinking_and_growing_repaints_the_screen_exactly) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("4\r");
  const Screen read = With(On_And_Enabled_Screen(), {{24, "The Port input data is 165"}});
  ASSERT_TRUE(session.shows(read));
  for (const auto& [columns, rows] : {std::pair{80, 20}, std::pair{60, 25}, std::pair{40, 10}}) {
    session.resize(columns, rows);
    ASSERT_TRUE(session.reaches(Shows_The_Size_Notice, "the size notice"))
        << columns << " x " << rows;
    session.resize(80, 25);
    ASSERT_TRUE(session.shows(read)) << "after " << columns << " x " << rows;
  }
  // Larger than the menu: the same screen in the top left corner.
  session.resize(100, 30);
  ASSERT_TRUE(session.shows(read));
  session.resize(80, 25);
  ASSERT_TRUE(session.shows(read));
  EXPECT_TRUE(exits_cleanly(session, read));
}

// Ctrl-D and Ctrl-C still leave through the exit sequence while the notice
// is up; the board is left safe.
TEST_F(Operator_Terminal, leaving_while_the_window_is_too_small) {
  for (const char* key : {"\x04", "\x03"}) {
    Launch launch = recorded();
    launch.columns = 70;
    Session session(launch);
    ASSERT_TRUE(session.reaches(Shows_The_Size_Notice, "the size notice"));
    session.type(key);
    EXPECT_EQ(session.ending(), key[0] == '\x04' ? "exit 0" : "exit 130") << session.diagnostics();
    EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
  }
}

// After a stop the shell's lines sit over the menu; continuing repaints it.
TEST_F(Operator_Terminal, continuing_after_a_stop_repaints_the_screen) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.send_signal(SIGSTOP);
  ASSERT_TRUE(session.stopped());
  session.scribble("\r\n[1]+  Stopped                 lptmenu-sim\r\n$ fg\r\nlptmenu-sim\r\n");
  session.send_signal(SIGCONT);
  ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
  EXPECT_TRUE(exits_cleanly(session, On_And_Enabled_Screen()));
}

// Whatever the shell or another program did while the job was stopped (here
// bracketed paste switched on, as bash's prompt does), the continue
// switches it off again: a paste afterwards runs as typed, with no extra
// "Invalid Selection" for the wrapping.
TEST_F(Operator_Terminal, a_continue_switches_bracketed_paste_off_again) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.send_signal(SIGSTOP);
  ASSERT_TRUE(session.stopped());
  session.scribble("\x1b[?2004h");
  session.send_signal(SIGCONT);
  ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
  session.paste("8\r");
  const Screen off = With(On_And_Enabled_Screen(), {{21, "Disabling 2V Power Supply"},
                                                    {22, "MAX1733 2V Power Supply = Disabled"}});
  ASSERT_TRUE(session.shows(off));
  EXPECT_TRUE(exits_cleanly(session, off));
}

// Ctrl-Z with no shell to come back to (the program leads its own session
// here, so the kernel drops the stop): the menu goes on, its screen whole.
TEST_F(Operator_Terminal, ctrl_z_without_a_job_control_shell_goes_on) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.type("\x1a");
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.type("17\r");
  ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
  EXPECT_TRUE(exits_cleanly(session, On_And_Enabled_Screen()));
}

TEST_F(Operator_Terminal, ctrl_l_repaints_and_is_no_selection) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.scribble("\x1b[5;10HBroadcast message from root: the lab closes at six");
  session.type("\x0c\r");
  // The menu as it stands, the prompt clean, the cursor back at it.
  ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
  EXPECT_TRUE(exits_cleanly(session, On_And_Enabled_Screen()));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// Lines that hold no selection, as operators type them to wake a terminal:
// each leaves the undisturbed screen, the cursor at the prompt, so the
// selection after them shows where it should. Enters in a burst have
// scrolled the terminal before the program reads the first of them: the
// screen is drawn again whole.
struct Empty_Lines_Case {
  const char* name;
  std::vector<std::string> lines;  // each typed once the screen shows the one before
  const char* selection;
  Screen after;
};

void PrintTo(const Empty_Lines_Case& empty, std::ostream* out) {
  *out << empty.name;
}

class Empty_Lines : public Operator_Terminal,
                    public testing::WithParamInterface<Empty_Lines_Case> {};

TEST_P(Empty_Lines, leave_the_screen_undisturbed) {
  const Empty_Lines_Case& empty = GetParam();
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  for (const std::string& line : empty.lines) {
    session.type(line);
    ASSERT_TRUE(session.shows(Start_Screen())) << "after " << testing::PrintToString(line);
  }
  session.type(std::string(empty.selection) + "\r");
  ASSERT_TRUE(session.shows(empty.after));
  EXPECT_TRUE(exits_cleanly(session, empty.after));
}

const Screen& Power_On_Screen() {
  static const Screen on = Menu_With({{18, e2e::Power_On_18}, {19, e2e::Power_On_19}});
  return on;
}

const Screen& Supply_On_Screen() {
  static const Screen on = Menu_With({{21, e2e::Supply_On_21}, {22, e2e::Supply_On_22}});
  return on;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Empty_Lines,
    testing::Values(
        Empty_Lines_Case{"fourteen_enters_one_by_one", std::vector<std::string>(14, "\r"), "1",
                         Power_On_Screen()},
        Empty_Lines_Case{
            "fourteen_enters_at_once", {std::string(14, '\r')}, "1", Power_On_Screen()},
        Empty_Lines_Case{"a_line_of_blanks_and_tabs", {"   \t  \t \r"}, "7", Supply_On_Screen()},
        Empty_Lines_Case{
            "blanks_past_the_last_column", {std::string(70, ' ') + "\r"}, "7", Supply_On_Screen()},
        Empty_Lines_Case{"ctrl_l_lines", {"\x0c\r", " \x0c \x0c\r"}, "1", Power_On_Screen()}),
    [](const testing::TestParamInfo<Empty_Lines_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// A pasted line far wider than the window: each character is a selection
// (here all invalid), and the menu is never carried away.
TEST_F(Operator_Terminal, a_long_pasted_line_leaves_the_menu_in_place) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.type(std::string(5000, 'x') + "\r");
  ASSERT_TRUE(session.shows(Invalid_Screen()));
  EXPECT_EQ(accesses(), Start_Up_Writes);
  session.type("1\r");
  const Screen on = With(Invalid_Screen(), {{18, e2e::Power_On_18}, {19, e2e::Power_On_19}});
  ASSERT_TRUE(session.shows(on));
  EXPECT_TRUE(exits_cleanly(session, on));
}

// U+1F600, two columns on the terminal.
constexpr std::string_view Emoji = "\xf0\x9f\x98\x80";

std::string Times(std::string_view text, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    line += text;
  }
  return line;
}

// The line at the prompt is edited by what the screen shows, with the
// terminal's own editing characters: whatever is left on the prompt row is
// what Enter runs, and nothing else. Each group of keys is typed once the
// program has taken the one before.
struct Editing_Case {
  const char* name;
  std::vector<std::string> keys;
  std::string shown;  // on the prompt row after "---> Enter Your Selection: "
  e2e::Accesses ran;  // once Enter is pressed
  cc_t erase = 0x7f;
  cc_t kill = 0x15;
  bool invalid = false;  // Enter gives one "Invalid Selection"
};

void PrintTo(const Editing_Case& editing, std::ostream* out) {
  *out << editing.name;
}

class Line_Editing : public Operator_Terminal, public testing::WithParamInterface<Editing_Case> {};

TEST_P(Line_Editing, runs_what_the_prompt_shows) {
  const Editing_Case& editing = GetParam();
  Launch launch = recorded();
  launch.erase = editing.erase;
  launch.kill = editing.kill;
  Session session(launch);
  ASSERT_TRUE(session.shows(Start_Screen()));
  for (const std::string& keys : editing.keys) {
    session.type(keys);
    ASSERT_TRUE(session.settled());
  }
  std::string prompt = "---> Enter Your Selection: " + editing.shown;
  prompt.erase(prompt.find_last_not_of(' ') + 1);
  EXPECT_EQ(session.screen().rows[12], prompt);
  session.type("\r");
  if (editing.invalid) {
    EXPECT_TRUE(session.shows(Invalid_Screen()));
  } else if (editing.ran.empty()) {
    // A line with no selection: its echo wiped, the screen as it was.
    EXPECT_TRUE(session.shows(Start_Screen()));
  } else {
    ASSERT_TRUE(session.settled());
  }
  EXPECT_EQ(accesses(), Join({Start_Up_Writes, editing.ran}));
  session.type("\x04");
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
}

// U+4E2D (two columns), a combining acute accent, a family emoji (man,
// woman and girl joined by zero width joiners).
constexpr std::string_view Cjk = "\xe4\xb8\xad";
constexpr std::string_view Accent = "\xcc\x81";
constexpr std::string_view Family =
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const std::string_view part : parts) {
    joined += part;
  }
  return joined;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Line_Editing,
    testing::Values(
        Editing_Case{"an_accent_then_backspace", {"1", std::string(Accent), "\x7f"}, "", {}},
        Editing_Case{"an_accented_digit_is_no_selection",
                     {"1", std::string(Accent)},
                     Cat({"1", Accent}),
                     {},
                     0x7f,
                     0x15,
                     true},
        Editing_Case{
            "ctrl_u_over_wide_characters", {Cat({Cjk, Cjk}), "\x15", "8"}, "8", {"control 02"}},
        Editing_Case{"ctrl_u_over_digits_and_a_wide_character", {Cat({"17", Cjk}), "\x15"}, "", {}},
        Editing_Case{
            "backspace_over_a_wide_character", {Cat({"7", Cjk}), "\x7f"}, "7", {"control 00"}},
        Editing_Case{
            "backspace_over_a_joined_emoji", {"1", std::string(Family), "\x7f"}, "1", {"data FF"}},
        Editing_Case{
            "stty_erase_h_kill_x", {"0", "\x08", "7", "\x18", "1"}, "1", {"data FF"}, 0x08, 0x18},
        Editing_Case{"ctrl_d_within_a_line_ends_it", {"17\x04"}, "", {"data FF", "control 00"}},
        Editing_Case{"ctrl_v_enter_is_white_space_in_the_line", {"\x16\r"}, "^M", {}},
        Editing_Case{"a_line_at_the_length_limit",
                     {std::string(4095, ' ') + "1"},
                     std::string(53, ' '),
                     {"data FF"}},
        Editing_Case{"a_line_past_the_length_limit",
                     {std::string(4096, ' ') + "1"},
                     std::string(53, ' '),
                     {}}),
    [](const testing::TestParamInfo<Editing_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// Enter held down or pasted ninety times: nothing is drawn at all, so
// nothing scrolls and nothing goes into the terminal's history; Ctrl-D at
// the start of the line after them ends the session.
TEST_F(Operator_Terminal, a_burst_of_enters_draws_nothing) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.type(std::string(90, '\r'));
  ASSERT_TRUE(session.settled());
  EXPECT_EQ(session.bytes_since_action(), 0U);
  EXPECT_EQ(session.screen(), Start_Screen());
  session.type("\x04");
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

// A character is what the operator typed: one selection, however many bytes
// it takes in UTF-8; bytes that form no character are one each. Counted in
// the plain transcript, where each "Invalid Selection" is written anew; a
// "0" after each case marks where it ends.
TEST_F(Operator_Terminal, each_character_typed_is_one_selection) {
  struct Case {
    const char* name;
    std::string line;
    std::size_t invalid;
  };
  const std::vector<Case> cases = {
      {"e acute", "\xc3\xa9", 1},
      {"a CJK character", std::string(Cjk), 1},
      {"an emoji", std::string(Emoji), 1},
      {"three characters", "\xc3\xa9" + std::string(Cjk) + std::string(Emoji), 3},
      {"a cut character", "\xe4\xb8", 2},
      {"bytes that start nothing", "\xff\xfe\x80", 3},
  };
  Launch launch = recorded();
  launch.input = e2e::Stream::File;
  launch.output = e2e::Stream::File;
  for (const Case& c : cases) {
    launch.input_text += c.line + "\n0\n";
  }
  launch.input_text += "9\n";
  Session session(launch);
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  const std::string transcript = session.output_text();
  constexpr std::string_view Marker = "Turning OFF LPT Port Power";
  std::size_t from = 0;
  for (const Case& c : cases) {
    const std::size_t marker = transcript.find(Marker, from);
    ASSERT_NE(marker, std::string::npos) << c.name << "\n" << transcript;
    std::size_t invalid = 0;
    for (std::size_t at = transcript.find("Invalid Selection", from); at < marker;
         at = transcript.find("Invalid Selection", at + 1)) {
      ++invalid;
    }
    EXPECT_EQ(invalid, c.invalid) << c.name;
    from = marker + Marker.size();
  }
}

// A line of wide characters takes twice its characters in columns: one
// that runs past the last column wraps on the terminal, and the screen is
// drawn again without its echo, as for any line wider than the screen. One
// that just fits leaves its echo on the prompt row only, which the next
// prompt clears.
TEST_F(Operator_Terminal, a_line_of_wide_characters_leaves_no_echo_behind) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  for (const std::string& line :
       {Times(Cjk, 30), Times(Emoji, 30), Times(Cjk, 26) + "x", Times(Cjk, 26)}) {
    session.type(line + "\r");
    ASSERT_TRUE(session.shows(Invalid_Screen())) << "after " << line;
  }
  EXPECT_TRUE(exits_cleanly(session, Invalid_Screen()));
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

// A paste runs as if typed, whatever mode an earlier program left the
// terminal in: each character a selection, so a menu row pasted whole
// powers the port (its "1"; every other character is not on the menu).
TEST_F(Operator_Terminal, a_paste_runs_as_typed_in_bracketed_paste_mode) {
  Launch launch = recorded();
  launch.bracketed_paste = true;
  Session session(launch);
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.paste("17\r");
  ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
  session.paste("---> Power UP Port Power = 1\r");
  const Screen pasted = With(On_And_Enabled_Screen(), {{16, "Invalid Selection, try again"}});
  ASSERT_TRUE(session.shows(pasted));
  EXPECT_TRUE(exits_cleanly(session, pasted));
  EXPECT_EQ(accesses(), Join({Start_Up_Writes, {"data FF", "control 00", "data FF"}, Exit_Writes}));
}

// Lines typed or pasted ahead in one go: the terminal echoes them at once,
// under the prompt and over the messages; once they have all run the screen
// is the one they give at the prompt.
TEST_F(Operator_Terminal, lines_typed_ahead_leave_no_echo_behind) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.type("1\r7\r4\r");
  const Screen read = With(On_And_Enabled_Screen(), {{24, "The Port input data is 165"}});
  ASSERT_TRUE(session.shows(read));
  EXPECT_TRUE(exits_cleanly(session, read));
}

// Modes left behind by another program: with echo off the selections stay
// visible, with -echoctl a cursor key is still echoed as ^[[A rather than
// moving the terminal's cursor, with -onlcr the menu still lines up, with
// -icrnl Enter still ends a line; the found modes come back.
struct Left_Modes_Case {
  const char* name;
  bool echo;
  bool echo_control;
  bool output_crlf;
  bool input_cr_to_nl;
};

void PrintTo(const Left_Modes_Case& left, std::ostream* out) {
  *out << left.name;
}

class Left_Modes : public Operator_Terminal, public testing::WithParamInterface<Left_Modes_Case> {};

TEST_P(Left_Modes, are_set_for_the_menu_and_restored) {
  const Left_Modes_Case& found = GetParam();
  Launch launch = recorded();
  launch.echo = found.echo;
  launch.echo_control = found.echo_control;
  launch.output_crlf = found.output_crlf;
  launch.input_cr_to_nl = found.input_cr_to_nl;
  Session session(launch);
  ASSERT_TRUE(session.shows(Start_Screen()));
  // Up, then "1": one "Invalid Selection", then the power on.
  session.type("\x1b[A1\r");
  const Screen on = With(Invalid_Screen(), {{18, e2e::Power_On_18}, {19, e2e::Power_On_19}});
  ASSERT_TRUE(session.shows(on));
  EXPECT_TRUE(exits_cleanly(session, on));
  const termios left = session.modes();
  EXPECT_EQ((left.c_lflag & ECHO) != 0, found.echo);
  EXPECT_EQ((left.c_lflag & ECHOCTL) != 0, found.echo_control);
  EXPECT_EQ((left.c_oflag & ONLCR) != 0, found.output_crlf);
  EXPECT_EQ((left.c_iflag & ICRNL) != 0, found.input_cr_to_nl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Left_Modes,
    testing::Values(Left_Modes_Case{"echo_off", false, true, true, true},
                    Left_Modes_Case{"control_characters_echoed_raw", true, false, true, true},
                    Left_Modes_Case{"no_crlf_output", true, true, false, true},
                    Left_Modes_Case{"no_cr_to_nl_input", true, true, true, false}),
    [](const testing::TestParamInfo<Left_Modes_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// A failed register access ends the session with status 1: the terminal
// gets its found modes back all the same.
TEST_F(Operator_Terminal, a_failed_access_gives_the_found_modes_back) {
  Launch launch = recorded();
  launch.echo = false;
  launch.input_cr_to_nl = false;
  launch.arguments.push_back("7");  // the third write of the read frame fails
  Session session(launch);
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("4\r");
  EXPECT_EQ(session.ending(), "exit 1") << session.diagnostics();
  const termios left = session.modes();
  EXPECT_EQ(left.c_lflag & ECHO, 0U);
  EXPECT_EQ(left.c_iflag & ICRNL, 0U);
  EXPECT_EQ(accesses(), e2e::On_Enable_Failing_Read_Then_Exit);
}

// Stopped with SIGSTOP, the program cannot give the modes back; whatever
// another program set meanwhile (here the kernel's line editing and echo
// on, the CR line end off), the menu's modes are taken again once it is
// continued: each key as it comes, nothing echoed by the kernel.
TEST_F(Operator_Terminal, modes_changed_while_stopped_are_taken_again) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.send_signal(SIGSTOP);
  ASSERT_TRUE(session.stopped());
  termios changed = session.modes();
  changed.c_lflag |= ICANON | ECHO;
  changed.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  changed.c_iflag |= IGNCR;
  session.set_modes(changed);
  session.send_signal(SIGCONT);
  ASSERT_TRUE(session.shows(On_And_Enabled_Screen()));
  // Enter ends the line again: "8" runs.
  session.type("8\r");
  const Screen off = With(On_And_Enabled_Screen(), {{21, "Disabling 2V Power Supply"},
                                                    {22, "MAX1733 2V Power Supply = Disabled"}});
  ASSERT_TRUE(session.shows(off));
  const termios menu = session.modes();
  EXPECT_EQ(menu.c_lflag & (ICANON | ECHO), 0U);
  EXPECT_EQ(menu.c_iflag & IGNCR, 0U);
  EXPECT_TRUE(exits_cleanly(session, off));
}

}  // namespace
