#include "console/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/event_log.h"

namespace {

using testing_support::EventLog;
using testing_support::RecordingClock;
using testing_support::RecordingSpeaker;
using testing_support::RecordingTerminal;
using testing_support::Text;

struct Screen {
  explicit Screen(std::string input) : terminal(log, std::move(input)) {
    Screen_Attach(terminal, speaker, clock);
  }
  EventLog log;
  RecordingTerminal terminal;
  RecordingSpeaker speaker{log};
  RecordingClock clock{log};
};

TEST(ReadSelection, SkipsWhiteSpaceAndReportsTheEndOfInput) {
  Screen screen(" \t\r\n\v\fx\n\n y");
  EXPECT_EQ(Read_Selection(), 'x');
  EXPECT_EQ(Read_Selection(), 'y');
  EXPECT_EQ(Read_Selection(), No_Selection);
  EXPECT_EQ(Read_Selection(), No_Selection);
}

TEST(ReadSelection, TakesAnyOtherByteAsIs) {
  Screen screen(std::string("\0\x7f\xff", 3));
  EXPECT_EQ(Read_Selection(), 0);
  EXPECT_EQ(Read_Selection(), 0x7F);
  EXPECT_EQ(Read_Selection(), 0xFF);
}

// A key that sends an escape sequence is one keystroke: it reads as ESC,
// none of its bytes is a selection of its own, and what follows it on the
// line is read as usual.
TEST(ReadSelection, TakesAKeySequenceAsOneCharacter) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<int> selections;  // up to the end of input
  };
  const int Esc = 0x1b;
  const std::vector<Case> cases = {
      {"F6 (CSI with parameters)", "\x1b[17~\n", {Esc}},
      {"Ctrl-Left (two parameters)", "\x1b[1;5D7", {Esc, '7'}},
      {"Home then 1", "\x1b[H1", {Esc, '1'}},
      {"F1 (SS3)", "\x1bOP4", {Esc, '4'}},
      {"Shift-F1 (SS3 with a digit)", "\x1bO2", {Esc}},
      {"Linux console F1", "\x1b[[A8", {Esc, '8'}},
      {"Alt-1",
       "\x1b"
       "1",
       {Esc}},
      {"Alt-ESC", "\x1b\x1b[A", {Esc, Esc}},
      {"intermediate byte", "\x1b[1 q0", {Esc, '0'}},
      {"two arrows and 7", "\x1b[D\x1b[D7\n", {Esc, Esc, '7'}},
      {"lone ESC, the line end stays white space", "\x1b\n5", {Esc, '5'}},
      {"ESC then a tab", "\x1b\t9", {Esc, '9'}},
      {"unfinished CSI ends at the line end", "\x1b[12\n1", {Esc, '1'}},
      {"CSI broken by a control character", "\x1b[1\x01", {Esc, 0x01}},
      {"ESC at the end of input", "\x1b", {Esc}},
      {"CSI at the end of input", "\x1b[1;", {Esc}},
  };
  for (const Case& c : cases) {
    Screen screen(c.input);
    std::vector<int> read;
    for (int selection = Read_Selection(); selection != No_Selection;
         selection = Read_Selection()) {
      read.push_back(selection);
    }
    EXPECT_EQ(read, c.selections) << c.name;
    // The end of input, even when it cut a sequence short, is read once.
    EXPECT_EQ(screen.log.only("read end").size(), 1U) << c.name;
  }
}

TEST(WriteNumber, IsPlainDecimal) {
  Screen screen("");
  for (int value : {0, 7, 165, 255, -5, 32767, -32768}) {
    Write_Number(static_cast<std::int16_t>(value));
  }
  EXPECT_EQ(screen.log.events,
            (std::vector<std::string>{Text("0"), Text("7"), Text("165"), Text("255"), Text("-5"),
                                      Text("32767"), Text("-32768")}));
}

}  // namespace
