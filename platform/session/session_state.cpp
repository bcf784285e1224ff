#include "platform/session/session_state.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/exit_status.h"

namespace platform {
namespace {

// Written by the handlers, read everywhere else.
volatile sig_atomic_t Phase = static_cast<sig_atomic_t>(SessionPhase::Running);
volatile sig_atomic_t First_End_Request = 0;
volatile sig_atomic_t Window_Changed = 0;
volatile sig_atomic_t Continued = 0;
volatile sig_atomic_t Suspend_Requested = 0;
volatile sig_atomic_t Watcher_Ended = 0;
void (*volatile Replace_Watcher)() = nullptr;

// A handler writes one byte, a wait watches the reading end. Both ends are
// non-blocking; a full pipe is readable all the same.
int Wake_Read = -1;
int Wake_Write = -1;

void wake() {
  if (Wake_Write >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(Wake_Write, "", 1);
  }
}

bool take_flag(volatile sig_atomic_t& flag) {
  if (flag == 0) {
    return false;
  }
  flag = 0;
  return true;
}

void drain_wake_pipe() {
  char bytes[64];
  while (Wake_Read >= 0 &&
         ::read(Wake_Read, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
  }
}

}  // namespace

void record_end_request(int signal_number) {
  const int saved_errno = errno;
  if (First_End_Request == 0) {
    First_End_Request = signal_number;
  }
  Phase = static_cast<sig_atomic_t>(
      session_phase() == SessionPhase::Running ? SessionPhase::Ending : SessionPhase::Hurrying);
  wake();
  errno = saved_errno;
}

void record_terminal_signal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGWINCH) {
    Window_Changed = 1;
  } else if (signal_number == SIGCONT) {
    Continued = 1;
  } else {
    Suspend_Requested = 1;
  }
  wake();
  errno = saved_errno;
}

void record_watcher_ended() {
  const int saved_errno = errno;
  Watcher_Ended = 1;
  wake();
  errno = saved_errno;
}

void set_watcher_replacement(void (*replace)()) {
  Replace_Watcher = replace;
}

void keep_watcher() {
  if (Watcher_Ended != 0) [[unlikely]] {
    Watcher_Ended = 0;
    if (const auto replace = Replace_Watcher) {
      replace();
    }
  }
}

bool make_wake_pipe() {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    Wake_Read = ends[0];
    Wake_Write = ends[1];
    return true;
  }
  return errno == EMFILE || errno == ENFILE;
}

void move_phase_to_ending() {
  if (session_phase() == SessionPhase::Running) {
    Phase = static_cast<sig_atomic_t>(SessionPhase::Ending);
  }
}

SessionPhase session_phase() {
  return static_cast<SessionPhase>(Phase);
}

int end_request_signal() {
  return First_End_Request;
}

int exit_status_unless_asked_to_end(int status) {
  const int first = First_End_Request;
  return first == 0 ? status : exit_status_for_signal(first);
}

bool take_window_change() {
  return take_flag(Window_Changed);
}
bool take_continue() {
  return take_flag(Continued);
}
bool take_suspend_request() {
  return take_flag(Suspend_Requested);
}

bool wait_ready(int fd, short events, const timespec* timeout) {
  keep_watcher();
  // poll() skips an entry whose descriptor is negative.
  pollfd watched[2] = {{fd, events, 0}, {Wake_Read, POLLIN, 0}};
  const int ready = ::ppoll(watched, 2, timeout, nullptr);
  if (ready < 0) {
    // A handler ran during the wait and woke the pipe: the wake-up read now,
    // before the caller acts on the signal, so that the next wait waits.
    drain_wake_pipe();
  }
  if (ready <= 0) {
    keep_watcher();
    return false;
  }
  if ((watched[1].revents & POLLIN) != 0) {
    drain_wake_pipe();
  }
  keep_watcher();
  return fd >= 0 && watched[0].revents != 0;
}

}  // namespace platform
