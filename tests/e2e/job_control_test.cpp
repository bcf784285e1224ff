// The bench program as a job of a real interactive bash on the terminal,
// where job control really stops and continues it: Ctrl-Z and fg, and a
// job ended from the shell with `kill %1` while it is stopped or in the
// background (bash sends SIGTERM, then SIGCONT to a stopped job). Whatever
// the shell does, the exit sequence's register writes go out and the job
// ends with the status of its signal; no job-control stop may hold it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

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
// sets the terminal's modes. The terminal is the shell's then: the job
// makes its exit writes and ends with the status of the signal, and draws
// nothing on the shell's screen (cleared before the kill, so that whatever
// the program wrote would show), whether tostop is set or not.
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
  // a wait before that would find it still stopped.
  EXPECT_TRUE(reports_status(shell,
                             "printf '\\e[H\\e[2J'; kill %1; "
                             "while [[ $(jobs %1) == *Stopped* ]]; do sleep 0.05; done; wait %1; ",
                             "143"));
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

}  // namespace
