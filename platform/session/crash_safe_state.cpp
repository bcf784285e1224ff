#include "platform/session/crash_safe_state.h"

#include <atomic>

#include "platform/port_access.h"
#include "platform/session/handled_signals.h"
#include "platform/session/watcher_link.h"
#include "platform/speaker/speaker.h"

namespace platform {
namespace {

// Read inside the handler: one pointer, swapped whole, lock-free.
std::atomic<const CrashRegistry*> Registered{nullptr};
CrashRegistry Registry_Copy;

bool faults_again(int signal_number, const siginfo_t* info) {
  // A fault raised by the processor repeats when the handler returns;
  // a signal sent by kill() or raise() (si_code <= 0), a breakpoint or a
  // refused system call does not.
  const bool fault = signal_number == SIGSEGV || signal_number == SIGBUS ||
                     signal_number == SIGILL || signal_number == SIGFPE;
  return fault && info != nullptr && info->si_code > 0;
}

}  // namespace

CrashRegistration::CrashRegistration(const CrashRegistry& registry) {
  Registry_Copy = registry;
  Registered.store(&Registry_Copy);
}

CrashRegistration::~CrashRegistration() {
  Registered.store(nullptr);
}

// The signature is sigaction's (SA_SIGINFO).
// cppcheck-suppress constParameterPointer
extern "C" void last_gasp(int signal_number, siginfo_t* info, void* /*context*/) {
  // Once only: a fault inside the last gasp itself goes straight on to die.
  if (const CrashRegistry* registry = Registered.exchange(nullptr)) {
    if (registry->port != nullptr) {
      make_safe_state(*registry->port);
    }
    if (registry->speaker != nullptr) {
      registry->speaker->silence();
    }
    if (registry->terminal != nullptr) {
      registry->terminal();
    }
    tell_watcher_finished(registry->watcher_done_fd);
  }
  die_of_signal(signal_number, faults_again(signal_number, info));
}

}  // namespace platform
