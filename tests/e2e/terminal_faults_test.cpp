// Every way a session can end at the terminal must leave the bench safe:
// the exit sequence's register writes happen (supply disabled, then data
// lines low, as the last two writes) and the exit status tells how it ended.
// It must also end promptly: within the exit sequence's three seconds of
// tones, plus a margin for starting and stopping the program.
// The bench is watched through lptmenu-sim-recorded's register record.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "expected_screens.h"
#include "pty_session.h"
#include "recorded_fixture.h"

namespace {

using e2e::Accesses;
using e2e::Clock;
using e2e::Ended_Promptly;
using e2e::Launch;
using e2e::On_Enable_Then_Exit;
using e2e::Screen;
using e2e::Session;
using e2e::Stream;
using Recorded_Bench = e2e::Recorded_Fixture;

bool Exit_Sequence_Started(const Screen& screen) {
  return screen.rows[16] == e2e::Exit_Text_17;
}

// What ends the menu, and what may arrive while the exit sequence pauses
// between its tones (a second end request cuts the pauses short; the
// register writes still happen).
struct Stop_Case {
  const char* name;
  int first_signal;    // 0: the operator types "9"
  int second_signal;   // 0: none
  const char* ending;  // nullptr: "exit" 128 + first_signal
};

void PrintTo(const Stop_Case& stop, std::ostream* out) {
  *out << stop.name;
}

class End_Requests : public e2e::Recorded_Fixture, public testing::WithParamInterface<Stop_Case> {};

TEST_P(End_Requests, run_the_exit_sequence_and_report_the_first_signal) {
  const Stop_Case& stop = GetParam();
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));

  const Clock::time_point asked = Clock::now();
  if (stop.first_signal == 0) {
    session.type("9\r");
  } else {
    session.send_signal(stop.first_signal);
  }
  ASSERT_TRUE(session.reaches(Exit_Sequence_Started, "the first exit text"));
  const Clock::time_point signalled = Clock::now();
  if (stop.second_signal != 0) {
    session.send_signal(stop.second_signal);
  }
  const Screen& exit_screen = e2e::Exit_After_On_And_Enable();
  ASSERT_TRUE(session.shows(
      stop.first_signal == 0
          ? e2e::With(exit_screen, {{13, e2e::Nine_Echoed}}, exit_screen.column, exit_screen.row)
          : exit_screen));
  EXPECT_EQ(session.ending(), stop.ending != nullptr
                                  ? std::string(stop.ending)
                                  : "exit " + std::to_string(128 + stop.first_signal))
      << session.diagnostics();
  EXPECT_TRUE(Ended_Promptly(asked, "the request"));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
  // The tones last 3 s from the first exit text; a signal during them ends
  // the remaining pauses, so the program is gone well before that.
  if (stop.second_signal != 0) {
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(2))
        << "the signal during the tones did not cut them short";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, End_Requests,
    testing::Values(Stop_Case{"sigterm_at_the_prompt", SIGTERM, 0, "exit 143"},
                    Stop_Case{"sigint_at_the_prompt", SIGINT, 0, "exit 130"},
                    Stop_Case{"sighup_at_the_prompt", SIGHUP, 0, "exit 129"},
                    Stop_Case{"sigterm_at_the_prompt_and_again", SIGTERM, SIGTERM, "exit 143"},
                    Stop_Case{"sigint_at_the_prompt_and_again", SIGINT, SIGINT, "exit 130"},
                    Stop_Case{"sigterm_at_the_prompt_then_sigint", SIGTERM, SIGINT, "exit 143"},
                    Stop_Case{"nine_then_sigterm_in_the_exit", 0, SIGTERM, "exit 143"},
                    Stop_Case{"nine_then_sigint_in_the_exit", 0, SIGINT, "exit 130"}),
    [](const testing::TestParamInfo<Stop_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// Every signal whose default would end the program and that it can catch
// asks it to stop, as SIGTERM does.
INSTANTIATE_TEST_SUITE_P(
    Signals, End_Requests,
    testing::Values(
        Stop_Case{"sigquit", SIGQUIT, 0, nullptr}, Stop_Case{"sigusr1", SIGUSR1, 0, nullptr},
        Stop_Case{"sigusr2", SIGUSR2, 0, nullptr}, Stop_Case{"sigalrm", SIGALRM, 0, nullptr},
        Stop_Case{"sigvtalrm", SIGVTALRM, 0, nullptr}, Stop_Case{"sigprof", SIGPROF, 0, nullptr},
        Stop_Case{"sigxcpu", SIGXCPU, 0, nullptr}, Stop_Case{"sigpwr", SIGPWR, 0, nullptr},
        Stop_Case{"sigio", SIGIO, 0, nullptr}, Stop_Case{"sigstkflt", SIGSTKFLT, 0, nullptr},
        Stop_Case{"first_real_time_signal", SIGRTMIN, 0, nullptr},
        Stop_Case{"last_real_time_signal", e2e::Last_Real_Time_Signal(), 0, nullptr},
        Stop_Case{"sigusr1_then_sigquit", SIGUSR1, SIGQUIT, "exit 138"}),
    [](const testing::TestParamInfo<Stop_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// An end request that arrives while a long line of selections is buffered
// is acted on before the next one: 3000 "4"s typed ahead, then "1". The
// screen is not read meanwhile, so the program is held on its output with
// "4"s left; the "1" must never power the port up.
TEST_F(Recorded_Bench, a_stop_request_during_buffered_input_comes_before_the_next_selection) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(e2e::Start_Screen()));
  session.type(std::string(3000, '4') + "1\r");
  // Ten transfers of 26 accesses show that the line is being worked through.
  const std::size_t under_way = e2e::Start_Up_Writes.size() + std::size_t{10} * 26;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (accesses().size() < under_way && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  session.send_signal(SIGTERM);
  EXPECT_EQ(session.ending(), "exit 143") << session.diagnostics();
  const Accesses all = accesses();
  EXPECT_EQ(std::count(all.begin(), all.end(), "data FF"), 0) << "the trailing \"1\" ran";
  ASSERT_GE(all.size(), e2e::Exit_Writes.size());
  EXPECT_EQ(Accesses(all.end() - 2, all.end()), e2e::Exit_Writes);
}

// The exit sequence's texts and tones: the first text is on the screen
// while the tones still sound, and a window resized meanwhile neither cuts
// the tones short nor counts as a request to stop.
TEST_F(Recorded_Bench, the_exit_texts_show_at_once_and_a_resize_leaves_the_tones_whole) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("9\r");
  ASSERT_TRUE(session.reaches(Exit_Sequence_Started, "the first exit text"));
  const Clock::time_point first_text = Clock::now();
  EXPECT_TRUE(session.running()) << "the first exit text came only at the end";
  ASSERT_TRUE(
      session.reaches([](const Screen& screen) { return screen.rows[20] == e2e::Exit_Text_21; },
                      "the last exit text"));
  EXPECT_TRUE(session.running()) << "the last exit text came only after the tones";
  session.resize(100, 30);
  session.resize(e2e::Columns, e2e::Rows);
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  // The three tones last 3 s from the first exit text; cut short, they would
  // end at once after the resize.
  EXPECT_GE(Clock::now() - first_text, std::chrono::milliseconds(2900))
      << "the tones were cut short";
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// Ctrl-C from the keyboard: the line discipline signals the program and
// echoes "^C", wherever the cursor happens to be then, so only the exit
// texts' rows are compared.
TEST_F(Recorded_Bench, ctrl_c_at_the_prompt_runs_the_exit_sequence) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("\x03");
  EXPECT_TRUE(session.reaches(
      [](const Screen& screen) {
        return screen.rows[18] == e2e::Exit_Text_19 && screen.rows[20] == e2e::Exit_Text_21;
      },
      "the last exit text"));
  EXPECT_EQ(session.ending(), "exit 130") << session.diagnostics();
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

TEST_F(Recorded_Bench, terminal_hang_up_at_the_prompt_runs_the_exit_sequence) {
  Session session(recorded());
  ASSERT_TRUE(power_on_and_enable(session));
  session.hang_up();
  EXPECT_EQ(session.ending(), "exit 129") << session.diagnostics();
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

TEST_F(Recorded_Bench, input_file_without_nine_ends_on_the_exit_screen) {
  Session session(recorded(Stream::File, "1\n7\n"));
  EXPECT_TRUE(session.shows(e2e::Exit_After_On_And_Enable()));
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// A port that fails mid-transfer: the program says so, tries once more to
// leave the board safe (supply disabled, then data lines low) and exits 1.
struct Failing_Port_Case {
  const char* name;
  const char* failing;              // the recorded bench's argument
  std::vector<std::string> report;  // rows on the screen, one below the other
  Accesses accesses;
};

void PrintTo(const Failing_Port_Case& row, std::ostream* out) {
  *out << row.name;
}

class Failing_Port : public Recorded_Bench,
                     public testing::WithParamInterface<Failing_Port_Case> {};

TEST_P(Failing_Port, ends_the_session_saying_what_failed) {
  const Failing_Port_Case& test = GetParam();
  Launch launch = recorded();
  launch.arguments.emplace_back(test.failing);
  Session session(launch);
  ASSERT_TRUE(power_on_and_enable(session));
  session.type("4\r");
  EXPECT_TRUE(session.reaches(
      [&test](const Screen& screen) {
        return std::search(screen.rows.begin(), screen.rows.end(), test.report.begin(),
                           test.report.end()) != screen.rows.end();
      },
      "the failure report"));
  EXPECT_EQ(session.ending(), "exit 1") << session.diagnostics();
  EXPECT_EQ(accesses(), test.accesses);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, Failing_Port,
    testing::Values(
        // The 7th access, the third write of the read frame, fails; the
        // retry of the safe state goes through.
        Failing_Port_Case{"once",
                          "7",
                          {"lptmenu: access 7 at 378 failed on the test bench"},
                          e2e::On_Enable_Failing_Read_Then_Exit},
        // The port stays gone: the retry fails too, and the operator is
        // told that the board may still be powered.
        Failing_Port_Case{
            "for_good",
            "7+",
            {"lptmenu: access 7 at 378 failed on the test bench",
             "  the safe state could not be made either:",
             "  access 8 at 37A failed on the test bench",
             "  The board may still be powered: switch it off by hand."},
            e2e::Join({e2e::Start_Up_Writes, {"data FF", "control 00", "data FE", "data FC"}})}),
    [](const testing::TestParamInfo<Failing_Port_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// An access that fails during the exit tones: the tone stops before the
// safe state is tried again, not once the report is written (which a held
// standard error could put off for ever).
TEST_F(Recorded_Bench, a_failed_access_during_the_tones_silences_the_speaker_first) {
  Launch launch = recorded();
  launch.arguments.emplace_back("4");  // the exit sequence's data write, during the first tone
  Session session(launch);
  ASSERT_TRUE(session.shows(e2e::Start_Screen()));
  session.type("9\r");
  EXPECT_EQ(session.ending(), "exit 1") << session.diagnostics();
  EXPECT_EQ(events(), (std::vector<std::string>{"data 00", "control 02", "control 02", "tone 700",
                                                "silence", "control 02", "data 00"}));
}

// Output that is not a terminal gets the texts alone, so a log reads plainly.
TEST_F(Recorded_Bench, output_to_a_file_is_plain_text) {
  Session session(recorded(Stream::File, "17\n", Stream::File));
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(session.output_text(),
            "---> Enter a menu number <---\n"
            "---> Power UP Port Power = 1 \n"
            "---> Power DOWN Port Power = 0 \n"
            "  \n"
            "---> ENABLE the +2.0V Power Supply (MAX1733) = 7 \n"
            "---> DISABLE the +2.0V Power Supply (MAX1733) = 8 \n"
            "  \n"
            "---> READ Data from the Port = 4 \n"
            " ---> Optional *** WRITE Data to the Port = 5 \n"
            "  \n"
            "---> Exit the Program = 9 \n"
            "  \n"
            "---> Enter Your Selection: \n"
            " \n"
            "Turning ON LPT Port Power \n"
            "LPT Port Power = ON \n"
            " \n"
            "Enabling 2V Power Supply \n"
            "MAX1733 2V Power Supply = Enabled \n"
            " \n"
            "Disabling the MAX1733 Power Supply \n"
            " \n"
            "Powering down the port before exiting program \n"
            " \n"
            "Port Status = Powered Down \n");
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// A closed output pipe fails every screen write; none of them may stop a
// register write or the exit sequence.
struct Closed_Output_Case {
  const char* name;
  Stream input;
  const char* input_text;  // for a file
  const char* typed;       // at the terminal
  Accesses accesses;
};

void PrintTo(const Closed_Output_Case& run, std::ostream* out) {
  *out << run.name;
}

class Closed_Output : public e2e::Recorded_Fixture,
                      public testing::WithParamInterface<Closed_Output_Case> {};

TEST_P(Closed_Output, still_drives_the_bench_to_its_safe_state) {
  const Closed_Output_Case& run = GetParam();
  Session session(recorded(run.input, run.input_text, Stream::Closed_Pipe));
  if (run.input == Stream::Terminal) {
    session.type(run.typed);
  }
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
  EXPECT_EQ(accesses(), run.accesses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Closed_Output,
    testing::Values(Closed_Output_Case{"input_file_ending_with_nine", Stream::File, "17\n9\n", "",
                                       On_Enable_Then_Exit},
                    Closed_Output_Case{"input_file_without_nine", Stream::File, "1\n7\n", "",
                                       On_Enable_Then_Exit},
                    Closed_Output_Case{"empty_input_file", Stream::File, "", "",
                                       e2e::Start_Then_Exit},
                    Closed_Output_Case{"operator_typing_at_the_terminal", Stream::Terminal, "",
                                       "17\r9\r", On_Enable_Then_Exit}),
    [](const testing::TestParamInfo<Closed_Output_Case>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
