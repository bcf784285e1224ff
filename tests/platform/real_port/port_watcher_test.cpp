// The port watcher's decisions: when the program has ended and how, what it
// does after a death and after a finished exit sequence, and when it leaves
// the port to someone else.
#include "platform/real_port/port_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/real_port/port_lock.h"
#include "real_port_fakes.h"

namespace {

using platform::ProgramEnd;
using real_port_fakes::FakePortIo;
using real_port_fakes::FakePpdev;
using real_port_fakes::TempTree;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read >= 0) {
      ::close(read);
      read = -1;
    }
  }
  void close_write() {
    if (write >= 0) {
      ::close(write);
      write = -1;
    }
  }
};

// The program as the watcher sees it: the pipe it says "done" on, and a
// stand-in for its pidfd (a pipe whose write end closing is the death).
struct WatchedProgram {
  Pipe done;
  Pipe alive;
  void says_done() { ASSERT_EQ(::write(done.write, "D", 1), 1); }
  void dies() {
    done.close_write();
    alive.close_write();
  }
};

struct EndCase {
  const char* name;
  bool says_done;
  bool pipe_closes;  // the pipe's write end is gone by the end
  ProgramEnd expected;
};

TEST(WatcherWait, TellsAFinishedExitSequenceFromADeath) {
  const EndCase cases[] = {
      {"done, then the end", true, true, ProgramEnd::Finished},
      // The crash handler's byte, the pipe not yet closed as the pidfd fires.
      {"done, the pipe still open at the end", true, false, ProgramEnd::Finished},
      {"the end without a word", false, true, ProgramEnd::Died},
      {"the pidfd first, the pipe still open", false, false, ProgramEnd::Died},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedProgram program;
    if (c.says_done) {
      program.says_done();
    }
    if (c.pipe_closes) {
      program.done.close_write();
    }
    program.alive.close_write();
    EXPECT_EQ(platform::wait_for_program_end(program.done.read, program.alive.read), c.expected);
  }
}

TEST(WatcherWait, EndOfFileOnThePipeAloneIsNoAnswer) {
  // While the pidfd is not readable the program's claim may still be held:
  // the wait must go on. A child runs it with a timer that ends the child
  // when the wait goes on as it should.
  WatchedProgram program;
  program.done.close_write();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    itimerval timer{};
    timer.it_value.tv_usec = 200000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    const ProgramEnd end = platform::wait_for_program_end(program.done.read, program.alive.read);
    ::_exit(10 + static_cast<int>(end));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "the wait ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1)
      << " (0 finished, 1 died) before the program had ended";
}

TEST(WatcherWait, ADescriptorThatIsNotThereIsNoAnswer) {
  WatchedProgram program;
  ASSERT_GE(program.alive.read, 0);
  const int gone = ::dup(program.alive.read);
  ::close(gone);
  EXPECT_EQ(platform::wait_for_program_end(program.done.read, gone), ProgramEnd::Unknown);
  EXPECT_EQ(platform::wait_for_program_end(gone, program.alive.read), ProgramEnd::Unknown);
}

// Logs "W 0x37a 0x02", "release" (when given back), "take", "silence".
class FakeActions : public platform::WatcherActions {
 public:
  class Port : public platform::PortAccess {
   public:
    Port(std::vector<std::string>& log, std::optional<std::uint16_t> failing)
        : log_(log), failing_(failing) {}
    ~Port() override { log_.emplace_back("release"); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    int raw_write(std::uint16_t address, std::uint8_t value) noexcept override {
      char text[32];
      std::snprintf(text, sizeof text, "W 0x%x 0x%02x", address, value);
      log_.emplace_back(text);
      return failing_ == address ? -EIO : 0;
    }
    std::uint8_t read(std::uint16_t) override {
      log_.emplace_back("read");
      return 0;
    }

   private:
    std::vector<std::string>& log_;
    std::optional<std::uint16_t> failing_;
  };

  std::vector<std::string> log;
  int refusals = 0;  // takes refused before the port is free
  std::optional<std::uint16_t> failing_write;

