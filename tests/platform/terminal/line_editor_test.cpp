#include "platform/terminal/line_editor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::EditingKeys;
using platform::LineEditor;
using Step = LineEditor::Step;

// U+4E2D (two columns), a combining acute accent, a family emoji (man,
// woman, girl joined by zero width joiners), a thumbs up with a skin tone.
const std::string Cjk = "\xe4\xb8\xad";
const std::string Accent = "\xcc\x81";
const std::string Family =
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
const std::string Thumbs_Up_Medium = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";
const std::string Replacement = "\xef\xbf\xbd";

struct Case {
  const char* name;
  std::string keys;
  std::string line;
  Step last_step = Step::Editing;
  std::optional<std::string> shown = std::nullopt;  // from column 28 to 80
  EditingKeys keys_set = {};
};

Step Type(LineEditor& editor, const std::string& keys) {
  Step step = Step::Editing;
  for (const char c : keys) {
    step = editor.take(static_cast<unsigned char>(c));
  }
  return step;
}

// What is erased is what the screen shows as one: never half a glyph, never
// a mark without its letter, never one member of a joined emoji.
TEST(LineEditor, EditsAsTheScreenShowsTheLine) {
  EditingKeys stty_erase_h_kill_x;
  stty_erase_h_kill_x.erase = 0x08;
  stty_erase_h_kill_x.kill = 0x18;
  EditingKeys no_editing_keys{-1, -1, -1, -1, -1, -1, -1, -1};
  EditingKeys eol_semicolon;
  eol_semicolon.line_end = ';';
  const std::vector<Case> cases = {
      {"typed as it comes", "17", "17", Step::Editing, "17"},
      {"Backspace takes a mark with its letter", "1" + Accent + "\x7f", ""},
      {"Backspace after a marked letter", "7e" + Accent + "\x7f", "7"},
      {"Backspace takes a joined emoji whole", "1" + Family + "\x7f", "1"},
      {"Backspace takes a skin tone with its emoji", Thumbs_Up_Medium + "\x7f", ""},
      {"Backspace takes a wide character", Cjk + Cjk + "\x7f", Cjk, Step::Editing, Cjk},
      {"Backspace takes ^X whole", "1\x01\x7f", "1"},
      {"Backspace takes a tab whole", "\t\x7f", ""},
      {"Backspace on an empty line", "\x7f\x7f", ""},
      {"Ctrl-U over wide characters", Cjk + Cjk + "\x15" + "8", "8", Step::Editing, "8"},
      {"Ctrl-U after digits and a wide character", "17" + Cjk + "\x15", ""},
      {"Ctrl-W the last word", "12 34\x17", "12 "},
      {"Ctrl-W blanks and the word before", "12 34  \t\x17", "12 "},
      {"Ctrl-W a word of marked letters", "1 e" + Accent + "e" + Accent + "\x17", "1 "},
      {"Ctrl-V Backspace is kept", "\x16\x7f", "\x7f", Step::Editing, "^?"},
      {"Ctrl-V Enter is kept, no line end", "1\x16\r", "1\r", Step::Editing, "1^M"},
      {"Ctrl-V Ctrl-D is kept", "\x16\x04", "\x04", Step::Editing, "^D"},
      {"Ctrl-V Tab, no stray caret", "\x16\t", "\t", Step::Editing, "     "},
      {"Ctrl-D at the start of a line ends the input", "\x04", "", Step::End_Of_Input},
      {"Ctrl-D within a line ends the line", "17\x04", "17", Step::Ended},
      {"Ctrl-D after everything is erased", "1\x7f\x04", "", Step::End_Of_Input},
      {"Enter", "7\r", "7", Step::Ended},
      {"Ctrl-J", "7\n", "7", Step::Ended},
      {"eol", "7;", "7", Step::Ended, std::nullopt, eol_semicolon},
      {"stty erase ^H", "12\x08", "1", Step::Editing, std::nullopt, stty_erase_h_kill_x},
      {"stty kill ^X", "12\x18", "", Step::Editing, std::nullopt, stty_erase_h_kill_x},
      {"Backspace is a character when erase is ^H", "1\x7f", "1\x7f", Step::Editing, "1^?",
       stty_erase_h_kill_x},
      {"every editing key off", "1\x7f\x15\x04", "1\x7f\x15\x04", Step::Editing, "1^?^U^D",
       no_editing_keys},
      {"control characters and a key sequence as ^X", "\x1b[A\x0c", "\x1b[A\x0c", Step::Editing,
       "^[[A^L"},
      {"bytes that form no character, and a C1 control", "\xff\xc2\x9b", "\xff\xc2\x9b",
       Step::Editing, Replacement + Replacement},
      {"marks stay with their letter", "1" + Accent + Family, "1" + Accent + Family, Step::Editing,
       "1" + Accent + Family},
      {"clipped at the row's end, the line kept whole", std::string(60, 'x'), std::string(60, 'x'),
       Step::Editing, std::string(53, 'x')},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    editor.set_keys(c.keys_set);
    const Step step = Type(editor, c.keys);
    EXPECT_EQ(step, c.last_step) << c.name;
    if (c.last_step != Step::End_Of_Input) {
      EXPECT_EQ(editor.line(), c.line) << c.name;
    }
    if (c.shown) {
      EXPECT_EQ(editor.shown(28, 80), *c.shown) << c.name;
    }
  }
}

