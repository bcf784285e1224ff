// The ways out of a session that its surroundings choose: endless input,
// output nobody takes, standard streams closed at start, a file-size limit,
// and a crash. Each must leave the bench safe (supply disabled, then data
// lines low, as the last two register writes) and end promptly: within the
// exit sequence's three seconds of tones, plus a margin for starting and
// stopping the program. The bench is watched through lptmenu-sim-recorded's
// register record.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
using e2e::Exit_Writes;
using e2e::Launch;
using e2e::On_Enable_Then_Exit;
using e2e::Screen;
using e2e::Session;
using e2e::Start_Then_Exit;
using e2e::Stream;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool Supply_On_Shown(const Screen& screen) {
  return screen.rows[21] == e2e::Supply_On_22;
}

class Ways_Out_Fixture : public e2e::Recorded_Fixture {
 public:
  // For the cases' steps, which hold the fixture.
  using Recorded_Fixture::reaches_accesses;

  Accesses last_accesses(std::size_t count) const {
    const Accesses all = accesses();
    return Accesses(all.end() - static_cast<long>(std::min(count, all.size())), all.end());
  }
};

// Far more selections than a session gets through in the time a test takes.
const char* Many_Selections() {
  static const std::string text = [] {
    std::string many;
    for (int i = 0; i < 200000; ++i) {
      many += "17\n";
    }
    return many;
  }();
  return text.c_str();
}

// An end request that arrives while the surroundings hold the program.
struct Held_Case {
  const char* name;
  Stream input;
  const char* input_text;
  Stream output;
  // Brings the session to where it is held; returns false on failure.
  std::function<testing::AssertionResult(Session&, const Ways_Out_Fixture&)> hold;
  Accesses ending;  // the whole record, or its end when tail_only
  bool tail_only;
};

void PrintTo(const Held_Case& held, std::ostream* out) {
  *out << held.name;
}

class Held_By_Surroundings : public Ways_Out_Fixture,
                             public testing::WithParamInterface<Held_Case> {};