  std::unique_ptr<platform::PortAccess> take_port() override {
    log.emplace_back("take");
    if (refusals > 0) {
      --refusals;
      return nullptr;
    }
    return std::make_unique<Port>(log, failing_write);
  }
  void wait_to_try_again() override { log.emplace_back("wait"); }
  void silence_speaker() override { log.emplace_back("silence"); }
};

// "take" refused and tried again, n times.
std::vector<std::string> Refused_Takes(int n) {
  std::vector<std::string> takes;
  for (int i = 0; i < n; ++i) {
    takes.insert(takes.end(), {"take", "wait"});
  }
  return takes;
}

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST(WatcherActs, SafeStateAndSilenceAfterADeathOnly) {
  struct Case {
    const char* name;
    ProgramEnd end;
    int refusals;
    std::optional<std::uint16_t> failing_write;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> safe = {"take", "W 0x37a 0x02", "W 0x378 0x00", "release",
                                         "silence"};
  const Case cases[] = {
      {"a copy of its descriptor closed after two tries",
       ProgramEnd::Died,
       2,
       {},
       Joined(Refused_Takes(2), safe)},
      {"the port another's for good",
       ProgramEnd::Died,
       platform::Take_Again_Tries,
       {},
       Joined(Refused_Takes(platform::Take_Again_Tries - 1), {"take", "silence"})},
      {"finished", ProgramEnd::Finished, 0, {}, {}},
      {"could not tell", ProgramEnd::Unknown, 0, {}, {}},
      {"died",
       ProgramEnd::Died,
       0,
       {},
       {"take", "W 0x37a 0x02", "W 0x378 0x00", "release", "silence"}},
      {"died, the supply write refused",
       ProgramEnd::Died,
       0,
       0x37A,
       {"take", "W 0x37a 0x02", "W 0x378 0x00", "release", "silence"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeActions actions;
    actions.refusals = c.refusals;
    actions.failing_write = c.failing_write;
    platform::act_on_program_end(c.end, actions);
    EXPECT_EQ(actions.log, c.expected);
  }
}

// The lock in tree/lock, the kernel's list of locks faked (empty) under tree.
platform::LockPlaces Fake_Lock(const TempTree& tree) {
  tree.file("locks", "");
  return {tree.path("lock"), tree.path("locks"), tree.path("proc"), ::geteuid()};
}

// The kernel's line for a lock that pid holds on the file at path.
std::string Held_Lock_Line(const std::string& path, long pid) {
  struct stat at {};
  EXPECT_EQ(::stat(path.c_str(), &at), 0) << path;
  char line[96];
  std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %ld %02x:%02x:%lu 0 EOF\n", pid,
                major(at.st_dev), minor(at.st_dev), static_cast<unsigned long>(at.st_ino));
  return line;
}

TEST(WatcherTakesPort, PpdevClaimsADescriptorOfItsOwnWithoutWaiting) {
  TempTree tree;
  platform::WatchedPort watched;
  watched.ppdev_device = "/dev/parport0";
  watched.lock = Fake_Lock(tree);
  {
    FakePpdev ppdev;
    FakePortIo port_io;
    auto port = platform::take_watched_port(watched, ppdev, port_io);
    ASSERT_NE(port, nullptr);
    port->write(0x37A, 0x02);
    EXPECT_EQ(ppdev.calls, (std::vector<std::string>{"open /dev/parport0", "3 PPEXCL", "3 PPCLAIM",
                                                     "3 PPWCONTROL 0x02", "3 PPSETMODE compat",
                                                     "3 PPDATADIR 0", "3 PPWCONTROL 0x02"}));
    port.reset();
    EXPECT_TRUE(ppdev.all_closed());
    EXPECT_TRUE(port_io.calls.empty());
  }
  {
    // Another program has it: no exclusive claim, and the shared one, cut
    // short by the watcher's timer, ends with EINTR.
    FakePpdev ppdev;
    FakePortIo port_io;
    ppdev.fail("3 PPCLAIM", ENXIO);
    ppdev.fail("4 PPCLAIM", EINTR);
    EXPECT_EQ(platform::take_watched_port(watched, ppdev, port_io), nullptr);
    EXPECT_TRUE(ppdev.all_closed());
    for (const std::string& call : ppdev.calls) {
      EXPECT_EQ(call.find("PPW"), std::string::npos) << call;
    }
  }
  {
    // A direct-I/O lptmenu started meanwhile (ppdev loaded under it):
    // ppdev is not even opened.
    const platform::PortLock other(watched.lock);
    ASSERT_EQ(other.outcome(), platform::PortLock::Outcome::Held) << other.reason();
    tree.file("locks", Held_Lock_Line(platform::port_lock_path(watched.lock.dir), ::getppid()));
    FakePpdev ppdev;
    FakePortIo port_io;
    EXPECT_EQ(platform::take_watched_port(watched, ppdev, port_io), nullptr);
    EXPECT_TRUE(ppdev.calls.empty());
  }
}

TEST(WatcherTakesPort, DirectIoOnlyWithTheLockAndNoDriverOnThePort) {
  struct Case {
    const char* name;
    bool lock_held_elsewhere;
    const char* ioports;  // nullptr: no such file
    bool taken;
  };
  const Case cases[] = {
      {"free", false, "0000-0cf7 : PCI Bus 0000:00\n  03c0-03df : vga+\n", true},
      {"another lptmenu holds the lock", true, "", false},
      {"parport_pc loaded meanwhile", false, "0000-0cf7 : PCI Bus\n  0378-037a : parport0\n",
       false},
      {"a driver on the control register alone", false, "037a-037a : other\n", false},
      {"the claims cannot be read", false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    if (c.ioports != nullptr) {
      tree.file("ioports", c.ioports);
    }
    platform::WatchedPort watched;
    watched.lock = Fake_Lock(tree);
    watched.ioports = tree.path("ioports");
    std::optional<platform::PortLock> other;
    if (c.lock_held_elsewhere) {
      other.emplace(watched.lock);
      ASSERT_EQ(other->outcome(), platform::PortLock::Outcome::Held) << other->reason();
    }
    FakePpdev ppdev;
    FakePortIo port_io;
    auto port = platform::take_watched_port(watched, ppdev, port_io);
    EXPECT_EQ(port != nullptr, c.taken);
    if (port) {
      port->write(0x378, 0x00);
      // The lock is the watcher's while it writes.
      EXPECT_EQ(platform::PortLock(watched.lock).outcome(), platform::PortLock::Outcome::Busy);
    }
    // The permission is the one inherited from the program, never asked for again.
    for (const std::string& call : port_io.calls) {
      EXPECT_EQ(call.find(" on"), std::string::npos) << call;
    }
    EXPECT_EQ(port_io.calls.empty(), !c.taken);
    EXPECT_TRUE(ppdev.calls.empty());
  }
}

}  // namespace
