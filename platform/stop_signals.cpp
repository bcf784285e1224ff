#include "platform/stop_signals.h"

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

extern "C" void Record_Stop(int signal_number) {
  if (First_Signal == 0) {
    First_Signal = signal_number;
  }
  Signal_Count = Signal_Count + 1;
}

void Must(int result, const char* what) {
  if (result != 0) {
    std::fprintf(stderr, "lptmenu: %s failed: %s\n", what, std::strerror(errno));
    std::exit(1);
  }
}

}  // namespace

void install_stop_signals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigset_t previous;
  Must(sigprocmask(SIG_BLOCK, &stops, &previous), "blocking the stop signals");
  Wait_Mask = previous;
  sigdelset(&Wait_Mask, SIGINT);
  sigdelset(&Wait_Mask, SIGTERM);
  sigdelset(&Wait_Mask, SIGHUP);

  struct sigaction action {};
  action.sa_handler = Record_Stop;
  action.sa_mask = stops;
  action.sa_flags = 0;  // no SA_RESTART: a wait must return to look at the request
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    Must(sigaction(signal_number, &action, nullptr), "installing a signal handler");
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  Must(sigaction(SIGPIPE, &ignore, nullptr), "ignoring SIGPIPE");
  Installed = true;
}

int stop_signal() {
  return First_Signal;
}

unsigned stop_signal_count() {
  return static_cast<unsigned>(Signal_Count);
}

const sigset_t* stop_signal_wait_mask() {
  return Installed ? &Wait_Mask : nullptr;
}

}  // namespace platform
