#include "platform/stop_signals.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {
namespace {

volatile sig_atomic_t First_Signal = 0;
volatile sig_atomic_t Signal_Count = 0;
sigset_t Wait_Mask;
bool Installed = false;

// The signals whose default action ends the process and that are neither
// crashes (see crash_safe_state.h) nor ignored here (SIGPIPE, SIGXFSZ).
constexpr std::initializer_list<int> Named_Stops = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                                    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                                    SIGPWR,  SIGIO,   SIGSTKFLT};

extern "C" void record_stop(int signal_number) {
  if (First_Signal == 0) {
    First_Signal = signal_number;
  }
  Signal_Count = Signal_Count + 1;
}

sigset_t stop_set() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal_number : Named_Stops) {
    sigaddset(&stops, signal_number);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&stops, signal_number);
  }
  return stops;
}

}  // namespace

void must_succeed(int result, const char* what) {
  if (result != 0) {
    std::fprintf(stderr, "lptmenu: %s failed: %s\n", what, std::strerror(errno));
    std::exit(1);
  }
}

void install_stop_signals() {
  const sigset_t stops = stop_set();
  sigset_t previous;
  must_succeed(sigprocmask(SIG_BLOCK, &stops, &previous), "blocking the stop signals");
  Wait_Mask = previous;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&stops, signal_number) == 1) {
      sigdelset(&Wait_Mask, signal_number);
    }
  }

  struct sigaction action {};
  action.sa_handler = record_stop;
  action.sa_mask = stops;
  action.sa_flags = 0;  // no SA_RESTART: a wait must return to look at the request
  for (int signal_number : Named_Stops) {
    must_succeed(sigaction(signal_number, &action, nullptr), "installing a signal handler");
  }
  // A real-time signal a debugger or valgrind keeps for itself refuses a
  // handler; it is not ours to have.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaction(signal_number, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal_number : {SIGPIPE, SIGXFSZ}) {
    must_succeed(sigaction(signal_number, &ignore, nullptr), "ignoring a signal");
  }
  Installed = true;
}

void with_stop_signals_open(const std::function<void()>& work) {
  sigset_t held;
  must_succeed(sigprocmask(SIG_SETMASK, &Wait_Mask, &held), "opening the stop signals");
  work();
  must_succeed(sigprocmask(SIG_SETMASK, &held, nullptr), "blocking the stop signals");
}

int stop_signal() {
  return First_Signal;
}

unsigned stop_signal_count() {
  return static_cast<unsigned>(Signal_Count);
}

bool look_for_stop_signals() {
  if (Installed) {
    // With no descriptor and no time to wait, ppoll() returns at once, and
    // through the handler when a stop signal was pending.
    const timespec no_wait{0, 0};
    ::ppoll(nullptr, 0, &no_wait, &Wait_Mask);
  }
  return First_Signal != 0;
}

const sigset_t* stop_signal_wait_mask() {
  return Installed ? &Wait_Mask : nullptr;
}

}  // namespace platform
