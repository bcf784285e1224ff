#include "platform/session/handled_signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/process/exit_status.h"
#include "platform/process/program_name.h"
#include "platform/session/crash_safe_state.h"
#include "platform/session/session_state.h"

namespace platform {
namespace {

// The crash signals' dispositions from before the program set its own: the
// default, or a sanitizer's report.
struct sigaction Before_Crash[NSIG] {};

// Its own stack, so that a stack overflow still gets its last gasp.
alignas(16) char Crash_Stack[65536];

// From the instant the session starts ending: SIGTTOU and SIGTTIN
// ignored. Async-signal-safe.
void ignore_job_control_stops() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const HandledSignal& handled : Handled_Signals) {
    if (handled.role == SignalRole::Job_Control) {
      sigaction(handled.number, &ignore, nullptr);
    }
  }
}

extern "C" void on_end_request(int signal_number) {
  const int saved_errno = errno;
  ignore_job_control_stops();  // before the phase moves
  record_end_request(signal_number);
  errno = saved_errno;
}

extern "C" void on_watcher_ended(int /*signal_number*/) {
  record_watcher_ended();
}

extern "C" void on_terminal_signal(int signal_number) {
  record_terminal_signal(signal_number);
}

bool faults_again(int signal_number, const siginfo_t* info) {
  // A fault raised by the processor repeats when the handler returns;
  // a signal sent by kill() or raise() (si_code <= 0), a breakpoint or a
  // refused system call does not.
  const bool fault = signal_number == SIGSEGV || signal_number == SIGBUS ||
                     signal_number == SIGILL || signal_number == SIGFPE;
  return fault && info != nullptr && info->si_code > 0;
}

// A crash's way out once its last gasp is made: the disposition the signal
// had before the program set its own (the default where it was ignored, or
// a sanitizer's report), and the signal again unless returning brings the
// fault back by itself. The handler then returns, and the program dies of
// the signal.
void die_of_signal(int signal_number, bool fault_comes_back) {
  struct sigaction found = Before_Crash[static_cast<std::size_t>(signal_number)];
  if ((found.sa_flags & SA_SIGINFO) == 0 && found.sa_handler == SIG_IGN) {
    found.sa_handler = SIG_DFL;
  }
  sigaction(signal_number, &found, nullptr);
  // A fault raised by the processor comes back by itself once the handler
  // returns; a signal that was sent is sent again, and arrives then too
  // (the handler holds every signal), to the disposition set above.
  if (!fault_comes_back) {
    raise(signal_number);
  }
}

// The signature is sigaction's (SA_SIGINFO).
// cppcheck-suppress constParameterPointer
extern "C" void on_crash(int signal_number, siginfo_t* info, void* /*context*/) {
  last_gasp();
  die_of_signal(signal_number, faults_again(signal_number, info));
}

[[noreturn]] void set_up_failed(const char* what) {
  const std::string message = program_prefix() + what + " failed: " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(Exit_Setup_Failed);
}

void must_succeed(int result, const char* what) {
  if (result != 0) {
    set_up_failed(what);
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
  if (role == SignalRole::End_Request) {
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      sigaddset(&set, signal_number);
    }
  }
  return set;
}

void use_crash_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = Crash_Stack;
    own.ss_size = sizeof Crash_Stack;
    sigaltstack(&own, nullptr);
  }
}

// The disposition each role's signals get at program entry. No handler
// restarts the call it interrupts: a wait for a shared claim must end on
// Ctrl-C, and a write that the kernel held for job control must come back
// to look at the end request instead of asking again; the watcher's end
// alone interrupts nothing that would not be asked again.
struct sigaction action_for(SignalRole role) {
  struct sigaction action {};
  switch (role) {
    case SignalRole::End_Request:
      action.sa_handler = on_end_request;
      action.sa_mask = signals_of(SignalRole::End_Request);
      break;
    case SignalRole::Terminal:
      action.sa_handler = on_terminal_signal;
      action.sa_mask = signals_of(SignalRole::Terminal);
      break;
    case SignalRole::Job_Control:  // the default until the session ends
      action.sa_handler = SIG_DFL;
      break;
    case SignalRole::Ignored:
      action.sa_handler = SIG_IGN;
      break;
    case SignalRole::Watcher:
      action.sa_handler = on_watcher_ended;
      action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
      break;
    case SignalRole::Crash:
      action.sa_sigaction = on_crash;
      sigfillset(&action.sa_mask);
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      break;
  }
  return action;
}

}  // namespace

void install_signal_handling() {
  if (!make_wake_pipe()) {
    set_up_failed("making the signal wake-up pipe");
  }

  const sigset_t end_requests = signals_of(SignalRole::End_Request);
  const sigset_t terminal = signals_of(SignalRole::Terminal);
  const sigset_t watcher = signals_of(SignalRole::Watcher);
  must_succeed(sigprocmask(SIG_BLOCK, &terminal, nullptr), "holding the terminal's signals");
  must_succeed(sigprocmask(SIG_BLOCK, &watcher, nullptr), "holding the watcher's end");
  must_succeed(sigprocmask(SIG_UNBLOCK, &end_requests, nullptr), "opening the end requests");

  use_crash_stack();
  for (const HandledSignal& handled : Handled_Signals) {
    if (handled.role == SignalRole::Job_Control) {
      continue;  // left at its default until the session ends
    }
    const struct sigaction action = action_for(handled.role);
    const bool crash = handled.role == SignalRole::Crash;
    must_succeed(
        sigaction(handled.number, &action,
                  crash ? &Before_Crash[static_cast<std::size_t>(handled.number)] : nullptr),
        crash ? "installing the crash handler" : "installing a signal handler");
  }
  // A crash signal blocked by whoever started the program would never
  // reach its handler.
  const sigset_t crashes = signals_of(SignalRole::Crash);
  must_succeed(sigprocmask(SIG_UNBLOCK, &crashes, nullptr), "opening the crash signals");
  // A real-time signal a debugger or valgrind keeps for itself refuses a
  // handler; it is not ours to have.
  const struct sigaction end_request_action = action_for(SignalRole::End_Request);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaction(signal_number, &end_request_action, nullptr);
  }
}

void open_terminal_signals() {
  const sigset_t terminal = signals_of(SignalRole::Terminal);
  const sigset_t watcher = signals_of(SignalRole::Watcher);
  sigprocmask(SIG_UNBLOCK, &terminal, nullptr);
  sigprocmask(SIG_UNBLOCK, &watcher, nullptr);
}

void enter_ending() {
  // An end request may move the phase at any instant; with it held off,
  // Ending cannot overwrite a Hurrying that just came.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  ignore_job_control_stops();
  move_phase_to_ending();
  sigprocmask(SIG_SETMASK, &before, nullptr);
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

void ignore_signals_for_watcher() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      sigaction(signal_number, &ignore, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace platform
