#include "platform/handled_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

volatile sig_atomic_t First_Stop = 0;
volatile sig_atomic_t Stop_Count = 0;
volatile sig_atomic_t Window_Changed = 0;
volatile sig_atomic_t Continued = 0;
volatile sig_atomic_t Suspend_Requested = 0;
// Set once the job-control stops are held; read outside the handlers only.
bool Job_Control_Held = false;
// The stop requests there were when the program last took a selection.
unsigned Seen_Stops = 0;

// The wake-up pipe: a handler writes one byte, a wait watches the reading
// end. Both ends are non-blocking; a full pipe is readable all the same.
int Wake_Read = -1;
int Wake_Write = -1;

void wake() {
  if (Wake_Write >= 0) {
    const int saved_errno = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(Wake_Write, "", 1);
    errno = saved_errno;
  }
}

extern "C" void record_stop(int signal_number) {
  if (First_Stop == 0) {
    First_Stop = signal_number;
  }
  Stop_Count = Stop_Count + 1;
  wake();
}

extern "C" void record_terminal_signal(int signal_number) {
  if (signal_number == SIGWINCH) {
    Window_Changed = 1;
  } else if (signal_number == SIGCONT) {
    Continued = 1;
  } else {
    Suspend_Requested = 1;
  }
  wake();
}

void must_succeed(int result, const char* what) {
  if (result != 0) {
    std::fprintf(stderr, "lptmenu: %s failed: %s\n", what, std::strerror(errno));
    std::exit(1);
  }
}

sigset_t signals_of(SignalRole role) {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& handled : Handled_Signals) {
    if (handled.role == role) {
      sigaddset(&set, handled.number);
    }
  }
  if (role == SignalRole::Stop_Request) {
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      sigaddset(&set, signal_number);
    }
  }
  return set;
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
  while (::read(Wake_Read, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
  }
}

}  // namespace

void install_signal_handling() {
  // With no descriptor to spare (an open-file limit of 3) there is no
  // pipe: a signal then wakes a wait only by interrupting it, and the
  // program refuses the port for the same limit before it drives anything.
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    Wake_Read = ends[0];
    Wake_Write = ends[1];
  } else if (errno != EMFILE && errno != ENFILE) {
    must_succeed(-1, "making the signal wake-up pipe");
  }

  const sigset_t stops = signals_of(SignalRole::Stop_Request);
  const sigset_t terminal = signals_of(SignalRole::Terminal);
  must_succeed(sigprocmask(SIG_BLOCK, &terminal, nullptr), "holding the terminal's signals");
  must_succeed(sigprocmask(SIG_UNBLOCK, &stops, nullptr), "opening the stop signals");

  // No handler restarts the call it interrupts: a wait for a shared claim
  // must end on Ctrl-C, and a write that the kernel held for job control
  // must come back to look at the stop request instead of asking again.
  struct sigaction stop_action {};
  stop_action.sa_handler = record_stop;
  stop_action.sa_mask = stops;
  struct sigaction terminal_action {};
  terminal_action.sa_handler = record_terminal_signal;
  terminal_action.sa_mask = terminal;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const HandledSignal& handled : Handled_Signals) {
    const struct sigaction* action = nullptr;
    switch (handled.role) {
      case SignalRole::Stop_Request:
        action = &stop_action;
        break;
      case SignalRole::Terminal:
        action = &terminal_action;
        break;
      case SignalRole::Ignored:
        action = &ignore;
        break;
      case SignalRole::Job_Control:  // the default until a stop request
      case SignalRole::Crash:        // installed with the first port or speaker
        break;
    }
    if (action != nullptr) {
      must_succeed(sigaction(handled.number, action, nullptr), "installing a signal handler");
    }
  }
  // A real-time signal a debugger or valgrind keeps for itself refuses a
  // handler; it is not ours to have.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaction(signal_number, &stop_action, nullptr);
  }
}

void open_terminal_signals() {
  const sigset_t terminal = signals_of(SignalRole::Terminal);
  sigprocmask(SIG_UNBLOCK, &terminal, nullptr);
}

int stop_signal() {
  const int first = First_Stop;
  if (first != 0 && !Job_Control_Held) {
    Job_Control_Held = true;
    const sigset_t job_control = signals_of(SignalRole::Job_Control);
    sigprocmask(SIG_BLOCK, &job_control, nullptr);
  }
  return first;
}

void mark_stop_requests_seen() {
  Seen_Stops = static_cast<unsigned>(Stop_Count);
}

bool stop_request_since_mark() {
  return static_cast<unsigned>(Stop_Count) != Seen_Stops;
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

void suspend_as_asked() {
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  struct sigaction own {};
  if (sigaction(SIGTSTP, &stop_default, &own) != 0) {
    return;
  }
  // Open, so it stops the program before kill() returns.
  kill(getpid(), SIGTSTP);
  sigaction(SIGTSTP, &own, nullptr);
}

bool wait_ready(int fd, short events, const timespec* timeout) {
  // poll() skips an entry whose descriptor is negative.
  pollfd watched[2] = {{fd, events, 0}, {Wake_Read, POLLIN, 0}};
  const int ready = ::ppoll(watched, 2, timeout, nullptr);
  if (ready <= 0) {
    return false;
  }
  if ((watched[1].revents & POLLIN) != 0) {
    drain_wake_pipe();
  }
  return fd >= 0 && watched[0].revents != 0;
}

}  // namespace platform
