// The port watcher's decisions: when the program has ended and how, which
// descriptor it holds by then, what it does after a death and after a
// finished exit sequence, and that it writes through the program's own
// descriptor, holding the lock with it by direct I/O.
#include "platform/real_port/port_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/real_port/port_lock.h"
#include "platform/real_port/watcher_link.h"
#include "platform/session/handled_signals.h"
#include "platform/session/session_state.h"
#include "real_port_fakes.h"

namespace {

using platform::ProgramEnd;
using real_port_fakes::FakePortIo;
using real_port_fakes::FakePpdev;
using real_port_fakes::TempTree;

// The program's end of a session with a watcher it started: no other is
// started any more, "D" is sent, and the link closed.
void Tell_Finished_And_Close(int link) {
  platform::stop_replacing_watcher();
  platform::tell_watcher_finished(link);
  ::close(link);
}

void Close(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The program as the watcher sees it: its end of the link, and a stand-in
// for its pidfd (a pipe whose write end closing is the death).
struct WatchedProgram {
  int link = -1;          // the program's end
  int watcher_link = -1;  // the watcher's
  int alive_read = -1;
  int alive_write = -1;
  WatchedProgram() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    link = ends[1];
    watcher_link = ends[0];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    alive_read = ends[0];
    alive_write = ends[1];
  }
  ~WatchedProgram() {
    Close(link);
    Close(watcher_link);
    Close(alive_read);
    Close(alive_write);
  }
  WatchedProgram(const WatchedProgram&) = delete;
  WatchedProgram& operator=(const WatchedProgram&) = delete;
  void says_done() const { platform::tell_watcher_finished(link); }
  void hands_over(int fd) const { ASSERT_TRUE(platform::share_with_watcher(link, fd)); }
  void dies() {
    Close(link);
    Close(alive_write);
  }
};

// An open file to hand over, told apart by its inode.
struct OpenFile {
  TempTree tree;
  int fd = -1;
  explicit OpenFile(const char* name) {
    tree.file(name, "");
    fd = ::open(tree.path(name).c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~OpenFile() { Close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

ino_t Inode(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

TEST(WatcherWait, TellsAFinishedExitSequenceFromADeathAndKeepsTheLastDescriptor) {
  struct Case {
    const char* name;
    int handed_over;  // descriptors handed over, the last one kept
    bool says_done;
    bool link_closes;  // the program's end is gone by the end
    ProgramEnd expected;
  };
  const Case cases[] = {
      {"done, then the end", 1, true, true, ProgramEnd::Finished},
      // The crash handler's byte, the link not yet closed as the pidfd fires.
      {"done, the link still open at the end", 1, true, false, ProgramEnd::Finished},
      {"the end without a word", 1, false, true, ProgramEnd::Died},
      {"the pidfd first, the link still open", 1, false, false, ProgramEnd::Died},
      // The shared claim's descriptor replaces the exclusive one's.
      {"two handed over, then the end", 2, false, true, ProgramEnd::Died},
      // Killed while waiting for the port before its first descriptor.
      {"nothing handed over", 0, false, true, ProgramEnd::Died},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFile first("first");
    OpenFile second("second");
    WatchedProgram program;
    if (c.handed_over >= 1) {
      program.hands_over(first.fd);
    }
    if (c.handed_over >= 2) {
      program.hands_over(second.fd);
    }
    if (c.says_done) {
      program.says_done();
    }
    if (c.link_closes) {
      Close(program.link);
    }
    Close(program.alive_write);
    const platform::WatchedEnd end =
        platform::wait_for_program_end(program.watcher_link, program.alive_read);
    EXPECT_EQ(end.how, c.expected);
    if (c.handed_over == 0) {
      EXPECT_EQ(end.port_fd, -1);
    } else {
      ASSERT_GE(end.port_fd, 0);
      EXPECT_EQ(Inode(end.port_fd), Inode(c.handed_over == 2 ? second.fd : first.fd));
      ::close(end.port_fd);
    }
  }
}

// Each descriptor handed over replaces the one before, which the watcher
// closes at once: on a busy retry or a shared claim the earlier files of
// the port must not stay open in it. Pipes are handed over, the test's own
// write ends closed, so that a read end seeing end of file shows that the
// watcher's copy is closed too.
TEST(WatcherWait, ClosesEachDescriptorThatALaterOneReplaces) {
  struct Case {
    const char* name;
    int pipes;       // handed over first, in order
    bool then_file;  // a file handed over last
  };
  const Case cases[] = {
      {"one pipe, kept", 1, false},
      {"a pipe, then the file", 1, true},
      {"two pipes, then the file", 2, true},
      {"three pipes, the last kept", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFile file("file");
    WatchedProgram program;
    std::vector<int> read_ends;
    for (int n = 0; n < c.pipes; ++n) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
      program.hands_over(ends[1]);
      ::close(ends[1]);
      read_ends.push_back(ends[0]);
    }
    if (c.then_file) {
      program.hands_over(file.fd);
    }
    program.dies();
    const platform::WatchedEnd end =
        platform::wait_for_program_end(program.watcher_link, program.alive_read);
    EXPECT_EQ(end.how, ProgramEnd::Died);
    const std::size_t kept = c.then_file ? read_ends.size() : read_ends.size() - 1;
    for (std::size_t n = 0; n < read_ends.size(); ++n) {
      char byte = 0;
      const ssize_t got = ::read(read_ends[n], &byte, 1);
      if (n == kept) {
        EXPECT_EQ(got, -1) << "the last pipe handed over is not the one kept";
      } else {
        EXPECT_EQ(got, 0) << "pipe " << n << " is still open in the watcher";
      }
    }
    if (c.then_file) {
      EXPECT_EQ(Inode(end.port_fd), Inode(file.fd));
    }
    ::close(end.port_fd);
    for (const int fd : read_ends) {
      ::close(fd);
    }
  }
}

// What the watcher keeps of the program's files: the two descriptors it
// names (its link and the pidfd), whichever is lower and however near each
// other, and the standard streams on /dev/null; everything else, below,
// between and above the two, is closed. Each case runs in a child, which
// reports what it found in its exit status.
TEST(WatcherDescriptors, AllButTheTwoKeptAreClosed) {
  struct Case {
    const char* name;
    int link;
    int pid_fd;
  };
  // The child's descriptors 3 to 12 are open when it closes.
  const Case cases[] = {
      {"apart, lower first", 5, 9}, {"apart, higher first", 9, 5},
      {"next to each other", 6, 7}, {"the lowest and highest", 3, 12},
      {"both high", 11, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd = 3; fd <= 12; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDONLY) != fd) {
          ::_exit(100);
        }
      }
      platform::close_all_descriptors_but(c.link, c.pid_fd);
      int wrong = 0;  // 1: a kept one closed, 2: another left open, 4: a stream not /dev/null
      for (int fd = 3; fd <= 40; ++fd) {
        const bool open = ::fcntl(fd, F_GETFD) >= 0;
        const bool kept = fd == c.link || fd == c.pid_fd;
        if (kept && !open) {
          wrong |= 1;
        }
        if (!kept && open) {
          wrong |= 2;
        }
      }
      struct stat null_file {};
      ::stat("/dev/null", &null_file);
      for (int fd = 0; fd < 3; ++fd) {
        struct stat stream {};
        if (::fstat(fd, &stream) != 0 || stream.st_rdev != null_file.st_rdev) {
          wrong |= 4;
        }
      }
      ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a descriptor to keep was closed";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a descriptor not kept is still open";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "a standard stream is not /dev/null";
    EXPECT_NE(WEXITSTATUS(status), 100) << "the child could not set up its descriptors";
  }
}

TEST(WatcherWait, EndOfFileOnTheLinkAloneIsNoAnswer) {
  // An exec'd program keeps its pid (and the port with its copies) while
  // its end of the link is gone: the wait must go on. A child runs it with
  // a timer that ends the child when the wait goes on as it should.
  WatchedProgram program;
  Close(program.link);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    itimerval timer{};
    timer.it_value.tv_usec = 200000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    const platform::WatchedEnd end =
        platform::wait_for_program_end(program.watcher_link, program.alive_read);
    ::_exit(10 + static_cast<int>(end.how));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "the wait ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1)
      << " (0 finished, 1 died) before the program had ended";
}

TEST(WatcherWait, ADescriptorThatIsNotThereIsNoAnswer) {
  WatchedProgram program;
  const int gone = ::dup(program.alive_read);
  ::close(gone);
  EXPECT_EQ(platform::wait_for_program_end(program.watcher_link, gone).how, ProgramEnd::Unknown);
  EXPECT_EQ(platform::wait_for_program_end(gone, program.alive_read).how, ProgramEnd::Unknown);
}

// Logs "port 5", "W 0x37a 0x02", "closed" (when let go), "afresh" (a port
// had afresh, when afresh is set), "silence".
class FakeActions : public platform::WatcherActions {
 public:
  class Port : public platform::PortAccess {
   public:
    Port(std::vector<std::string>& log, int refusal) : log_(log), refusal_(refusal) {}
    ~Port() override { log_.emplace_back("closed"); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    int raw_write(std::uint16_t address, std::uint8_t value) noexcept override {
      char text[32];
      std::snprintf(text, sizeof text, "W 0x%x 0x%02x", address, value);
      log_.emplace_back(text);
      return -refusal_;
    }
    std::uint8_t read(std::uint16_t) override {
      log_.emplace_back("read");
      return 0;
    }

   private:
    std::vector<std::string>& log_;
    int refusal_;
  };

  std::vector<std::string> log;
  int refusal = 0;      // errno of every write through the descriptor, or 0
  bool afresh = false;  // whether a port is had afresh

  std::unique_ptr<platform::PortAccess> port_from(int fd) override {
    log.push_back("port " + std::to_string(fd));
    return std::make_unique<Port>(log, refusal);
  }
  std::unique_ptr<platform::PortAccess> port_afresh() override {
    log.emplace_back(afresh ? "afresh" : "none afresh");
    return afresh ? std::make_unique<Port>(log, 0) : nullptr;
  }
  void silence_speaker() override { log.emplace_back("silence"); }
};

TEST(WatcherActs, SafeStateThroughTheProgramsDescriptorAfterADeathOnly) {
  struct Case {
    const char* name;
    platform::WatchedEnd end;
    int refusal;
    bool afresh;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> safe = {"port 5", "W 0x37a 0x02", "W 0x378 0x00", "closed",
                                         "silence"};
  const std::vector<std::string> refused = {"port 5", "W 0x37a 0x02", "W 0x378 0x00", "closed"};
  const auto then = [](std::vector<std::string> first, std::vector<std::string> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  const Case cases[] = {
      {"died", {ProgramEnd::Died, 5}, 0, true, safe},
      // Through ppdev a file that never got the claim it asked for: the
      // kernel refuses both writes, and the same writes go through the port
      // had afresh once the file is let go (its claim goes with it).
      {"died, both writes refused",
       {ProgramEnd::Died, 5},
       EINVAL,
       true,
       then(refused, {"afresh", "W 0x37a 0x02", "W 0x378 0x00", "closed", "silence"})},
      {"died, writes refused, none afresh",
       {ProgramEnd::Died, 5},
       EINVAL,
       false,
       then(refused, {"none afresh", "silence"})},
      {"died before anything was handed over", {ProgramEnd::Died, -1}, 0, true, {}},
      {"finished", {ProgramEnd::Finished, 5}, EINVAL, true, {"port 5", "closed"}},
      {"could not tell", {ProgramEnd::Unknown, 5}, EINVAL, true, {"port 5", "closed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeActions actions;
    actions.refusal = c.refusal;
    actions.afresh = c.afresh;
    platform::act_on_program_end(c.end, actions);
    EXPECT_EQ(actions.log, c.expected);
  }
}

TEST(WatchedPort, PpdevWritesThroughTheDescriptorHandedOver) {
  FakePpdev ppdev;
  FakePortIo port_io;
  platform::WatchedPort watched{platform::BackendKind::Ppdev, "/dev/parport0", "", ""};
  auto port = platform::watched_port(watched, 9, ppdev, port_io);
  ASSERT_NE(port, nullptr);
  platform::make_safe_state(*port);
  port.reset();
  // No open, no claim of its own: the claim is the program's file's.
  EXPECT_EQ(ppdev.calls,
            (std::vector<std::string>{"9 PPWCONTROL 0x02", "9 PPWDATA 0x00", "close 9"}));
  EXPECT_TRUE(port_io.calls.empty());
}

TEST(WatchedPort, DirectIoHoldsTheLockThroughItsCopyWhileItWrites) {
  TempTree tree;
  tree.file("locks", "");
  const platform::LockPlaces places{tree.path("lock"), tree.path("locks"), tree.path("proc"),
                                    ::geteuid()};
  std::optional<platform::PortLock> program(std::in_place, places);
  ASSERT_EQ(program->refusal(), platform::Refusal::None) << program->reason();
  const int copy = ::fcntl(program->fd(), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(copy, 0);
  program.reset();  // the program is gone; its copy keeps the lock

  FakePpdev ppdev;
  FakePortIo port_io;
  auto port =
      platform::watched_port({platform::BackendKind::Direct_Io, "", "", ""}, copy, ppdev, port_io);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(platform::PortLock(places).refusal(), platform::Refusal::Lock_Busy);
  platform::make_safe_state(*port);
  port.reset();
  // The permission is the one inherited from the program, never asked for
  // again; the lock is free once the copy is closed.
  EXPECT_EQ(port_io.calls,
            (std::vector<std::string>{"outb 0x37a 0x02", "outb 0x378 0x00", "ioperm 0x378 3 off"}));
  EXPECT_EQ(platform::PortLock(places).refusal(), platform::Refusal::None);
  EXPECT_TRUE(ppdev.calls.empty());
}

// The watcher itself, forked as the program forks it: it is named for
// itself, outlives every end request, closed pipe or stop request sent to
// it while the program lives, and leaves once told "finished".
std::string Command_Name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The pid of this thread's newest child, or 0.
pid_t Newest_Child() {
  std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  pid_t pid = 0;
  for (pid_t next = 0; children >> next;) {
    pid = next;
  }
  return pid;
}

TEST(WatcherProcess, IsNamedForItselfAndOutlivesSignalsWhileTheProgramLives) {
  const int link = platform::start_port_watcher({platform::BackendKind::Direct_Io, "", "", ""});
  ASSERT_GE(link, 0);
  const pid_t watcher = Newest_Child();
  ASSERT_GT(watcher, 0);
  // Its name is given once its signals are ignored.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Command_Name(watcher) != platform::Watcher_Name &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Command_Name(watcher), platform::Watcher_Name);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTOU, SIGPWR, SIGRTMIN}) {
    ::kill(watcher, signal_number);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  EXPECT_EQ(::waitpid(watcher, &status, WNOHANG | WUNTRACED), 0)
      << "the watcher " << (WIFSTOPPED(status) ? "stopped" : "ended") << ": " << status;
  Tell_Finished_And_Close(link);
  ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The inode of the pipe that pid holds on one of its descriptors, or 0.
ino_t Pipe_Held_By(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 64; ++fd) {
    char target[128] = {};
    if (::readlink((folder + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).starts_with("pipe:[")) {
      return static_cast<ino_t>(std::stoull(std::string(target).substr(6)));
    }
  }
  return 0;
}

// A watcher that ends while the program lives is replaced by another that
// holds the same descriptor, on the same link number: in a wait at once
// (the idle prompt), and otherwise before the next register access. In a
// child standing for the program with its signal handling, a pipe for the
// port's descriptor; it reports in its exit status.
TEST(WatcherProcess, AWatcherThatEndsIsReplacedOverTheSameDescriptor) {
  struct Case {
    const char* name;
    bool in_a_wait;  // else: busy, then a register access
  };
  for (const Case& c : {Case{"at the idle prompt", true}, Case{"before the next access", false}}) {
    SCOPED_TRACE(c.name);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      platform::install_signal_handling();
      platform::open_terminal_signals();
      // Through "ppdev" on a pipe: a watcher's writes after the test are
      // refused by the pipe and reach nothing.
      const platform::WatchedPort watched{platform::BackendKind::Ppdev, "/dev/parport-of-the-test",
                                          "", ""};
      const int link = platform::start_port_watcher(watched);
      int port[2];
      if (link < 0 || ::pipe2(port, O_CLOEXEC) != 0) {
        ::_exit(10);
      }
      platform::share_with_watcher(link, port[1]);
      platform::keep_watching(link, port[1]);
      const pid_t first = Newest_Child();
      const ino_t pipe = Inode(port[1]);
      // Until it holds the pipe, then it is killed.
      for (int n = 0; n < 2000 && Pipe_Held_By(first) != pipe; ++n) {
        ::usleep(1000);
      }
      ::kill(first, SIGKILL);
      if (c.in_a_wait) {
        const timespec limit{0, 100'000'000};
        platform::wait_ready(-1, 0, &limit);
      } else {
        // Busy: a pause that no signal cuts short, then an access.
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        sigprocmask(SIG_BLOCK, &child, nullptr);
        ::usleep(50'000);
        if (Newest_Child() != first) {
          ::_exit(11);  // replaced without an access or a wait
        }
        sigprocmask(SIG_UNBLOCK, &child, nullptr);
        FakePpdev ppdev;
        platform::PpdevPort access(ppdev, 99, watched.ppdev_device);
        access.raw_write(platform::Data_Register, 0);
      }
      const pid_t second = Newest_Child();
      if (second == first || second <= 0) {
        ::_exit(12);  // not replaced
      }
      for (int n = 0; n < 2000 && Pipe_Held_By(second) != pipe; ++n) {
        ::usleep(1000);
      }
      if (Pipe_Held_By(second) != pipe) {
        ::_exit(13);  // the replacement does not hold the port's descriptor
      }
      Tell_Finished_And_Close(link);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no watcher, 11: replaced early, 12: not replaced, "
                                         "13: the replacement lacks the descriptor";
  }
}

}  // namespace
