#include "platform/crash_safe_state.h"

#include <signal.h>

#include <array>
#include <atomic>

#include "platform/handled_signals.h"
#include "platform/port_registers.h"

namespace platform {
namespace {

// Read inside the handler; lock-free atomics are safe there.
std::atomic<LastGaspPortWrite> Port_Write{nullptr};
std::atomic<int> Port_Handle{-1};
std::atomic<LastGaspSilence> Speaker_Silence{nullptr};
std::atomic<int> Speaker_Handle{-1};
std::atomic<LastGaspDone> Done{nullptr};
std::atomic<int> Done_Handle{-1};

std::array<struct sigaction, NSIG> Previous{};
bool Installed = false;

// Its own stack, so that a stack overflow still gets its last gasp.
alignas(16) std::array<char, 65536> Handler_Stack{};

bool faults_again(int signal_number, const siginfo_t* info) {
  // A fault raised by the processor repeats when the handler returns;
  // a signal sent by kill() or raise() (si_code <= 0), a breakpoint or a
  // refused system call does not.
  const bool fault = signal_number == SIGSEGV || signal_number == SIGBUS ||
                     signal_number == SIGILL || signal_number == SIGFPE;
  return fault && info != nullptr && info->si_code > 0;
}

extern "C" void last_gasp(int signal_number, siginfo_t* info, void* /*context*/) {
  if (const LastGaspPortWrite write = Port_Write.load()) {
    const int handle = Port_Handle.load();
    for (const RegisterWrite& safe : Safe_State_Writes) {
      write(handle, safe.address, safe.value);
    }
  }
  if (const LastGaspSilence silence = Speaker_Silence.load()) {
    silence(Speaker_Handle.load());
  }
  if (const LastGaspDone done = Done.load()) {
    done(Done_Handle.load());
  }
  // Die of the same signal: the disposition from before (the default, or
  // a sanitizer's report), then the signal again where returning alone
  // would not bring it back.
  struct sigaction then = Previous[static_cast<std::size_t>(signal_number)];
  if (then.sa_handler == SIG_IGN) {
    then.sa_handler = SIG_DFL;
  }
  sigaction(signal_number, &then, nullptr);
  if (!faults_again(signal_number, info)) {
    raise(signal_number);
  }
}

void install_once() {
  if (Installed) {
    return;
  }
  Installed = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = Handler_Stack.data();
    own.ss_size = Handler_Stack.size();
    sigaltstack(&own, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = last_gasp;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const HandledSignal& handled : Handled_Signals) {
    if (handled.role == SignalRole::Crash) {
      sigaction(handled.number, &action, &Previous[static_cast<std::size_t>(handled.number)]);
    }
  }
}

}  // namespace

void last_gasp_port(LastGaspPortWrite write, int handle) {
  install_once();
  Port_Handle.store(handle);
  Port_Write.store(write);
}

void last_gasp_forget_port(int handle) {
  if (Port_Handle.load() == handle) {
    Port_Write.store(nullptr);
  }
}

void last_gasp_speaker(LastGaspSilence silence, int handle) {
  install_once();
  Speaker_Handle.store(handle);
  Speaker_Silence.store(silence);
}

void last_gasp_forget_speaker(int handle) {
  if (Speaker_Handle.load() == handle) {
    Speaker_Silence.store(nullptr);
  }
}

void last_gasp_done(LastGaspDone done, int handle) {
  install_once();
  Done_Handle.store(handle);
  Done.store(done);
}

void last_gasp_forget_done(int handle) {
  if (Done_Handle.load() == handle) {
    Done.store(nullptr);
  }
}

}  // namespace platform
