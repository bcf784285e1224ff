// The bench program in a real terminal emulator: tmux, with an interactive
// bash in its window that starts the program, as an operator does. What
// libvterm shows in the other end-to-end tests is checked here in an
// emulator with its own history, wide characters and combining marks: what
// the prompt shows is what Enter runs, nothing the program did not draw
// lands on the screen or in the history, and nothing typed for the menu
// reaches the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_screens.h"
#include "pty_session.h"
#include "recorded_fixture.h"

namespace {

using e2e::Accesses;
using e2e::Join;
using e2e::Start_Up_Writes;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* Prompt = "shell>";
constexpr const char* Menu_Prompt = "---> Enter Your Selection:";

// Runs a program and returns what it wrote on standard output.
std::string Run(const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Read once the program has ended: the tmux server it may start keeps a
  // copy of the pipe, so it would never reach its end. Everything asked for
  // here fits in the pipe.
  if (spawned == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (long got = 0; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  return text;
}

bool Have_Tmux() {
  return Run({"sh", "-c", "command -v tmux"}).find("tmux") != std::string::npos;
}

// A tmux server of the test's own (its socket in the test's folder), one
// window of 80 x 25 running bash.
class Tmux {
 public:
  explicit Tmux(const std::string& socket) : socket_(socket) {
    tmux({"-f", "/dev/null", "new-session", "-d", "-s", "menu", "-x", "80", "-y", "25",
          "env PS1='shell> ' HISTFILE= LC_ALL=C.UTF-8 bash --norc --noprofile -i"});
  }
  ~Tmux() { tmux({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Text as typed or pasted, each byte as it is.
  void type(const std::string& text) { tmux({"send-keys", "-t", "menu", "-l", "--", text}); }
  // Keys by tmux's names: Enter, BSpace, C-u, C-z.
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {"send-keys", "-t", "menu"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    tmux(arguments);
  }
  void resize(int columns, int rows) {
    tmux(
        {"resize-window", "-t", "menu", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  // The window's rows, without trailing blanks.
  std::vector<std::string> rows() const {
    std::istringstream lines(tmux({"capture-pane", "-p", "-t", "menu"}));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      rows.push_back(line);
    }
    return rows;
  }
  // How many lines have scrolled off into the history.
  int history() const {
    const std::string size = tmux({"display-message", "-p", "-t", "menu", "#{history_size}"});
    return static_cast<int>(std::strtol(size.c_str(), nullptr, 10));
  }
  std::string drawn() const {
    std::string text;
    int number = 0;
    for (const std::string& row : rows()) {
      ++number;
      text += (number < 10 ? "0" : "") + std::to_string(number) + "|" + row + "\n";
    }
    return text;
  }

  // Waits, within a generous limit, until the window shows what is asked.
  testing::AssertionResult shows(const std::function<bool(const std::vector<std::string>&)>& what,
                                 const std::string& name) const {
    const auto deadline = e2e::Clock::now() + seconds(20);
    while (e2e::Clock::now() < deadline) {
      if (what(rows())) {
        return testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return testing::AssertionFailure() << "the window never showed " << name << ":\n" << drawn();
  }
  testing::AssertionResult shows_row(std::size_t row, const std::string& text) const {
    return shows(
        [&](const std::vector<std::string>& rows) {
          return rows.size() > row - 1 && rows[row - 1] == text;
        },
        "\"" + text + "\" on row " + std::to_string(row));
  }
  testing::AssertionResult shows_line_starting(const std::string& start) const {
    return shows(
        [&](const std::vector<std::string>& rows) {
          for (const std::string& row : rows) {
            if (row.starts_with(start)) {
              return true;
            }
          }
          return false;
        },
        "a line starting \"" + start + "\"");
  }

 private:
  std::string tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"tmux", "-S", socket_});
    return Run(arguments);
  }
  std::string socket_;
};

std::string Prompt_Row(const std::string& shown) {
  std::string row = std::string(Menu_Prompt) + " " + shown;
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

class In_Tmux : public e2e::Recorded_Fixture {
 protected:
  void SetUp() override {
    if (!Have_Tmux()) {
      if (std::getenv("CI") != nullptr) {
        FAIL() << "tmux is not installed (scripts/install-deps installs it)";
      }
      GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
    }
  }

  // The bench program started from bash in the window, after setup.
  testing::AssertionResult start(Tmux& tmux, const std::string& setup = "") const {
    if (!tmux.shows_line_starting(Prompt)) {
      return testing::AssertionFailure() << "no shell prompt";
    }
    tmux.type(setup + recorded().program + " " + recorded().arguments.front());
    tmux.keys({"Enter"});
    return tmux.shows_row(13, Menu_Prompt);
  }

  // "9": the exit sequence, then the shell's prompt below the menu.
  testing::AssertionResult exits(Tmux& tmux) const {
    tmux.type("9");
    tmux.keys({"Enter"});
    return tmux.shows_row(25, Prompt);
  }

  std::string scratch_socket() const { return socket_dir_.path("tmux"); }

 private:
  e2e::Scratch_Dir socket_dir_;
};

// U+4E2D (two columns), a combining acute accent, a family emoji.
const std::string Cjk = "\xe4\xb8\xad";
const std::string Accent = "\xcc\x81";
const std::string Family =
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";

// A step: text typed as it is, or (starting with '@') one of tmux's key names.
struct Editing_Case {
  const char* name;
  std::vector<std::string> steps;
  std::string shown;  // on the prompt row, before Enter
  Accesses ran;       // by Enter
  std::string setup = "";
  // Whether the prompt row can show a marker typed after the steps (not
  // where the line already fills it).
  bool marked = true;
  std::string erase = "BSpace";  // the key that erases the marker
};

void PrintTo(const Editing_Case& editing, std::ostream* out) {
  *out << editing.name;
}

class Edited_In_Tmux : public In_Tmux, public testing::WithParamInterface<Editing_Case> {};

TEST_P(Edited_In_Tmux, enter_runs_what_the_prompt_shows) {
  const Editing_Case& editing = GetParam();
  Tmux tmux(scratch_socket());
  ASSERT_TRUE(start(tmux, editing.setup));
  for (const std::string& step : editing.steps) {
    if (step.starts_with('@')) {
      tmux.keys({step.substr(1)});
    } else {
      tmux.type(step);
    }
  }
  // A marker typed last shows once every step before it has been taken.
  if (editing.marked) {
    tmux.type("x");
    ASSERT_TRUE(tmux.shows_row(13, Prompt_Row(editing.shown + "x")));
    tmux.keys({editing.erase});
  }
  ASSERT_TRUE(tmux.shows_row(13, Prompt_Row(editing.shown)));
  tmux.keys({"Enter"});
  ASSERT_TRUE(exits(tmux));
  EXPECT_EQ(accesses(), Join({Start_Up_Writes, editing.ran, e2e::Exit_Writes}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Edited_In_Tmux,
    testing::Values(
        Editing_Case{"an_accent_then_backspace", {"1", Accent, "@BSpace"}, "", {}},
        Editing_Case{"ctrl_u_over_wide_characters", {Cjk + Cjk, "@C-u", "8"}, "8", {"control 02"}},
        Editing_Case{"ctrl_u_over_digits_and_a_wide_character", {"17" + Cjk, "@C-u"}, "", {}},
        Editing_Case{
            "backspace_over_a_wide_character", {"7" + Cjk, "@BSpace"}, "7", {"control 00"}},
        Editing_Case{"backspace_over_a_joined_emoji", {"1" + Family, "@BSpace"}, "1", {"data FF"}},
        Editing_Case{"stty_erase_h_kill_x",
                     {"0", "@C-h", "7", "@C-x", "1"},
                     "1",
                     {"data FF"},
                     "stty erase ^H kill ^X; ",
                     true,
                     "C-h"},
        Editing_Case{"ctrl_d_within_a_line_ends_it", {"17", "@C-d"}, "", {"data FF", "control 00"}},
        Editing_Case{"a_line_at_the_length_limit",
                     {std::string(4095, ' ') + "1"},
                     "",
                     {"data FF"},
                     "",
                     false},
        Editing_Case{
            "a_line_past_the_length_limit", {std::string(4096, ' ') + "1"}, "", {}, "", false}),
    [](const testing::TestParamInfo<Editing_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// Ninety Enters at once: nothing drawn, nothing scrolled into the history.
TEST_F(In_Tmux, a_burst_of_enters_puts_nothing_into_the_history) {
  Tmux tmux(scratch_socket());
  ASSERT_TRUE(start(tmux));
  const int history = tmux.history();
  std::vector<std::string> enters(90, "Enter");
  tmux.keys(enters);
  tmux.type("x");
  ASSERT_TRUE(tmux.shows_row(13, Prompt_Row("x")));
  EXPECT_EQ(tmux.history(), history);
  tmux.keys({"BSpace"});
  ASSERT_TRUE(exits(tmux));
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

// Ctrl-Z: no ^Z on the menu; fg brings it back; Ctrl-D at the start of a
// line ends the session.
TEST_F(In_Tmux, ctrl_z_echoes_nothing_and_ctrl_d_leaves) {
  Tmux tmux(scratch_socket());
  ASSERT_TRUE(start(tmux));
  tmux.keys({"C-z"});
  ASSERT_TRUE(tmux.shows_line_starting("[1]+  Stopped"));
  for (const std::string& row : tmux.rows()) {
    EXPECT_EQ(row.find("^Z"), std::string::npos) << tmux.drawn();
  }
  tmux.type("fg");
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.shows_row(13, Menu_Prompt));
  tmux.keys({"C-d"});
  ASSERT_TRUE(tmux.shows_row(25, Prompt));
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

// A line being typed when the window changes is drawn again with the
// screen, and Enter runs it.
TEST_F(In_Tmux, a_line_being_typed_is_kept_across_a_window_change) {
  Tmux tmux(scratch_socket());
  ASSERT_TRUE(start(tmux));
  tmux.type("1");
  ASSERT_TRUE(tmux.shows_row(13, Prompt_Row("1")));
  tmux.resize(100, 30);
  tmux.resize(80, 25);
  tmux.type("7");
  ASSERT_TRUE(tmux.shows_row(13, Prompt_Row("17")));
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.shows_row(22, "MAX1733 2V Power Supply = Enabled"));
  ASSERT_TRUE(exits(tmux));
  EXPECT_EQ(accesses(), e2e::On_Enable_Then_Exit);
}

// Keys typed and lines pasted during the tones: nothing echoed over the
// exit messages, and none of it reaches the shell afterwards.
TEST_F(In_Tmux, keys_typed_during_the_tones_neither_show_nor_reach_the_shell) {
  Tmux tmux(scratch_socket());
  ASSERT_TRUE(start(tmux));
  tmux.type("9");
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.shows_row(17, std::string(e2e::Exit_Text_17)));
  tmux.type("123");
  tmux.keys({"Enter"});
  tmux.type("echo reached the shell");
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.shows_row(25, Prompt));
  tmux.type("echo the shell is next");
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.shows_line_starting("the shell is next"));
  const std::vector<std::string> rows = tmux.rows();
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find("reached"), std::string::npos) << tmux.drawn();
    EXPECT_EQ(row.find("123"), std::string::npos) << tmux.drawn();
  }
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

}  // namespace
