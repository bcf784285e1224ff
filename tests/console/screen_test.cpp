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

struct Selection_Case {
  const char* name;
  std::string input;
  std::vector<int> selections;  // up to the end of input
};

// Each input read selection by selection to its end.
void Expect_Selections(const std::vector<Selection_Case>& cases) {
  for (const Selection_Case& c : cases) {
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
  const int Esc = 0x1b;
  const std::vector<Selection_Case> cases = {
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
  Expect_Selections(cases);
}

// A character of several bytes is what the operator typed: one selection,
// its first byte. Bytes that form no character (a cut one, a stray
// continuation byte, an overlong form, a surrogate, one past U+10FFFF) are
// one selection each.
TEST(ReadSelection, TakesAUtf8CharacterAsOneSelection) {
  const std::vector<Selection_Case> cases = {
      {"e acute", "\xc3\xa9\n9", {0xc3, '9'}},
      {"a CJK character",
       "\xe4\xb8\xad"
       "9",
       {0xe4, '9'}},
      {"an emoji",
       "\xf0\x9f\x98\x80"
       "1",
       {0xf0, '1'}},
      {"the last code point", "\xf4\x8f\xbf\xbf", {0xf4}},
      {"characters one after the other", "\xc3\xa9\xe4\xb8\xad\xc3\xa9", {0xc3, 0xe4, 0xc3}},
      {"a Latin-1 e acute before a line end", "\xe9\n7", {0xe9, '7'}},
      {"a character cut by a digit",
       "\xe4\xb8"
       "1",
       {0xe4, 0xb8, '1'}},
      {"a four-byte character cut after three",
       "\xf0\x9f\x98"
       "0",
       {0xf0, 0x9f, 0x98, '0'}},
      {"a character cut by the start of another", "\xe4\xc3\xa9", {0xe4, 0xc3}},
      {"a character cut by a key sequence", "\xc3\x1b[A7", {0xc3, 0x1b, '7'}},
      {"a stray continuation byte",
       "\x80\xbf"
       "1",
       {0x80, 0xbf, '1'}},
      {"an overlong form", "\xc0\xaf\xe0\x80\xaf", {0xc0, 0xaf, 0xe0, 0x80, 0xaf}},
      {"a surrogate", "\xed\xa0\x80", {0xed, 0xa0, 0x80}},
      {"past U+10FFFF", "\xf4\x90\x80\x80\xf5", {0xf4, 0x90, 0x80, 0x80, 0xf5}},
      {"a character cut by the end of input", "\xf0\x9f", {0xf0, 0x9f}},
  };
  Expect_Selections(cases);
}

// What is drawn with a character is part of it: a "1" with an accent on it
// is one selection and not the "1" of the menu; a joined emoji is one.
// Looked for only in what has arrived with the character.
TEST(ReadSelection, TakesWhatIsDrawnWithACharacterAsPartOfIt) {
  const std::vector<Selection_Case> cases = {
      {"a digit with an accent", "1\xcc\x81\n7", {0xcc, '7'}},
      {"a digit with two marks", "9\xcc\x81\xcc\x88", {0xcc}},
      {"a letter with an accent", "e\xcc\x81", {0xcc}},
      {"a joined emoji",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
       "1",
       {0xe2, '1'}},
      {"an emoji with a skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", {0xf0}},
      {"a joiner before a line end joins nothing", "1\xe2\x80\x8d\n0", {0xe2, '0'}},
      {"a mark alone at the start",
       "\xcc\x81"
       "1",
       {0xcc, '1'}},
      {"a digit and a cut mark", "1\xcc", {'1', 0xcc}},
  };
  for (const Selection_Case& c : cases) {
    Screen screen(c.input);
    screen.terminal.arrive_at_once();
    std::vector<int> read;
    for (int selection = Read_Selection(); selection != No_Selection;
         selection = Read_Selection()) {
      read.push_back(selection);
    }
    EXPECT_EQ(read, c.selections) << c.name;
  }
  // A terminal that has not delivered the next key yet is not waited for.
  Screen screen("1\xcc\x81");
  EXPECT_EQ(Read_Selection(), '1');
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