// SIGTERM, then SIGHUP once the exit sequence is under way: the program
// acts on the first at once, whatever holds it, and reports it.
TEST_P(Held_By_Surroundings, an_end_request_still_ends_the_session_safely_and_promptly) {
  const Held_Case& held = GetParam();
  Session session(recorded(held.input, held.input_text, held.output));
  ASSERT_TRUE(held.hold(session, *this));

  const auto supply_disabled = [this] {
    const Accesses all = accesses();
    return std::count(all.begin(), all.end(), "control 02");
  };
  const auto disabled_before = supply_disabled();
  const Clock::time_point asked = Clock::now();
  session.send_signal(SIGTERM);
  // The exit sequence's first write, supply disabled, shows it is under way.
  const Clock::time_point deadline = Clock::now() + e2e::Exit_Bound();
  while (supply_disabled() == disabled_before && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  session.send_signal(SIGHUP);
  EXPECT_EQ(session.ending(), "exit 143") << session.diagnostics();
  EXPECT_TRUE(Ended_Promptly(asked, "SIGTERM"));
  EXPECT_EQ(held.tail_only ? last_accesses(held.ending.size()) : accesses(), held.ending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Held_By_Surroundings,
    testing::Values(
        // As `yes 17 | lptmenu-sim`: a selection is always there to read.
        Held_Case{"endless_input", Stream::Endless, "17\n", Stream::Terminal,
                  [](Session& session, const Ways_Out_Fixture&) {
                    return session.reaches(Supply_On_Shown, "the supply enabled");
                  },
                  Exit_Writes, true},
        // An input file: its selections are always there to read too.
        Held_Case{"input_file_of_selections", Stream::File, Many_Selections(), Stream::Terminal,
                  [](Session& session, const Ways_Out_Fixture&) {
                    return session.reaches(Supply_On_Shown, "the supply enabled");
                  },
                  Exit_Writes, true},
        // Standard output a pipe nobody reads: the first screen write after
        // the start-up writes blocks.
        Held_Case{
            "output_pipe_nobody_reads", Stream::Terminal, "", Stream::Full_Pipe,
            [](Session&, const Ways_Out_Fixture& fixture) { return fixture.reaches_accesses(2); },
            Start_Then_Exit, false},
        // Output stopped with Ctrl-S, then "1": its message cannot be shown.
        Held_Case{"terminal_output_stopped", Stream::Terminal, "", Stream::Terminal,
                  [](Session& session, const Ways_Out_Fixture&) {
                    session.type("17\r");
                    testing::AssertionResult shown =
                        session.reaches(Supply_On_Shown, "the supply enabled");
                    session.type(
                        "\x13"
                        "1\r");
                    return shown;
                  },
                  Exit_Writes, true}),
    [](const testing::TestParamInfo<Held_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// Surroundings that end the session without a signal.
struct Start_Case {
  const char* name;
  Stream input;
  const char* input_text;
  Stream output;
  Stream error;
  long file_size_limit;
  const char* failing_access;  // "": none
  const char* ending;
  Accesses accesses;
};

void PrintTo(const Start_Case& start, std::ostream* out) {
  *out << start.name;
}

class Started_Without : public Ways_Out_Fixture, public testing::WithParamInterface<Start_Case> {};

TEST_P(Started_Without, the_session_still_ends_safely) {
  const Start_Case& start = GetParam();
  Launch launch = recorded(start.input, start.input_text, start.output);
  launch.error = start.error;
  launch.file_size_limit = start.file_size_limit;
  if (*start.failing_access != '\0') {
    launch.arguments.emplace_back(start.failing_access);
  }
  const Clock::time_point started = Clock::now();
  Session session(launch);
  EXPECT_EQ(session.ending(), start.ending) << session.diagnostics();
  EXPECT_TRUE(Ended_Promptly(started, "the start"));
  EXPECT_EQ(accesses(), start.accesses);
}

// A closed standard stream is taken by /dev/null before anything else is
// opened; otherwise the register record would land on it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Started_Without,
    testing::Values(
        // Closed input reads as end of input.
        Start_Case{"standard_input", Stream::Closed, "", Stream::Terminal, Stream::Terminal, 0, "",
                   "exit 0", Start_Then_Exit},
        // The screen would go into the register record.
        Start_Case{"standard_output", Stream::File, "1\n7\n", Stream::Closed, Stream::Terminal, 0,
                   "", "exit 0", On_Enable_Then_Exit},
        // The failure message would go into the register record.
        Start_Case{"standard_error_then_a_failing_access", Stream::File, "17\n4\n", Stream::File,
                   Stream::Closed, 0, "7", "exit 1", e2e::On_Enable_Failing_Read_Then_Exit},
        // As `ulimit -f`: the output file is full before the exit texts;
        // their writes fail and are dropped instead of killing the program.
        Start_Case{"room_in_the_output_file", Stream::File, "1\n7\n", Stream::File,
                   Stream::Terminal, 470, "", "exit 0", On_Enable_Then_Exit}),
    [](const testing::TestParamInfo<Start_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// Standard error a full pipe that nobody reads: the report of a failed
// register access cannot be written. An end request ends that wait, and
// the exit status stays the failure's.
TEST_F(Ways_Out_Fixture, a_stop_request_ends_the_wait_on_a_full_standard_error) {
  Launch launch = recorded(Stream::File, "17\n4\n", Stream::File);
  launch.error = Stream::Full_Pipe;
  launch.arguments.emplace_back("7");
  Session session(launch);
  // The safe state comes before the report.
  ASSERT_TRUE(reaches_accesses(e2e::On_Enable_Failing_Read_Then_Exit.size()));
  EXPECT_TRUE(session.running());
  const Clock::time_point sent = Clock::now();
  session.send_signal(SIGTERM);
  EXPECT_EQ(session.ending(), "exit 1") << session.diagnostics();
  EXPECT_TRUE(Ended_Promptly(sent, "SIGTERM"));
  EXPECT_EQ(accesses(), e2e::On_Enable_Failing_Read_Then_Exit);
}

// Started with every signal blocked, as a launcher that blocks them around
// its fork may leave them: the program opens the ones it handles, so a stop
// request still runs the exit sequence and a crash still makes its last gasp.
struct Blocked_Case {
  const char* name;
  int signal_number;
  bool crash;
};

void PrintTo(const Blocked_Case& blocked, std::ostream* out) {
  *out << blocked.name;
}

class Started_Blocked : public Ways_Out_Fixture,
                        public testing::WithParamInterface<Blocked_Case> {};

TEST_P(Started_Blocked, a_signal_the_program_handles_still_ends_the_session_safely) {
  const Blocked_Case& blocked = GetParam();
  Launch launch = recorded();
  launch.signals_blocked = true;
  Session session(launch);
  ASSERT_TRUE(session.shows(e2e::Start_Screen()));
  const Clock::time_point sent = Clock::now();
  session.send_signal(blocked.signal_number);
  EXPECT_EQ(session.ending(), blocked.crash
                                  ? "killed by signal " + std::to_string(blocked.signal_number)
                                  : "exit " + std::to_string(128 + blocked.signal_number))
      << session.diagnostics();
  EXPECT_TRUE(Ended_Promptly(sent, "the signal"));
  EXPECT_EQ(accesses(), e2e::Start_Then_Exit);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Started_Blocked,
    testing::Values(Blocked_Case{"sigint", SIGINT, false}, Blocked_Case{"sigterm", SIGTERM, false},
                    Blocked_Case{"first_real_time_signal", SIGRTMIN, false},
                    Blocked_Case{"last_real_time_signal", e2e::Last_Real_Time_Signal(), false},
                    Blocked_Case{"sigabrt", SIGABRT, true}),
    [](const testing::TestParamInfo<Blocked_Case>& case_info) {
      return std::string(case_info.param.name);
    });

// A crash leaves no normal way out: the last-gasp handler makes the two
// safe-state writes and the program dies of the signal.
class Crashes : public Ways_Out_Fixture, public testing::WithParamInterface<int> {};

TEST_P(Crashes, make_the_safe_state_writes_and_die_of_the_signal) {
  const int signal_number = GetParam();
  // Valgrind takes these as faults of the program's own and can lose one
  // that kill() sends while the program waits in a system call (SIGTRAP and
  // SIGFPE only now and then, so they are left out too).
  const bool lost_by_valgrind = signal_number == SIGSEGV || signal_number == SIGBUS ||
                                signal_number == SIGILL || signal_number == SIGTRAP ||
                                signal_number == SIGFPE;
  if (e2e::Under_Valgrind() && lost_by_valgrind) {
    GTEST_SKIP() << "valgrind loses a processor-fault signal sent by kill() to a program "
                    "waiting in a system call";
  }
  // A sanitizer's own handler for a fault runs after the last gasp: it
  // reports the signal and exits 1.
  const bool reported_by_sanitizer =
      LPTMENU_E2E_SANITIZED != 0 &&
      (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE);
  const std::string ending =
      reported_by_sanitizer ? "exit 1" : "killed by signal " + std::to_string(signal_number);
  Session session(recorded());
  ASSERT_TRUE(session.shows(e2e::Start_Screen()));
  session.type("17\r");
  // The message comes before the register write; the signal must not.
  ASSERT_TRUE(reaches_accesses(On_Enable_Then_Exit.size() - Exit_Writes.size()));
  const Clock::time_point sent = Clock::now();
  session.send_signal(signal_number);
  EXPECT_EQ(session.ending(), ending) << session.diagnostics();
  EXPECT_TRUE(Ended_Promptly(sent, "the signal"));
  EXPECT_EQ(accesses(), On_Enable_Then_Exit);
}

// During the exit tones the menu's modes have echo off; a crash then still
// gives the terminal the modes the program found (echo on).
TEST_F(Ways_Out_Fixture, a_crash_during_the_tones_gives_the_found_modes_back) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(e2e::Start_Screen()));
  session.type("9\r");
  // Both exit writes made: the second and third tones are sounding.
  ASSERT_TRUE(reaches_accesses(e2e::Start_Then_Exit.size()));
  session.send_signal(SIGABRT);
  EXPECT_EQ(session.ending(), "killed by signal " + std::to_string(SIGABRT))
      << session.diagnostics();
  EXPECT_NE(session.modes().c_lflag & ECHO, 0U);
  // The last gasp's safe state after the exit sequence's.
  EXPECT_EQ(accesses(), e2e::Join({e2e::Start_Then_Exit, Exit_Writes}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Crashes,
                         testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS),
                         [](const testing::TestParamInfo<int>& case_info) {
                           return std::string(sigabbrev_np(case_info.param));
                         });

}  // namespace
