// port_holder: another program on lptmenu's port, in the QEMU guest.
//
//   port_holder claim exclusive|shared MILLISECONDS
//       claims /dev/parport0 through ppdev (exclusive use, or a plain claim
//       that lets others wait for it), writes control 04 and data 55 (a
//       state of its own, for the trace to tell apart), says "holding" on
//       standard output, holds the port that long, then releases it;
//   port_holder end-then-release SIGNAL RELEASE CONTINUE
//       claims /dev/parport0 with a plain claim, writes control 04 and data
//       55, says "holding", then reads "PID WATCHER" from standard input:
//       stops WATCHER (SIGSTOP) when CONTINUE is not 0, sends SIGNAL to PID,
//       releases the port RELEASE milliseconds after that, continues
//       WATCHER CONTINUE milliseconds after it, and says "ended E released
//       R continued C": the milliseconds from the signal to PID's end (-1:
//       not within two seconds), to the release and to the continue;
//   port_holder copy PID PATH MILLISECONDS
//       takes a copy of PID's descriptor on PATH (pidfd_getfd), says
//       "copied", and keeps it that long.
//
// Exit status 0, or 1 with a line on standard error when a step failed.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int fail(const char* step) {
  std::fprintf(stderr, "port_holder: %s: %s\n", step, std::strerror(errno));
  return 1;
}

void say_and_hold(const char* word, long milliseconds) {
  std::printf("%s\n", word);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Opens /dev/parport0, claims it (exclusively when asked) and writes
// control 04 and data 55: the descriptor, or -1 with a line on standard
// error.
int take_and_write(bool exclusive) {
  const int fd = ::open("/dev/parport0", O_RDWR);
  if (fd < 0) {
    fail("open /dev/parport0");
    return -1;
  }
  if (exclusive && ::ioctl(fd, PPEXCL) != 0) {
    fail("PPEXCL");
    return -1;
  }
  if (::ioctl(fd, PPCLAIM) != 0) {
    fail("PPCLAIM");
    return -1;
  }
  int mode = IEEE1284_MODE_COMPAT;
  unsigned char control = 0x04;
  unsigned char data = 0x55;
  if (::ioctl(fd, PPSETMODE, &mode) != 0 || ::ioctl(fd, PPWCONTROL, &control) != 0 ||
      ::ioctl(fd, PPWDATA, &data) != 0) {
    fail("setting up and writing the port");
    return -1;
  }
  return fd;
}

int claim(bool exclusive, long milliseconds) {
  const int fd = take_and_write(exclusive);
  if (fd < 0) {
    return 1;
  }
  say_and_hold("holding", milliseconds);
  if (::ioctl(fd, PPRELEASE) != 0) {
    return fail("PPRELEASE");
  }
  ::close(fd);
  return 0;
}

// A count from the command line; -1 when it is none.
long number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  return errno != 0 || end == text || *end != '\0' || value < 0 ? -1 : value;
}

using Clock = std::chrono::steady_clock;

long since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits for pid_fd until deadline; the milliseconds from start to the end
// of the process, or -1.
long ended_by(int pid_fd, Clock::time_point start, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return -1;
    }
    pollfd watched{pid_fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left)) == 1) {
      return since(start);
    }
  }
}

int end_then_release(int signal_number, long release, long resume) {
  const int fd = take_and_write(false);
  if (fd < 0) {
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  char line[64] = {};
  char* space = nullptr;
  if (std::fgets(line, sizeof line, stdin) == nullptr ||
      (space = std::strchr(line, ' ')) == nullptr) {
    errno = EINVAL;
    return fail("reading PID WATCHER");
  }
  *space = '\0';
  space[std::strcspn(space + 1, "\n") + 1] = '\0';
  const long pid = number(line);
  const long watcher = number(space + 1);
  if (pid <= 0 || watcher < 0) {
    errno = EINVAL;
    return fail("reading PID WATCHER");
  }
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
  if (pid_fd < 0) {
    return fail("pidfd_open");
  }
  if (resume > 0 && (watcher <= 0 || ::kill(static_cast<pid_t>(watcher), SIGSTOP) != 0)) {
    return fail("stopping the watcher");
  }
  const auto start = Clock::now();
  if (::kill(static_cast<pid_t>(pid), signal_number) != 0) {
    return fail("signalling the program");
  }
  long ended = ended_by(pid_fd, start, start + std::chrono::milliseconds(release));
  std::this_thread::sleep_until(start + std::chrono::milliseconds(release));
  if (::ioctl(fd, PPRELEASE) != 0) {
    return fail("PPRELEASE");
  }
  const long released = since(start);
  if (ended < 0) {
    ended = ended_by(pid_fd, start, start + std::chrono::milliseconds(release + 2000));
  }
  long resumed = 0;
  if (resume > 0) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(resume));
    if (::kill(static_cast<pid_t>(watcher), SIGCONT) != 0) {
      return fail("continuing the watcher");
    }
    resumed = since(start);
  }
  std::printf("ended %ld released %ld continued %ld\n", ended, released, resumed);
  std::fflush(stdout);
  ::close(fd);
  return 0;
}

int copy(long pid, const std::string& path, long milliseconds) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 64; ++fd) {
    char target[256] = {};
    if (::readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0 &&
        path == target) {
      const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
      if (pid_fd < 0 || ::syscall(SYS_pidfd_getfd, pid_fd, fd, 0U) < 0) {
        return fail("pidfd_getfd");
      }
      say_and_hold("copied", milliseconds);
      return 0;
    }
  }
  errno = ENOENT;
  return fail(("no descriptor on " + path).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "claim") == 0 && number(argv[3]) >= 0) {
    return claim(std::strcmp(argv[2], "exclusive") == 0, number(argv[3]));
  }
  if (argc == 5 && std::strcmp(argv[1], "copy") == 0 && number(argv[2]) > 0 &&
      number(argv[4]) >= 0) {
    return copy(number(argv[2]), argv[3], number(argv[4]));
  }
  if (argc == 5 && std::strcmp(argv[1], "end-then-release") == 0 && number(argv[2]) > 0 &&
      number(argv[3]) >= 0 && number(argv[4]) >= 0) {
    return end_then_release(static_cast<int>(number(argv[2])), number(argv[3]), number(argv[4]));
  }
  std::fprintf(stderr,
               "usage: port_holder claim exclusive|shared MS | end-then-release SIGNAL MS MS"
               " | copy PID PATH MS\n");
  return 2;
}
