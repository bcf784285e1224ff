// A crash's last gasp: while a session is registered, a crash makes the
// safe-state writes, silences the speaker, puts the terminal modes back and
// tells the watcher, in that order, then the program dies of the same
// signal; once the registration is gone it only dies. Each case crashes a
// child that records what the last gasp reached on a pipe, with one
// write(2) a record, as a handler may.
#include "platform/session/crash_safe_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/watcher_link.h"
#include "platform/session/handled_signals.h"
#include "platform/speaker.h"

namespace {

int Record_Fd = -1;

void Record(const char* line) {
  std::size_t length = 0;
  while (line[length] != '\0') {
    ++length;
  }
  [[maybe_unused]] const ssize_t written = ::write(Record_Fd, line, length);
}

class RecordedPort : public platform::PortAccess {
 public:
  explicit RecordedPort(std::uint16_t refused_address = 0) : refused_(refused_address) {}
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override {
    char line[] = "W 000 00\n";
    static constexpr char Digits[] = "0123456789abcdef";
    line[2] = Digits[(address >> 8) & 0xF];
    line[3] = Digits[(address >> 4) & 0xF];
    line[4] = Digits[address & 0xF];
    line[6] = Digits[(value >> 4) & 0xF];
    line[7] = Digits[value & 0xF];
    Record(line);
    return address == refused_ ? -EIO : 0;
  }
  std::uint8_t read(std::uint16_t) override { return 0; }

 private:
  std::uint16_t refused_;
};

class RecordedSpeaker : public platform::Speaker {
 public:
  void tone(int) override {}
  void silence() override { Record("silence\n"); }
};

void Terminal_Back() {
  Record("terminal\n");
}

volatile unsigned Never = UINT_MAX;

// Each call keeps a page of its own on the stack until the stack runs out.
[[gnu::noinline]] unsigned Overflow(unsigned depth) {  // NOLINT(misc-no-recursion)
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == Never) {
    return 0;
  }
  return Overflow(depth + 1) + static_cast<unsigned char>(frame[0]);
}

struct Crashed {
  int status = 0;
  std::string record;
};

// Runs body in a child with the program's signal handling, the record on a
// pipe (its write end also the watcher's link), and what it left; the
// child starts with the signal mask blocked (none by default).
Crashed Run_Child(const std::function<void(int)>& body, const sigset_t* blocked = nullptr) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    Record_Fd = ends[1];
    if (blocked != nullptr) {
      ::sigprocmask(SIG_BLOCK, blocked, nullptr);
    }
    platform::install_signal_handling();
    body(ends[1]);
    ::_exit(0);
  }
  ::close(ends[1]);
  Crashed crashed;
  char buffer[256];
  for (ssize_t got = 0; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    crashed.record.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  EXPECT_EQ(::waitpid(child, &crashed.status, 0), child);
  return crashed;
}

