// The session's phase and what it does to job control: while the session
// runs, SIGTTOU and SIGTTIN keep their default (a background job is stopped
// as usual); from the instant it starts ending, by the exit sequence or a
// end request, both are ignored, so nothing can stop the way to the exit
// writes. The terminal's own signals move nothing. Each case runs in a
// child with the program's signal handling, which reports on a pipe.
#include "platform/session/session_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/session/handled_signals.h"
#include "support/child_report.h"

namespace {

// "stops" while job control may stop the process (both signals at their
// default), "held" once both are ignored, "mixed" otherwise.
std::string Job_Control() {
  struct sigaction output {};
  struct sigaction input {};
  sigaction(SIGTTOU, nullptr, &output);
  sigaction(SIGTTIN, nullptr, &input);
  if (output.sa_handler == SIG_DFL && input.sa_handler == SIG_DFL) {
    return "stops";
  }
  if (output.sa_handler == SIG_IGN && input.sa_handler == SIG_IGN) {
    return "held";
  }
  return "mixed";
}

std::string Phase() {
  switch (platform::session_phase()) {
    case platform::SessionPhase::Running:
      return "running";
    case platform::SessionPhase::Ending:
      return "ending";
    case platform::SessionPhase::Hurrying:
      return "hurrying";
  }
  return "?";
}

// A signal to the process itself, handled before this returns.
void Send(int signal_number) {
  ::kill(::getpid(), signal_number);
}

std::string State() {
  return Phase() + ", " + Job_Control();
}

// The state before and after step, in a child with the program's signal
// handling and the terminal's signals let in: "running, stops -> ending, held".
std::string Before_And_After(const std::function<void()>& step) {
  return testing_support::Report_From_Child([&step] {
    platform::install_signal_handling();
    platform::open_terminal_signals();
    std::string report = State();
    step();
    return report + " -> " + State();
  });
}

TEST(SessionPhase, JobControlIsHeldFromTheInstantTheSessionEnds) {
  struct Case {
    const char* name;
    std::function<void()> step;
    const char* expected;
  };
  const Case cases[] = {
      {"the exit sequence begins", [] { platform::enter_ending(); },
       "running, stops -> ending, held"},
      {"an end request", [] { Send(SIGTERM); }, "running, stops -> ending, held"},
      {"a real-time end request", [] { Send(SIGRTMIN + 1); }, "running, stops -> ending, held"},
      {"a second end request",
       [] {
         Send(SIGINT);
         Send(SIGHUP);
       },
       "running, stops -> hurrying, held"},
      {"an end request during the exit sequence",
       [] {
         platform::enter_ending();
         Send(SIGHUP);
       },
       "running, stops -> hurrying, held"},
      {"a window change", [] { Send(SIGWINCH); }, "running, stops -> running, stops"},
      {"Ctrl-Z", [] { Send(SIGTSTP); }, "running, stops -> running, stops"},
      {"a continue", [] { Send(SIGCONT); }, "running, stops -> running, stops"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Before_And_After(c.step), c.expected) << c.name;
  }
}

// A signal recorded before a wait begins wakes it all the same: the wait
// watches the wake-up pipe, not only the signal's arrival during it (which
// a signal handled just before the wait would miss). Each case runs in a
// child that records the signal and then waits with no limit and nothing
// else to wake it; the child must come back from that wait.
TEST(SessionWaits, ASignalRecordedBeforeTheWaitEndsItAtOnce) {
  struct Case {
    const char* name;
    int signal_number;
  };
  const Case cases[] = {
      {"a window change", SIGWINCH}, {"a continue", SIGCONT},
      {"Ctrl-Z", SIGTSTP},           {"Ctrl-C", SIGINT},
      {"an end request", SIGTERM},
  };
  for (const Case& c : cases) {
    const pid_t child = ::fork();
    if (child == 0) {
      platform::install_signal_handling();
      platform::open_terminal_signals();
      Send(c.signal_number);
      platform::wait_ready(-1, 0, nullptr);
      ::_exit(0);
    }
    // A generous limit for a wait that returns at once; past it the wait
    // is taken to have missed the signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << c.name << ": the wait was not woken";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
  }
}

// With no descriptor left (the open-file limit reached), the wake-up pipe
// is done without: a signal then wakes a wait only by interrupting it, and
// the port is refused for the same limit with its own message. Only
// another failure is the program's to refuse to start for. In a child, the
// limit low and every descriptor under it taken.
TEST(SessionWaits, NoWakeUpPipeAtTheFileLimitIsNoFailure) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit low{24, 24};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) {
      ::_exit(2);
    }
    while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    if (errno != EMFILE) {
      ::_exit(3);
    }
    ::_exit(platform::make_wake_pipe() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << (WEXITSTATUS(status) == 1 ? "the missing pipe was taken for a failure"
                                   : "the child could not reach the file limit");
}

}  // namespace
