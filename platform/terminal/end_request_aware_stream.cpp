#include "platform/terminal/end_request_aware_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/monotonic_time.h"
#include "platform/session/session_state.h"
#include "platform/terminal/terminal_modes.h"

namespace platform {
namespace {

bool is_regular_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// A terminal's or a pipe's own description, opened afresh through /proc
// with O_NONBLOCK set on it alone, or -1 for anything else or when it
// cannot be reopened (no /proc, a terminal the user may not open, a pipe
// with no reader left, a socket). A regular file is left alone: its offset
// is shared with the shell.
int own_nonblocking_description(int fd, int access) {
  struct stat status {};
  const bool terminal = ::isatty(fd) == 1;
  const bool pipe = ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
  if (!terminal && !pipe) {
    return -1;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool ready_now(int fd, short events) {
  pollfd ready{fd, events, 0};
  return ::poll(&ready, 1, 0) == 1;
}

// The time from now to deadline (CLOCK_MONOTONIC) in left; false once it
// has come.
bool time_left(const timespec& deadline, timespec& left) {
  const long long nanoseconds = as_nanoseconds(deadline) - monotonic_nanoseconds();
  if (nanoseconds <= 0) {
    return false;
  }
  left = as_timespec(nanoseconds);
  return true;
}

void close_own(int fd) {
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace

EndRequestAwareInput::EndRequestAwareInput(int fd)
    : fd_(fd),
      own_fd_(own_nonblocking_description(fd, O_RDONLY)),
      regular_file_(is_regular_file(fd)) {}

EndRequestAwareInput::~EndRequestAwareInput() {
  close_own(own_fd_);
}

long EndRequestAwareInput::read_now(char* buffer, std::size_t size) {
  for (;;) {
    long got = 0;
    if (own_fd_ >= 0) {
      got = ::read(own_fd_, buffer, size);
    } else if (regular_file_) {
      got = ::read(fd_, buffer, size);
    } else if (!ready_now(fd_, POLLIN)) {
      return -1;
    } else {
      // Ready with nothing queued is the end of input (or a file that
      // cannot tell); otherwise take no more than is queued, so the read
      // cannot block.
      int queued = 0;
      if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) {
        size = std::min(size, static_cast<std::size_t>(queued));
      }
      got = ::read(fd_, buffer, size);
    }
    if (got >= 0) {
      return got;
    }
    if (errno == EAGAIN) {
      return -1;
    }
    if (errno != EINTR) {
      return 0;
    }
  }
}

void EndRequestAwareInput::wait() {
  wait_ready(fd_, POLLIN, nullptr);
}

EndRequestAwareOutput::EndRequestAwareOutput(int fd)
    : fd_(fd),
      own_fd_(own_nonblocking_description(fd, O_WRONLY)),
      regular_file_(is_regular_file(fd)),
      terminal_(::isatty(fd) == 1) {}

EndRequestAwareOutput::~EndRequestAwareOutput() {
  close_own(own_fd_);
}

std::size_t EndRequestAwareOutput::write(std::string_view bytes, const timespec* deadline) {
  const std::size_t size = bytes.size();
  while (!given_up_ && !bytes.empty()) {
    if (session_ending() && kept_from_terminal()) {
      return size;  // dropped; once the job is in the foreground again, it draws
    }
    const long written = write_now(bytes);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      if (end_request_signal() != 0) {
        given_up_ = true;
        return size;
      }
      timespec left{};
      if (deadline != nullptr && !time_left(*deadline, left)) {
        return size - bytes.size();
      }
      wait_ready(fd_, POLLOUT, deadline != nullptr ? &left : nullptr);
      continue;
    }
    // A terminal that has gone away, a closed pipe or a full file must
    // never stop the program: the port still has to be brought to its safe
    // state, so the failed write is dropped.
    return size;
  }
  return size;
}

// What write(2) takes without blocking: a count, or -1 with errno (EAGAIN
// when there is no room yet).
long EndRequestAwareOutput::write_now(std::string_view bytes) {
  if (own_fd_ >= 0) {
    return ::write(own_fd_, bytes.data(), bytes.size());
  }
  if (regular_file_) {
    return ::write(fd_, bytes.data(), bytes.size());
  }
  if (!ready_now(fd_, POLLOUT)) {
    errno = EAGAIN;
    return -1;
  }
  // A pipe with room takes up to PIPE_BUF bytes without blocking.
  return ::write(fd_, bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(PIPE_BUF)));
}

// A terminal that is not ours (terminal_modes.h) is the shell's or another
// job's: whatever tostop says, nothing of the program's lands on its screen.
bool EndRequestAwareOutput::kept_from_terminal() const {
  return terminal_ && !terminal_is_ours(fd_);
}

void write_standard_error(std::string_view text) {
  EndRequestAwareOutput error(STDERR_FILENO);
  error.write(text);
}

}  // namespace platform
