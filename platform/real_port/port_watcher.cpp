#include "platform/real_port/port_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/port_registers.h"
#include "platform/session/handled_signals.h"
#include "platform/session/watcher_link.h"
#include "platform/speaker/pc_speaker.h"

namespace platform {
namespace {

// A shared ppdev claim that has not come within this time is another
// program's port: the wait is cut short and the port left alone.
constexpr long Claim_Wait_Microseconds = 20000;

bool ready(short events) {
  return (events & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// One byte from the pipe: 1, 0 at end of file, -1 on a failure.
ssize_t read_done_byte(int done_fd) {
  char byte = 0;
  ssize_t result = 0;
  do {
    result = ::read(done_fd, &byte, 1);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Every descriptor but keep_a and keep_b closed, and the standard streams
// on /dev/null, so that a stray write of the watcher's goes nowhere.
void close_all_but(int keep_a, int keep_b) {
  const unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
  const unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
  const auto close_between = [](unsigned first, unsigned last) {
    if (first > last) {
      return;
    }
    if (::close_range(first, last, 0) != 0) {
      const long open_max = ::sysconf(_SC_OPEN_MAX);
      const unsigned bound =
          open_max > 0 && open_max < 65536 ? static_cast<unsigned>(open_max) : 65536U;
      for (unsigned fd = first; fd <= last && fd < bound; ++fd) {
        ::close(static_cast<int>(fd));
      }
    }
  };
  if (low > 0) {
    close_between(0, low - 1);
  }
  close_between(low + 1, high - 1);
  close_between(high + 1, UINT_MAX);
  for (int fd = 0; fd < 3; ++fd) {
    if (::open("/dev/null", O_RDWR) < 0) {
      break;
    }
  }
}

void arm_claim_timer(long microseconds) {
  // Again every interval too: the first may fire before the claim that can
  // wait has begun (the lock and the device are looked at first).
  itimerval timer{};
  timer.it_value.tv_usec = microseconds;
  timer.it_interval = timer.it_value;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

class SystemWatcherActions : public WatcherActions {
 public:
  explicit SystemWatcherActions(const WatchedPort& port) : port_(port) {}

  std::unique_ptr<PortAccess> take_port() override {
    arm_claim_timer(Claim_Wait_Microseconds);
    auto port = take_watched_port(port_, system_ppdev_calls(), system_port_io_calls());
    arm_claim_timer(0);
    return port;
  }

  void wait_to_try_again() override {
    const timespec step{0, Take_Again_Step_Milliseconds * 1'000'000L};
    ::nanosleep(&step, nullptr);
  }

  void silence_speaker() override {
    const int console =
        port_.console.empty()
            ? -1
            : ::open(port_.console.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    open_pc_speaker(Pcspkr_Device, console)->silence();
    if (console >= 0) {
      ::close(console);
    }
  }

 private:
  const WatchedPort& port_;
};

[[noreturn]] void watch(int done_fd, int pid_fd, const WatchedPort& port) {
  ::setsid();
  [[maybe_unused]] const int moved = ::chdir("/");
  // The dispositions and the mask the program set up are its own.
  reset_signals_for_watcher();
  close_all_but(done_fd, pid_fd);
  SystemWatcherActions actions(port);
  act_on_program_end(wait_for_program_end(done_fd, pid_fd), actions);
  ::_exit(0);
}

}  // namespace

ProgramEnd wait_for_program_end(int done_fd, int pid_fd) {
  pollfd watched[2] = {{done_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return ProgramEnd::Unknown;
    }
    if (((watched[0].revents | watched[1].revents) & POLLNVAL) != 0) {
      return ProgramEnd::Unknown;
    }
    if (ready(watched[0].revents)) {
      const ssize_t read = read_done_byte(done_fd);
      if (read == 1) {
        return ProgramEnd::Finished;
      }
      // End of file: the program is dying; wait for the pidfd, which is
      // readable only once all its descriptors are closed.
      watched[0].fd = -1;
    }
    if (ready(watched[1].revents)) {
      // A byte sent right before the end is still in the pipe; the read
      // must not wait for one that never comes.
      pollfd pipe{done_fd, POLLIN, 0};
      const bool byte_sent = watched[0].fd >= 0 && ::poll(&pipe, 1, 0) == 1 &&
                             (pipe.revents & POLLIN) != 0 && read_done_byte(done_fd) == 1;
      return byte_sent ? ProgramEnd::Finished : ProgramEnd::Died;
    }
  }
}

std::unique_ptr<PortAccess> take_watched_port(const WatchedPort& port, PpdevCalls& ppdev,
                                              PortIoCalls& port_io) {
  BackendCalls calls{ppdev, port_io};
  return port_backend(port).take_again(port, calls);
}

void act_on_program_end(ProgramEnd end, WatcherActions& actions) {
  if (end != ProgramEnd::Died) {
    return;
  }
  auto port = actions.take_port();
  for (int tries = 1; !port && tries < Take_Again_Tries; ++tries) {
    actions.wait_to_try_again();
    port = actions.take_port();
  }
  if (port) {
    make_safe_state(*port);  // nobody to tell of a failure
    port.reset();            // given back before anything else
  }
  actions.silence_speaker();
}

int start_port_watcher(const WatchedPort& port) {
  WatchedPort watched = port;
  if (watched.console.empty() && ::isatty(STDOUT_FILENO) == 1) {
    if (const char* name = ::ttyname(STDOUT_FILENO)) {
      watched.console = name;
    }
  }
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U));
  if (pid_fd < 0) {
    return -1;
  }
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ::close(pid_fd);
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[1]);
    watch(ends[0], pid_fd, watched);
  }
  ::close(ends[0]);
  ::close(pid_fd);
  if (child < 0) {
    ::close(ends[1]);
    return -1;
  }
  return ends[1];
}

void watcher_finished(int done_fd) {
  if (done_fd >= 0) {
    tell_watcher_finished(done_fd);
    ::close(done_fd);
  }
}

}  // namespace platform
