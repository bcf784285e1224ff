// The bench program as a job of a real interactive bash on the terminal,
// where job control really stops and continues it: Ctrl-Z and fg, and a
// job ended from the shell with `kill %1` while it is stopped or in the
// background (bash sends SIGTERM, then SIGCONT to a stopped job). Whatever
// the shell does, the exit sequence's register writes go out and the job
// ends with the status of its signal; no job-control stop may hold it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <fstream>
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
using e2e::Clock;
using e2e::Launch;
using e2e::On_And_Enabled_Screen;
using e2e::On_Enable_Then_Exit;
using e2e::Screen;
using e2e::Session;
using e2e::Start_Screen;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The shell's prompt ("shell> "; a screen row keeps no trailing blank).
constexpr const char* Prompt = "shell>";

// The first child of the shell, or 0 while it has none.
pid_t Job_Of(pid_t shell) {
  const std::string task = std::to_string(shell);
  std::ifstream children("/proc/" + task + "/task/" + task + "/children");
  pid_t job = 0;
  children >> job;
  return job;
}

bool Shows_Line_Starting(const Screen& screen, const std::string& start) {
  for (const std::string& row : screen.rows) {
    if (row.starts_with(start)) {
      return true;
    }
  }
  return false;
}

// Whether any of the program's texts (the menu, its messages, the notice)
// is on the screen.
bool Shows_A_Program_Text(const Screen& screen) {
  for (const std::string& row : screen.rows) {
    for (const char* text : {"--->", "LPT Port Power", "Power Supply", "Powering down",
                             "Port Status", "The menu needs", "Ending the session"}) {
      if (row.find(text) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

class Job_Control_Shell : public e2e::Recorded_Fixture {
 protected:
  void SetUp() override {
    if (e2e::Under_Valgrind()) {
      GTEST_SKIP() << "the shell, not the program, would run under valgrind";
    }
  }

  // bash with job control and no start-up files, its prompt known.
  static Launch shell_launch() {
    Launch launch;
    launch.program = "/usr/bin/env";
    launch.arguments = {"PS1=" + std::string(Prompt) + " ",
                        "HISTFILE=",
                        "/bin/bash",
                        "--norc",
                        "--noprofile",
                        "-i"};
    return launch;
  }

  // The command line that starts the bench program with this test's record.
  std::string program_command() const {
    const Launch program = recorded();
    return program.program + " " + program.arguments.front();
  }

  // Waits, within a generous limit, until the shell's job has stopped.
  static testing::AssertionResult job_stops(const Session& shell) {
    const Clock::time_point deadline = Clock::now() + seconds(30);
    pid_t job = 0;
    while (Clock::now() < deadline) {
      job = Job_Of(shell.pid());
      if (job != 0 && e2e::Process_State(job) == 'T') {
        return testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return testing::AssertionFailure()
           << "the job (pid " << job << ", state " << e2e::Process_State(job) << ") never stopped";
  }

  // Starts the bench program in the foreground and types "17".
  testing::AssertionResult start_and_enable(Session& shell) const {
    shell.type(program_command() + "\r");
    testing::AssertionResult shown = shell.shows(Start_Screen());
    if (shown) {
      shell.type("17\r");
      shown = shell.shows(On_And_Enabled_Screen());
    }
    return shown;
  }

  // The same, then Ctrl-Z.
  testing::AssertionResult enable_then_suspend(Session& shell) const {
    testing::AssertionResult shown = start_and_enable(shell);
    shell.type("\x1a");
    return shown;
  }

  // Types "9" and waits for the exit tones to begin.
  static testing::AssertionResult begins_the_exit_sequence(Session& shell) {
    shell.type("9\r");
    return shell.reaches(
        [](const Screen& screen) {
          return Shows_Line_Starting(screen, std::string(e2e::Exit_Text_17));
        },
        "the first exit text");
  }

  // Asks the shell for the job's exit status and waits until it shows it.
  static testing::AssertionResult reports_status(Session& shell, const char* wait_for,
                                                 const std::string& status) {
    shell.type(std::string(wait_for) + "echo \"ended $?.\"\r");
    const std::string line = "ended " + status + ".";
    return shell.reaches(
        [&line](const Screen& screen) { return Shows_Line_Starting(screen, line); },
        "the job's exit status " + status);
  }

  static testing::AssertionResult prompts(Session& shell) {
    return shell.reaches([](const Screen& screen) { return Shows_Line_Starting(screen, Prompt); },
                         "the prompt");
  }
};

// Ctrl-Z really stops the program (its modes given back, the shell's prompt
// shown); fg brings the menu back whole and the session goes on.
TEST_F(Job_Control_Shell, ctrl_z_stops_the_program_and_fg_brings_the_menu_back) {
  Session shell(shell_launch());
  ASSERT_TRUE(prompts(shell));
  ASSERT_TRUE(enable_then_suspend(shell));
  ASSERT_TRUE(job_stops(shell));
  ASSERT_TRUE(shell.reaches(
      [](const Screen& screen) { return Shows_Line_Starting(screen, "[1]+  Stopped"); },
      "the shell's report of the stop"));
  shell.type("fg\r");
  ASSERT_TRUE(shell.shows(On_And_Enabled_Screen()));
  shell.type("9\r");
  // What is typed before the program has ended is its own to discard.
  ASSERT_TRUE(prompts(shell));
  EXPECT_TRUE(reports_status(shell, "", "0"));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// A job stopped during the exit tones and continued in the background (bg)
// goes on to its exit writes: the end of a session waits for no terminal.
// The terminal is the shell's then: the rest of the exit texts never lands
// on it, whether tostop is set or not.
class Background_During_The_Exit_Tones : public Job_Control_Shell,
                                         public testing::WithParamInterface<bool> {};

TEST_P(Background_During_The_Exit_Tones, the_job_ends_with_its_exit_writes) {
  const bool tostop = GetParam();
  Session shell(shell_launch());
  ASSERT_TRUE(prompts(shell));
  if (tostop) {
    shell.type("stty tostop\r");
  }
  ASSERT_TRUE(start_and_enable(shell));
  ASSERT_TRUE(begins_the_exit_sequence(shell));
  ASSERT_EQ(::kill(Job_Of(shell.pid()), SIGSTOP), 0);
  ASSERT_TRUE(job_stops(shell));
  EXPECT_TRUE(reports_status(shell, "bg; wait %1; ", "0"));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
  EXPECT_FALSE(Shows_Line_Starting(shell.screen(), std::string(e2e::Exit_Text_21)))
      << "the background job wrote on the shell's terminal" << (tostop ? " with tostop set" : "")
      << ":\n"
      << e2e::Draw(shell.screen());
}

INSTANTIATE_TEST_SUITE_P(Cases, Background_During_The_Exit_Tones, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& case_info) {
                           return case_info.param ? "with_tostop" : "without_tostop";
                         });

// Ctrl-Z once the exit sequence has begun is dropped: the job goes on to its
// exit writes and ends by itself, the first time and after a stop and fg
// alike (each stop must leave the program's own Ctrl-Z handling in place).
class Ctrl_Z_During_The_Exit_Tones : public Job_Control_Shell,
                                     public testing::WithParamInterface<int> {};

TEST_P(Ctrl_Z_During_The_Exit_Tones, is_dropped_and_the_job_ends_by_itself) {
  Session shell(shell_launch());
  ASSERT_TRUE(prompts(shell));
  ASSERT_TRUE(start_and_enable(shell));
  for (int stop = 0; stop < GetParam(); ++stop) {
    shell.type("\x1a");
    ASSERT_TRUE(job_stops(shell));
    ASSERT_TRUE(prompts(shell));
    shell.type("fg\r");
    ASSERT_TRUE(shell.shows(On_And_Enabled_Screen()));
  }
  ASSERT_TRUE(begins_the_exit_sequence(shell));
  shell.type("\x1a");
  ASSERT_TRUE(prompts(shell));
  EXPECT_TRUE(reports_status(shell, "", "0"));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

INSTANTIATE_TEST_SUITE_P(Stops_Before, Ctrl_Z_During_The_Exit_Tones, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& case_info) {
                           return std::to_string(case_info.param) + "_stops_before";
                         });

// A job that job control holds when `kill %1` comes: stopped with Ctrl-Z
// after "17", or started with "&", which the kernel stops as soon as it
// reads the terminal. The terminal is the shell's then: the job makes its
// exit writes and ends with the status of the signal, draws nothing on the
// shell's screen (cleared before the kill, so that whatever the program
// wrote would show), whether tostop is set or not, and leaves what the
// operator typed meanwhile to the shell.
struct Held_Job_Case {
  const char* name;
  bool in_the_background;  // started with "&"; otherwise Ctrl-Z after "17"
  bool tostop;
  Accesses accesses;
};

void PrintTo(const Held_Job_Case& held, std::ostream* out) {
  *out << held.name;
}

class Held_Jobs : public Job_Control_Shell, public testing::WithParamInterface<Held_Job_Case> {};

TEST_P(Held_Jobs, kill_from_the_shell_ends_the_job_through_the_exit_sequence) {
  const Held_Job_Case& held = GetParam();
  Session shell(shell_launch());
  ASSERT_TRUE(prompts(shell));
  if (held.tostop) {
    shell.type("stty tostop\r");
  }
  if (held.in_the_background) {
    shell.type(program_command() + " &\r");
  } else {
    ASSERT_TRUE(enable_then_suspend(shell));
  }
  ASSERT_TRUE(job_stops(shell));
  // bash marks the job running again only once it hears of the continue;
  // a wait before that would find it still stopped. A line typed for the
  // shell while the job ends is the shell's: the job must not discard it.
  shell.type(
      "printf '\\e[H\\e[2Jkilling the job\\n'; kill %1; "
      "while [[ $(jobs %1) == *Stopped* ]]; do sleep 0.05; done; wait %1; "
      "s=$?; read -r typed; echo \"ended $s, $typed.\"\r");
  ASSERT_TRUE(shell.reaches(
      [](const Screen& screen) { return screen.rows[0] == "killing the job"; }, "the kill begun"));
  shell.type("typed ahead\r");
  EXPECT_TRUE(shell.reaches(
      [](const Screen& screen) { return Shows_Line_Starting(screen, "ended 143, typed ahead."); },
      "the job's exit status and the line typed meanwhile"));
  EXPECT_TRUE(prompts(shell));
  EXPECT_FALSE(Shows_A_Program_Text(shell.screen())) << e2e::Draw(shell.screen());
  EXPECT_EQ(accesses(), held.accesses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Held_Jobs,
    testing::Values(
        Held_Job_Case{"stopped_with_ctrl_z", false, false, On_Enable_Then_Exit},
        Held_Job_Case{"stopped_with_ctrl_z_and_tostop", false, true, On_Enable_Then_Exit},
        Held_Job_Case{"started_in_the_background", true, false, e2e::Start_Then_Exit},
        Held_Job_Case{"started_in_the_background_with_tostop", true, true, e2e::Start_Then_Exit}),
    [](const testing::TestParamInfo<Held_Job_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// `kill %1` alone at bash's prompt ends a job stopped with Ctrl-Z while
// readline has the terminal in its own modes (no canonical input, no
// echo): the job, in the background, leaves them alone, so the shell's
// line editing still works afterwards.
TEST_F(Job_Control_Shell, kill_at_the_prompt_leaves_readline_s_modes) {
  Session shell(shell_launch());
  ASSERT_TRUE(prompts(shell));
  ASSERT_TRUE(enable_then_suspend(shell));
  ASSERT_TRUE(job_stops(shell));
  ASSERT_TRUE(prompts(shell));
  const pid_t job = Job_Of(shell.pid());
  shell.type("kill %1\r");
  const Clock::time_point deadline = Clock::now() + seconds(30);
  while (e2e::Process_State(job) != '?' && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(e2e::Process_State(job), '?') << "the job never ended";
  ASSERT_TRUE(shell.settled());
  EXPECT_EQ(shell.modes().c_lflag & (ICANON | ECHO), 0U)
      << "the job wrote the modes it found over readline's";
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
  // The shell's line editing works: a command typed there runs.
  shell.type("echo typed at readline\r");
  EXPECT_TRUE(shell.reaches(
      [](const Screen& screen) { return Shows_Line_Starting(screen, "typed at readline"); },
      "the command's output"));
}

// A job in the background that never reads the terminal (its input is a
// file) runs its whole session there: the exit writes made, status 0, and
// nothing drawn on the shell's screen, whether tostop is set or not.
TEST_F(Job_Control_Shell, a_job_in_the_background_draws_nothing) {
  for (const bool tostop : {false, true}) {
    SCOPED_TRACE(tostop ? "tostop" : "-tostop");
    Session shell(shell_launch());
    ASSERT_TRUE(prompts(shell));
    shell.type(std::string("stty ") + (tostop ? "" : "-") + "tostop; printf '\\e[H\\e[2J'\r");
    EXPECT_TRUE(
        reports_status(shell, (program_command() + " </dev/null & wait %1; ").c_str(), "0"));
    EXPECT_TRUE(prompts(shell));
    EXPECT_FALSE(Shows_A_Program_Text(shell.screen())) << e2e::Draw(shell.screen());
    EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
  }
}

// Ctrl-Z puts the cursor below the menu first, as the end of a session
// does: the shell's lines scroll the menu up from below, and none lands
// among its messages.
TEST_F(Job_Control_Shell, after_ctrl_z_the_shell_s_lines_come_below_the_menu) {
  Session shell(shell_launch());
  ASSERT_TRUE(prompts(shell));
  shell.type(program_command() + "\r");
  ASSERT_TRUE(shell.shows(Start_Screen()));
  shell.type("174\r");
  const Screen read = e2e::With(On_And_Enabled_Screen(), {{24, "The Port input data is 165"}});
  ASSERT_TRUE(shell.shows(read));
  shell.type("\x1a");
  ASSERT_TRUE(job_stops(shell));
  ASSERT_TRUE(prompts(shell));
  shell.type("echo a; echo b; echo c\r");
  // The menu as it stood (no ^Z at the prompt: the kernel echoes nothing
  // while the menu runs), scrolled up, then only the shell's lines: its
  // report of the stop (wrapped where the command is long), the command
  // and its output.
  const Screen stopped = read;
  EXPECT_TRUE(shell.reaches(
      [&stopped](const Screen& screen) {
        std::size_t report = 0;
        while (report < screen.rows.size() && !screen.rows[report].starts_with("[1]+  Stopped")) {
          ++report;
        }
        if (report == screen.rows.size()) {
          return false;
        }
        const std::size_t scrolled = screen.rows.size() - report;
        for (std::size_t row = 0; row < report; ++row) {
          if (screen.rows[row] != stopped.rows[row + scrolled]) {
            return false;
          }
        }
        const auto last = [&screen](std::size_t back) { return screen.rows[e2e::Rows - back]; };
        return last(5) == std::string(Prompt) + " echo a; echo b; echo c" && last(4) == "a" &&
               last(3) == "b" && last(2) == "c" && last(1) == Prompt;
      },
      "the menu scrolled up above the shell's lines"));
  shell.type("fg\r");
  ASSERT_TRUE(shell.shows(read));
  shell.type("9\r");
  EXPECT_TRUE(prompts(shell));
}

// A job started in the background leaves the terminal's modes alone, even
// with SIGTTOU ignored, where the kernel would let it set them: the
// shell's modes (here echo off, set by stty) stay as they are while the job
// waits there, stopped at its first read; ended from the shell, it still
// makes its exit writes.
TEST_F(Job_Control_Shell, a_job_in_the_background_never_sets_the_terminal_s_modes) {
  Session shell(shell_launch());
  ASSERT_TRUE(prompts(shell));
  shell.type("stty -echo; bash -c 'trap \"\" TTOU; exec " + program_command() + "' & sleep 120\r");
  ASSERT_TRUE(job_stops(shell));
  EXPECT_EQ(shell.modes().c_lflag & ECHO, 0U) << "the job set the modes from the background";
  shell.type("\x03");
  ASSERT_TRUE(prompts(shell));
  EXPECT_TRUE(reports_status(shell,
                             "stty echo; kill %1; "
                             "while [[ $(jobs %1) == *Stopped* ]]; do sleep 0.05; done; wait %1; ",
                             "143"));
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

// A window resized while the job is stopped under a shell: the shell, in
// the foreground then, gets the window change, the job does not. Brought
// back with fg, the job looks at the window all the same: the notice in a
// window that has become too small, the menu in one large enough again.
struct Resized_Case {
  const char* name;
  bool ctrl_z;  // otherwise SIGSTOP from outside, as `kill -STOP`
  int rows_at_start;
  int rows_while_stopped;
};

void PrintTo(const Resized_Case& resized, std::ostream* out) {
  *out << resized.name;
}

class Resized_While_Stopped : public Job_Control_Shell,
                              public testing::WithParamInterface<Resized_Case> {};

TEST_P(Resized_While_Stopped, fg_draws_for_the_window_as_it_is) {
  const Resized_Case& resized = GetParam();
  Launch launch = shell_launch();
  launch.rows = resized.rows_at_start;
  Session shell(launch);
  ASSERT_TRUE(prompts(shell));
  shell.type(program_command() + "\r");
  const auto shows_the_notice = [](const Screen& screen) {
    return screen.rows[0] == "The menu needs a window of 80 x 25.";
  };
  if (resized.rows_at_start < e2e::Rows) {
    ASSERT_TRUE(shell.reaches(shows_the_notice, "the size notice"));
  } else {
    ASSERT_TRUE(shell.shows(Start_Screen()));
  }
  if (resized.ctrl_z) {
    shell.type("\x1a");
  } else {
    ASSERT_EQ(::kill(Job_Of(shell.pid()), SIGSTOP), 0);
  }
  ASSERT_TRUE(job_stops(shell));
  ASSERT_TRUE(prompts(shell));
  shell.resize(e2e::Columns, resized.rows_while_stopped);
  shell.type("fg\r");
  if (resized.rows_while_stopped < e2e::Rows) {
    // Both lines waited for: the screen may be read between the two.
    ASSERT_TRUE(shell.reaches(
        [&](const Screen& screen) {
          return shows_the_notice(screen) &&
                 screen.rows[1] == "This one is 80 x 24: make it larger,";
        },
        "the size notice for the window of 80 x 24"));
    shell.type("\x04");
  } else {
    ASSERT_TRUE(shell.shows(Start_Screen()));
    shell.type("9\r");
  }
  // What is typed before the program has ended is its own to discard.
  ASSERT_TRUE(prompts(shell));
  EXPECT_TRUE(reports_status(shell, "", "0"));
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resized_While_Stopped,
                         testing::Values(Resized_Case{"shrunk_after_ctrl_z", true, 25, 24},
                                         Resized_Case{"grown_after_sigstop", false, 24, 25}),
                         [](const testing::TestParamInfo<Resized_Case>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
