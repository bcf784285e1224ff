// The Linux console's own screen: what the kernel's tty1 showed (from
// /dev/vcsa1, printed by console_typist in the guest of
// run_speaker_and_console.py) before each selection of the session
// 1 7 4 5 0 8 9 and after the program ended, compared with the expected
// screens of the libvterm tests. QEMU's port reads 0 (status bit 5 low).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../e2e/expected_screens.h"
#include "../e2e/pty_session.h"

namespace {

using e2e::Menu_With;
using e2e::Screen;
using e2e::With;

std::string Read_File(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// "@@CONSOLE-SCREEN label rows columns column row hex@@" -> label: screen.
std::map<std::string, Screen> Console_Screens(const std::string& log) {
  std::map<std::string, Screen> screens;
  const std::regex line("@@CONSOLE-SCREEN (\\S+) (\\d+) (\\d+) (\\d+) (\\d+) ([0-9a-f]+)@@");
  for (auto match = std::sregex_iterator(log.begin(), log.end(), line);
       match != std::sregex_iterator(); ++match) {
    const std::size_t rows = std::stoul((*match)[2]);
    const std::size_t columns = std::stoul((*match)[3]);
    const std::string hex = (*match)[6];
    if (rows != static_cast<std::size_t>(e2e::Rows) ||
        columns != static_cast<std::size_t>(e2e::Columns) || hex.size() != 2 * rows * columns) {
      ADD_FAILURE() << "the console is " << columns << "x" << rows << ", expected 80x25";
      continue;
    }
    Screen screen;
    for (std::size_t r = 0; r < rows; ++r) {
      std::string text;
      for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t at = 2 * (r * columns + c);
        text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
      }
      text.erase(text.find_last_not_of(' ') + 1);
      screen.rows[r] = text;
    }
    screen.column = std::stoi((*match)[4]);
    screen.row = std::stoi((*match)[5]);
    screens[(*match)[1]] = screen;
  }
  return screens;
}

TEST(LinuxConsole, ShowsTheExpectedScreenAtEveryStep) {
  const std::string log_path = LPTMENU_QEMU_CONSOLE_LOG;
  const std::string skipped = Read_File(log_path.substr(0, log_path.rfind('/')) + "/skipped");
  if (!skipped.empty()) {
    GTEST_SKIP() << "the boot was skipped: " << skipped;
  }
  const std::string log = Read_File(log_path);
  ASSERT_FALSE(log.empty()) << "no console log at " << log_path;
  const std::map<std::string, Screen> seen = Console_Screens(log);

  const Screen on = Menu_With({{18, e2e::Power_On_18}, {19, e2e::Power_On_19}});
  const Screen on_enabled = Menu_With({{18, e2e::Power_On_18},
                                       {19, e2e::Power_On_19},
                                       {21, e2e::Supply_On_21},
                                       {22, e2e::Supply_On_22}});
  const Screen read = With(on_enabled, {{24, "The Port input data is 0"}});
  const Screen sent = With(on_enabled, {{24, "Sending out Data to the Port"}});
  const Screen off = With(sent, {{18, "Turning OFF LPT Port Power"}, {19, "LPT Port Power = OFF"}});
  const Screen disabled =
      With(off, {{21, "Disabling 2V Power Supply"}, {22, "MAX1733 2V Power Supply = Disabled"}});
  // The exit texts over the last screen; the blank the exit sequence writes
  // at the start of row 18 takes the place of the "T" of "Turning".
  const Screen exit = With(disabled,
                           {{13, "---> Enter Your Selection: 9"},
                            {17, "Disabling the MAX1733 Power Supply"},
                            {18, " urning OFF LPT Port Power"},
                            {19, "Powering down the port before exiting program"},
                            {21, "Port Status = Powered Down"}},
                           e2e::Exit_Column, e2e::Exit_Row);
  const std::vector<std::pair<std::string, Screen>> wanted = {{"before-1", e2e::Start_Screen()},
                                                              {"before-7", on},
                                                              {"before-4", on_enabled},
                                                              {"before-5", read},
                                                              {"before-0", sent},
                                                              {"before-8", off},
                                                              {"before-9", disabled},
                                                              {"end", exit}};

  for (const auto& [label, screen] : wanted) {
    const auto found = seen.find(label);
    if (found == seen.end()) {
      ADD_FAILURE() << "the guest printed no screen " << label;
      continue;
    }
    EXPECT_EQ(found->second, screen) << "screen " << label;
  }
}

}  // namespace
