#include "platform/terminal/stop_aware_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/stop_signals.h"

namespace platform {
namespace {

// A terminal's own description, opened afresh through /proc with O_NONBLOCK
// set on it alone, or -1 when fd is not a terminal or cannot be reopened (no
// /proc, a terminal the user may not open). Other files are left alone: a
// regular file's offset is shared with the shell, and a second description
// on a pipe would keep it open after the program let go of its end.
int own_nonblocking_terminal(int fd, int access) {
  if (::isatty(fd) != 1) {
    return -1;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Waits with the stop signals open until fd is ready for events, a stop
// signal arrives or the descriptor fails; errors show in the next read or
// write.
void wait_for(int fd, short events) {
  pollfd ready{fd, events, 0};
  ::ppoll(&ready, 1, nullptr, stop_signal_wait_mask());
}

bool ready_now(int fd, short events) {
  pollfd ready{fd, events, 0};
  return ::poll(&ready, 1, 0) == 1;
}

void close_own(int fd) {
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace

StopAwareInput::StopAwareInput(int fd) : fd_(fd), own_fd_(own_nonblocking_terminal(fd, O_RDONLY)) {}

StopAwareInput::~StopAwareInput() {
  close_own(own_fd_);
}

std::size_t StopAwareInput::read(char* buffer, std::size_t size) {
  for (;;) {
    if (look_for_stop_signals()) {
      return 0;
    }
    const long got = read_available(buffer, size);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    if (got < 0 && errno == EAGAIN) {
      wait_for(fd_, POLLIN);
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // End of input or a read error. A hang-up ends the input and raises
    // SIGHUP at once: let a stop signal that is already pending in now, so
    // it counts as what ended the input and not as a second request that
    // cuts the exit tones short.
    look_for_stop_signals();
    return 0;
  }
}

// What read(2) gives without blocking: bytes, 0 at the end, or -1 with errno
// (EAGAIN when nothing is there yet).
long StopAwareInput::read_available(char* buffer, std::size_t size) {
  if (own_fd_ >= 0) {
    return ::read(own_fd_, buffer, size);
  }
  if (!ready_now(fd_, POLLIN)) {
    errno = EAGAIN;
    return -1;
  }
  // Ready with nothing queued is the end of input (or a file that cannot
  // tell); otherwise take no more than is queued, so the read cannot block.
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) {
    size = std::min(size, static_cast<std::size_t>(queued));
  }
  return ::read(fd_, buffer, size);
}

StopAwareOutput::StopAwareOutput(int fd)
    : fd_(fd), own_fd_(own_nonblocking_terminal(fd, O_WRONLY)) {}

StopAwareOutput::~StopAwareOutput() {
  close_own(own_fd_);
}

void StopAwareOutput::write(std::string_view bytes) {
  while (!given_up_ && !bytes.empty()) {
    const long written = write_now(bytes);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      if (stop_signal() != 0) {
        given_up_ = true;
        return;
      }
      wait_for(fd_, POLLOUT);
      continue;
    }
    // A terminal that has gone away, a closed pipe or a full file must
    // never stop the program: the port still has to be brought to its safe
    // state, so the failed write is dropped.
    return;
  }
}

// What write(2) takes without blocking: a count, or -1 with errno (EAGAIN
// when there is no room yet).
long StopAwareOutput::write_now(std::string_view bytes) {
  if (own_fd_ >= 0) {
    return ::write(own_fd_, bytes.data(), bytes.size());
  }
  if (!ready_now(fd_, POLLOUT)) {
    errno = EAGAIN;
    return -1;
  }
  // A pipe with room takes up to PIPE_BUF bytes without blocking.
  return ::write(fd_, bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(PIPE_BUF)));
}

}  // namespace platform
