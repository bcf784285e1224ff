#include "platform/crash_safe_state.h"

#include <signal.h>

#include <array>
#include <atomic>

#include "platform/handled_signals.h"
#include "platform/port_registers.h"

namespace platform {
namespace {

// One thing the last gasp reaches: the call and the handle it takes. Read
// inside the handler; lock-free atomics are safe there.
template <typename Call>
class Registration {
 public:
  void set(Call what, int handle) {
    handle_.store(handle);
    call_.store(what);
  }
  // Forgets the call when it was registered with this handle.
  void forget(int handle) {
    if (handle_.load() == handle) {
      call_.store(nullptr);
    }
  }
  Call call() const { return call_.load(); }
  int handle() const { return handle_.load(); }

 private:
  std::atomic<Call> call_{nullptr};
  std::atomic<int> handle_{-1};
};

Registration<LastGaspPortWrite> Port;
Registration<LastGaspSilence> Speaker;
Registration<LastGaspDone> Done;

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
  if (const LastGaspPortWrite write = Port.call()) {
    const int handle = Port.handle();
    for (const RegisterWrite& safe : Safe_State_Writes) {
      write(handle, safe.address, safe.value);
    }
  }
  if (const LastGaspSilence silence = Speaker.call()) {
    silence(Speaker.handle());
  }
  if (const LastGaspDone done = Done.call()) {
    done(Done.handle());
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
  Port.set(write, handle);
}

void last_gasp_forget_port(int handle) {
  Port.forget(handle);
}

void last_gasp_speaker(LastGaspSilence silence, int handle) {
  install_once();
  Speaker.set(silence, handle);
}

void last_gasp_forget_speaker(int handle) {
  Speaker.forget(handle);
}

void last_gasp_done(LastGaspDone done, int handle) {
  install_once();
  Done.set(done, handle);
}

void last_gasp_forget_done(int handle) {
  Done.forget(handle);
}

}  // namespace platform
