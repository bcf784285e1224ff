#include "platform/terminal/size_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::wrap_words;

struct Wrap_Case {
  const char* name;
  int columns;
  std::string rows;
};

// Rows never wider than the window, broken between words only; a word
// kept whole even with blanks in it; a word wider than the window cut.
TEST(SizeNotice, WrapsBetweenWordsToTheWindowWidth) {
  const std::vector<std::string> words = {"The", "menu", "needs", "a", "window", "of", "80 x 25."};
  const Wrap_Case cases[] = {
      {"wide enough for all", 80, "The menu needs a window of 80 x 25.\r\n"},
      {"exactly as wide", 35, "The menu needs a window of 80 x 25.\r\n"},
      {"one column short", 34, "The menu needs a window of\r\n80 x 25.\r\n"},
      {"narrow", 10, "The menu\r\nneeds a\r\nwindow of\r\n80 x 25.\r\n"},
      {"narrower than a word", 4,
       "The\r\nmenu\r\nneed\r\ns a\r\nwind\r\now\r\nof\r\n80 x\r\n25.\r\n"},
      {"one column", 1,
       "T\r\nh\r\ne\r\nm\r\ne\r\nn\r\nu\r\nn\r\ne\r\ne\r\nd\r\ns\r\na\r\nw\r\n"
       "i\r\nn\r\nd\r\no\r\nw\r\no\r\nf\r\n8\r\n0\r\nx\r\n2\r\n5\r\n.\r\n"},
  };
  for (const Wrap_Case& c : cases) {
    EXPECT_EQ(wrap_words(words, c.columns), c.rows) << c.name;
  }
}

TEST(SizeNotice, TellsTheSizesWhileWaitingAndTheEndOnceEnding) {
  EXPECT_EQ(platform::size_notice({80, 24}, false),
            "The menu needs a window of 80 x 25.\r\n"
            "This one is 80 x 24: make it larger,\r\n"
            "or press Ctrl-C or Ctrl-D to leave.\r\n");
  EXPECT_EQ(platform::size_notice({36, 10}, true),
            "Ending the session: disabling the\r\n"
            "supply and powering down the port.\r\n");
}

// Where the long text needs more rows than the window has, a shorter one;
// where even the shortest does, its first rows. A notice down to the last
// row has no line end there, so the window never scrolls. The ending one
// keeps off the last row, which the shell's prompt takes next.
TEST(SizeNotice, FitsTheWindowWithoutScrollingIt) {
  struct Fit_Case {
    int columns;
    int rows;
    bool ending;
    std::string notice;
  };
  const Fit_Case cases[] = {
      {80, 3, false,
       "The menu needs a window of 80 x 25.\r\n"
       "This one is 80 x 3: make it larger,\r\n"
       "or press Ctrl-C or Ctrl-D to leave."},
      {80, 2, false,
       "The menu needs 80 x 25; this window is 80 x 2. Make it larger, or press Ctrl-C\r\n"
       "or Ctrl-D to leave."},
      {20, 5, false,
       "Needs 80 x 25; this\r\nwindow is 20 x 5.\r\nMake it larger, or\r\npress Ctrl-C or\r\n"
       "Ctrl-D to leave."},
      {10, 3, false, "Needs\r\n80 x 25.\r\nIs 10 x 3."},
      {10, 2, false, "Needs\r\n80 x 25."},
      {6, 1, false, "Needs"},
      {20, 5, true,
       "Ending the session:\r\ndisabling the supply\r\nand powering down\r\nthe port.\r\n"},
      {20, 4, true, "Ending: supply and\r\nport off.\r\n"},
      {10, 4, true, "Ending:\r\nsupply and\r\nport off.\r\n"},
      {10, 3, true, "Ending: in\r\nprogress.\r\n"},
      {10, 2, true, "Ending.\r\n"},
      {1, 1, true, "E"},
  };
  for (const Fit_Case& c : cases) {
    EXPECT_EQ(platform::size_notice({c.columns, c.rows}, c.ending), c.notice)
        << c.columns << " x " << c.rows << (c.ending ? ", ending" : "");
  }
}

}  // namespace
