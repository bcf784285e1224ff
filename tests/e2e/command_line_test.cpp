// lptmenu-sim's command line at a terminal: --help, --version and any
// other argument are answered and the program ends by itself, with no
// input, the terminal left as the answer drew it: no session started (a
// session would clear the screen, paint the menu and wait for a
// selection).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_session.h"

namespace {

TEST(Command_Line, answers_end_the_program_without_starting_a_session) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> rows;  // the screen's first rows, the rest blank
    const char* ending;
  };
  const Case cases[] = {
      {{"--help"},
       {"Usage: lptmenu-sim [--help | --version]",
        "The lptmenu operator menu on a simulated bench: no hardware, no permissions.",
        "Run without arguments to start the menu.", "", "  --help     show this help and exit",
        "  --version  show the version and exit", "",
        "The menu, the exit statuses and what the program needs: man lptmenu-sim",
        "A pasted menu row runs every digit in it: see Pasting in man lptmenu-sim"},
       "exit 0"},
      {{"--version"}, {"lptmenu-sim " LPTMENU_VERSION}, "exit 0"},
      // The whole message on one row of the 80 columns.
      {{"--verbose"},
       {"lptmenu-sim: unknown argument \"--verbose\"; it takes only --help or --version"},
       "exit 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    e2e::Launch launch;
    launch.program = LPTMENU_SIM_PROGRAM;
    launch.arguments = c.arguments;
    e2e::Session session(launch);
    EXPECT_EQ(session.ending(), c.ending) << session.diagnostics();
    e2e::Screen expected;
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
      expected.rows.at(row) = c.rows[row];
    }
    expected.column = 1;
    expected.row = static_cast<int>(c.rows.size()) + 1;
    EXPECT_EQ(session.screen(), expected) << e2e::Draw(session.screen());
  }
}

}  // namespace
