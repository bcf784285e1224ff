#include "platform/terminal/screen_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::ScreenModel;

struct Row {
  int number;
  std::string text;
};

struct Case {
  const char* name;
  std::function<void(ScreenModel&)> steps;
  std::vector<Row> rows;  // every other row blank
  int column;
  int row;
  bool repaint_wanted;
};

// What an 80 x 25 terminal shows after the program's output.
TEST(ScreenModel, KeepsTheScreenAnUndisturbedTerminalShows) {
  const std::string long_line(100, 'x');
  // count times U+4E2D, two columns each.
  const auto wide_line = [](int count) {
    std::string line;
    for (int i = 0; i < count; ++i) {
      line += "\xe4\xb8\xad";
    }
    return line;
  };
  const std::vector<Case> cases = {
      {"text over text, clear to the end of the row",
       [](ScreenModel& s) {
         s.write("---> Enter Your Selection: \n");
         s.move_cursor(6, 1);
         s.clear_to_end_of_row();
         s.write("Z");
       },
       {{1, "---> Z"}},
       7,
       1,
       false},
      {"text past the last column is clipped there",
       [&](ScreenModel& s) {
         s.move_cursor(28, 13);
         s.write(long_line);
       },
       {{13, std::string(27, ' ') + std::string(53, 'x')}},
       80,
       13,
       true},
      {"a line end on the bottom row scrolls",
       [](ScreenModel& s) {
         s.write("top\n");
         s.move_cursor(1, 25);
         s.write("bottom\n");
       },
       {{24, "bottom"}},
       1,
       25,
       true},
      {"UTF-8 takes one cell a character",
       [](ScreenModel& s) { s.write("\xc3\xa9t\xc3\xa9"); },
       {{1, "\xc3\xa9t\xc3\xa9"}},
       4,
       1,
       false},
      {"a wide character takes two columns",
       [](ScreenModel& s) {
         s.write(
             "\xe4\xb8\xad"
             "1\xf0\x9f\x98\x80");
       },
       {{1,
         "\xe4\xb8\xad"
         "1\xf0\x9f\x98\x80"}},
       6,
       1,
       false},
      {"wide characters up to the last column stay on the row",
       [&](ScreenModel& s) {
         s.move_cursor(28, 13);
         s.write(wide_line(26));
       },
       {{13, std::string(27, ' ') + wide_line(26)}},
       80,
       13,
       false},
      {"a wide character past the last column wraps: a repaint",
       [&](ScreenModel& s) {
         s.move_cursor(28, 13);
         s.write(wide_line(30));
       },
       {{13, std::string(27, ' ') + wide_line(26)}},
       80,
       13,
       true},
      {"a wide character with one column left wraps too",
       [&](ScreenModel& s) {
         s.move_cursor(79, 13);
         s.write("x" + wide_line(1));
       },
       {{13, std::string(78, ' ') + "x"}},
       80,
       13,
       true},
      {"text over half a wide character blanks the other half",
       [&](ScreenModel& s) {
         s.write(wide_line(2));
         s.move_cursor(2, 1);
         s.write("a");
         s.move_cursor(3, 1);
         s.write("b");
       },
       {{1, " ab"}},
       4,
       1,
       false},
      {"a combining mark goes into the cell before it",
       [](ScreenModel& s) {
         s.move_cursor(28, 13);
         s.write(
             "1\xcc\x81"
             "x\xe4\xb8\xad\xcc\x81"
             "y");
       },
       {{13, std::string(27, ' ') + "1\xcc\x81x\xe4\xb8\xady"}},
       33,
       13,
       false},
      {"clear screen",
       [](ScreenModel& s) {
         s.write("old");
         s.clear();
       },
       {},
       1,
       1,
       false},
  };
  for (const Case& c : cases) {
    ScreenModel screen;
    c.steps(screen);
    std::vector<std::string> expected(ScreenModel::Rows + 1);
    for (const Row& row : c.rows) {
      expected[static_cast<std::size_t>(row.number)] = row.text;
    }
    for (int row = 1; row <= ScreenModel::Rows; ++row) {
      EXPECT_EQ(screen.row_text(row), expected[static_cast<std::size_t>(row)])
          << c.name << ", row " << row;
    }
    EXPECT_EQ(screen.cursor_column(), c.column) << c.name;
    EXPECT_EQ(screen.cursor_row(), c.row) << c.name;
    EXPECT_EQ(screen.repaint_wanted(), c.repaint_wanted) << c.name;
  }
}

// The repaint draws every row from its first column and leaves the cursor
// where the model has it; it never clears the whole screen (terminals such
// as tmux would push the old screen into their scrollback for it).
TEST(ScreenModel, RenderDrawsEveryRowAndTheCursor) {
  ScreenModel screen;
  screen.write("title\n");
  screen.move_cursor(1, 25);
  screen.write("last");
  screen.move_cursor(28, 13);
  screen.want_repaint();
  const std::string drawn = screen.render();
  EXPECT_FALSE(screen.repaint_wanted());
  EXPECT_EQ(drawn.substr(0, 14), "\x1b[1;1H\x1b[Ktitle");
  EXPECT_NE(drawn.find("\x1b[2;1H\x1b[K\x1b[3;1H"), std::string::npos);
  EXPECT_NE(drawn.find("\x1b[25;1H\x1b[Jlast\x1b[13;28H"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(drawn.substr(drawn.size() - 8), "\x1b[13;28H");
}

}  // namespace
