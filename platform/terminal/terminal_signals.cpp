#include "platform/terminal/terminal_signals.h"

#include <unistd.h>

#include <initializer_list>

#include "platform/stop_signals.h"

namespace platform {
namespace {

volatile sig_atomic_t Window_Changed = 0;
volatile sig_atomic_t Continued = 0;
volatile sig_atomic_t Suspend_Requested = 0;
sigset_t Wait_Mask;
sigset_t Only_Mask;
bool Installed = false;

extern "C" void record_terminal_signal(int signal_number) {
  if (signal_number == SIGWINCH) {
    Window_Changed = 1;
  } else if (signal_number == SIGCONT) {
    Continued = 1;
  } else {
    Suspend_Requested = 1;
  }
}

bool take_flag(volatile sig_atomic_t& flag) {
  if (flag == 0) {
    return false;
  }
  flag = 0;
  return true;
}

}  // namespace

void install_terminal_signals() {
  sigset_t own;
  sigemptyset(&own);
  for (int signal_number : {SIGWINCH, SIGCONT, SIGTSTP}) {
    sigaddset(&own, signal_number);
  }
  sigset_t previous;
  must_succeed(sigprocmask(SIG_BLOCK, &own, &previous), "blocking the terminal signals");
  Only_Mask = previous;
  const sigset_t* stop_wait = stop_signal_wait_mask();
  Wait_Mask = stop_wait != nullptr ? *stop_wait : previous;
  for (int signal_number : {SIGWINCH, SIGCONT, SIGTSTP}) {
    sigdelset(&Only_Mask, signal_number);
    sigdelset(&Wait_Mask, signal_number);
  }

  struct sigaction action {};
  action.sa_handler = record_terminal_signal;
  action.sa_mask = own;
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGWINCH, SIGCONT, SIGTSTP}) {
    must_succeed(sigaction(signal_number, &action, nullptr), "installing a signal handler");
  }
  Installed = true;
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

const sigset_t* terminal_wait_mask() {
  return Installed ? &Wait_Mask : stop_signal_wait_mask();
}

const sigset_t* terminal_signals_only_mask() {
  return Installed ? &Only_Mask : nullptr;
}

void suspend_as_asked() {
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  struct sigaction own {};
  if (sigaction(SIGTSTP, &stop_default, &own) != 0) {
    return;
  }
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  // Sent while blocked, it stops the program the moment it is opened.
  kill(getpid(), SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  sigprocmask(SIG_BLOCK, &suspend, nullptr);
  sigaction(SIGTSTP, &own, nullptr);
}

}  // namespace platform