TEST(LineEditor, ShowsWideCharactersUpToTheLastColumnOnly) {
  LineEditor editor;
  std::string line;
  for (int i = 0; i < 27; ++i) {
    line += Cjk;
  }
  Type(editor, line);
  EXPECT_EQ(editor.line(), line);
  // 53 columns from 28 to 80: 26 characters, the 27th would need two.
  EXPECT_EQ(editor.shown(28, 80), line.substr(0, 26 * Cjk.size()));
  // A joined emoji is given the columns of each of its members, as
  // terminals that draw them one by one do.
  LineEditor joined;
  Type(joined, std::string(47, 'x') + Family);
  EXPECT_EQ(joined.shown(28, 80), std::string(47, 'x') + Family);
  Type(joined, "\x7fx" + Family);
  EXPECT_EQ(joined.shown(28, 80), std::string(48, 'x'));
}

// Nothing typed past the limit runs: the line keeps its first Limit bytes,
// a character that would not fit whole is dropped with everything after it
// up to the line end; an erase makes room again.
TEST(LineEditor, KeepsItsLimitAndDropsWhatIsTypedPastIt) {
  LineEditor editor;
  EXPECT_EQ(Type(editor, std::string(LineEditor::Limit, 'x') + "9"), Step::Editing);
  EXPECT_EQ(editor.line(), std::string(LineEditor::Limit, 'x'));
  EXPECT_EQ(Type(editor, "\r"), Step::Ended);
  EXPECT_EQ(editor.line(), std::string(LineEditor::Limit, 'x'));
  // The next line starts empty.
  EXPECT_EQ(Type(editor, "9\r"), Step::Ended);
  EXPECT_EQ(editor.line(), "9");

  LineEditor cut;
  Type(cut, std::string(LineEditor::Limit - 1, 'x') + Cjk + "9");
  EXPECT_EQ(cut.line(), std::string(LineEditor::Limit - 1, 'x'));
  Type(cut,
       "\x7f"
       "97");
  EXPECT_EQ(cut.line(), std::string(LineEditor::Limit - 2, 'x') + "97");
}

TEST(LineEditor, ReprintIsAskedOnce) {
  LineEditor editor;
  Type(editor, "1\x12");
  EXPECT_EQ(editor.line(), "1");
  EXPECT_TRUE(editor.take_reprint());
  EXPECT_FALSE(editor.take_reprint());
}

}  // namespace