// Without sanitizers the child dies of the signal; a sanitizer's handler,
// the disposition from before, reports it and exits non-zero instead.
bool Died_Of(int status, int signal_number) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == signal_number) ||
         (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

constexpr const char* Whole_Gasp = "W 37a 02\nW 378 00\nsilence\nterminal\nD";

TEST(CrashLastGasp, MakesTheSafeStateThenDiesOfTheSameSignal) {
  struct Case {
    const char* name;
    int signal_number;
    bool ignored_before;  // the starting program had it ignored
  };
  const Case cases[] = {
      {"abort", SIGABRT, false},
      {"segmentation fault sent by kill", SIGSEGV, false},
      {"bad system call", SIGSYS, false},
      {"inherited as ignored", SIGABRT, true},
  };
  for (const Case& c : cases) {
    const Crashed crashed = Run_Child([&](int link) {
      if (c.ignored_before) {
        ::signal(c.signal_number, SIG_IGN);
        platform::install_signal_handling();
      }
      RecordedPort port;
      RecordedSpeaker speaker;
      const platform::CrashRegistration registration(
          {&port, &speaker, Terminal_Back, link, platform::tell_watcher_finished});
      ::kill(::getpid(), c.signal_number);
      Record("went on\n");
    });
    EXPECT_EQ(crashed.record, Whole_Gasp) << c.name;
    EXPECT_TRUE(Died_Of(crashed.status, c.signal_number)) << c.name << ": " << crashed.status;
  }
}

// Real faults in a program started with every signal blocked: the kernel
// would force a blocked fault signal to its default and kill the program
// with no last gasp, and a sent one would wait for ever.
TEST(CrashLastGasp, ComesAlsoWhenTheStartingProgramBlockedTheSignal) {
  struct Case {
    const char* name;
    int signal_number;
    void (*crash)();
  };
  const Case cases[] = {
      {"write to a read-only page", SIGSEGV,
       [] {
         void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile char*>(page) = 1;
       }},
      {"read past the end of a mapped file", SIGBUS,
       [] {
         const int empty = ::memfd_create("empty", 0);
         void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, empty, 0);
         Never = *static_cast<volatile unsigned char*>(page);
       }},
      {"illegal instruction", SIGILL, [] { __builtin_trap(); }},
      {"abort sent by kill", SIGABRT, [] { ::kill(::getpid(), SIGABRT); }},
  };
  sigset_t every;
  sigfillset(&every);
  for (const Case& c : cases) {
    const Crashed crashed = Run_Child(
        [&](int link) {
          RecordedPort port;
          RecordedSpeaker speaker;
          const platform::CrashRegistration registration(
              {&port, &speaker, Terminal_Back, link, platform::tell_watcher_finished});
          c.crash();
          Record("went on\n");
        },
        &every);
    EXPECT_EQ(crashed.record, Whole_Gasp) << c.name;
    EXPECT_TRUE(Died_Of(crashed.status, c.signal_number)) << c.name << ": " << crashed.status;
  }
}

// A safe-state write refused: the watcher is not told that it has nothing
// to do, so it tries again once the program is gone.
// The watcher is told only once both writes were made: a refused one, or
// no port registered to make them through, leaves them to it.
TEST(CrashLastGasp, LeavesARefusedOrMissingSafeStateToTheWatcher) {
  struct Case {
    const char* name;
    bool port;
    std::uint16_t refused;
    const char* record;
  };
  const Case cases[] = {
      {"the control write refused", true, 0x37A, "W 37a 02\nW 378 00\nsilence\nterminal\n"},
      {"the data write refused", true, 0x378, "W 37a 02\nW 378 00\nsilence\nterminal\n"},
      {"no port registered", false, 0, "silence\nterminal\n"},
  };
  for (const Case& c : cases) {
    const Crashed crashed = Run_Child([&c](int link) {
      RecordedPort port(c.refused);
      RecordedSpeaker speaker;
      const platform::CrashRegistration registration({c.port ? &port : nullptr, &speaker,
                                                      Terminal_Back, link,
                                                      platform::tell_watcher_finished});
      std::abort();
    });
    EXPECT_EQ(crashed.record, c.record) << c.name;
    EXPECT_TRUE(Died_Of(crashed.status, SIGABRT)) << c.name << ": " << crashed.status;
  }
}

TEST(CrashLastGasp, OnlyDiesOnceTheSessionIsOver) {
  const Crashed crashed = Run_Child([](int link) {
    RecordedPort port;
    RecordedSpeaker speaker;
    {
      const platform::CrashRegistration registration(
          {&port, &speaker, Terminal_Back, link, platform::tell_watcher_finished});
    }
    std::abort();
  });
  EXPECT_EQ(crashed.record, "");
  EXPECT_TRUE(Died_Of(crashed.status, SIGABRT)) << crashed.status;
}

TEST(CrashLastGasp, RunsOnItsOwnStackWhenTheStackOverflows) {
  const Crashed crashed = Run_Child([](int link) {
    // A small stack, so that it runs out at once.
    const rlimit small{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_STACK, &small);
    RecordedPort port;
    const platform::CrashRegistration registration(
        {&port, nullptr, nullptr, link, platform::tell_watcher_finished});
    ::_exit(static_cast<int>(Overflow(0)));
  });
  EXPECT_TRUE(Died_Of(crashed.status, SIGSEGV)) << "status " << crashed.status;
  EXPECT_EQ(crashed.record, "W 37a 02\nW 378 00\nD");
}

}  // namespace
