// When a session tells its watcher "finished": only when the last values
// written to the data and control registers are the safe state's. A
// session runs in a child with the program's signal handling, two end
// requests already recorded (so that the exit sequence runs at once and
// sounds no tone), a watcher link the test reads, and a port that fails
// the writes a case names; a fault is put into the exit sequence by a
// speaker that writes a register where the sequence silences a tone.
#include "run_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/port_access.h"
#include "platform/process/exit_status.h"
#include "platform/session/handled_signals.h"
#include "platform/speaker/session_speaker.h"
#include "port/registers.h"

namespace {

// Fails the writes whose numbers (from 1, every raw write counted) it is
// given, with EIO.
class FailingPort : public platform::PortAccess {
 public:
  explicit FailingPort(std::set<int> failing) : failing_(std::move(failing)) {}
  int raw_write(std::uint16_t, std::uint8_t) noexcept override {
    return failing_.count(++writes_) != 0 ? -EIO : 0;
  }
  std::uint8_t read(std::uint16_t) override { return 0; }

 private:
  std::set<int> failing_;
  int writes_ = 0;
};

// Runs fault at its n-th silence() (the hurried exit sequence silences
// the speaker in place of each tone: the first after its supply-off write,
// the second after its data write).
class FaultySpeaker : public platform::SessionSpeaker {
 public:
  FaultySpeaker(int at, std::function<void()> fault) : at_(at), fault_(std::move(fault)) {}
  void sound(int) override {}
  void silence() override {
    if (++silenced_ == at_ && fault_) {
      fault_();
    }
  }

 private:
  int at_;
  std::function<void()> fault_;
  int silenced_ = 0;
};

struct Ended {
  int status = -1;   // the session's exit status
  std::string told;  // what reached the watcher's end of the link
};

Ended Run_Session_In_Child(const std::set<int>& failing, int fault_at,
                           const std::function<void()>& fault) {
  int link[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(link[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    platform::install_signal_handling();
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGTERM);
    FailingPort port(failing);
    ::_exit(Run_Session(port, platform::WatcherLink(link[1]),
                        std::make_unique<FaultySpeaker>(fault_at, fault)));
  }
  ::close(link[1]);
  Ended ended;
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  char byte = 0;
  while (::recv(link[0], &byte, 1, MSG_DONTWAIT) == 1) {
    ended.told += byte;
  }
  ::close(link[0]);
  return ended;
}

TEST(SessionEnd, TellsTheWatcherFinishedOnlyOverTheSafeState) {
  struct Case {
    const char* name;
    std::set<int> failing;  // the port's writes that fail
    int fault_at;           // the silence() that writes a register, or 0
    std::function<void()> fault;
    int status;
    const char* told;
  };
  const Case cases[] = {
      {"the exit sequence", {}, 0, nullptr, 143, "D"},
      {"the supply enabled between the exit writes",
       {},
       1,
       [] { Port_Write(ControlPort, CP_Enable); },
       143,
       ""},
      {"the supply enabled after the exit writes",
       {},
       2,
       [] { Port_Write(ControlPort, CP_Enable); },
       143,
       ""},
      {"the data lines raised after the exit writes",
       {},
       2,
       [] { Port_Write(PortAddress, 0xFF); },
       143,
       ""},
      // The start-up's first write fails; the retry's two writes follow.
      {"a failed access, its retry made", {1}, 0, nullptr, platform::Exit_Port_Failed, "D"},
      {"a failed access, the retry's supply-off refused",
       {1, 2},
       0,
       nullptr,
       platform::Exit_Port_Failed,
       ""},
      {"a failed access, the retry's data write refused",
       {1, 3},
       0,
       nullptr,
       platform::Exit_Port_Failed,
       ""},
      {"the exit sequence's data write failed, the retry's too",
       {4, 6},
       0,
       nullptr,
       platform::Exit_Port_Failed,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = Run_Session_In_Child(c.failing, c.fault_at, c.fault);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.told, c.told);
  }
}

}  // namespace
