#include "platform/session/crash_safe_state.h"

#include <atomic>

#include "platform/port_access.h"
#include "platform/session/session_state.h"
#include "platform/speaker.h"

namespace platform {
namespace {

// Read inside the handler: one pointer, swapped whole, lock-free.
std::atomic<const CrashRegistry*> Registered{nullptr};
CrashRegistry Registry_Copy;

}  // namespace

CrashRegistration::CrashRegistration(const CrashRegistry& registry) {
  Registry_Copy = registry;
  Registered.store(&Registry_Copy);
}

CrashRegistration::~CrashRegistration() {
  Registered.store(nullptr);
}

void last_gasp() {
  // Once only: a fault inside the last gasp itself goes straight on to die.
  if (const CrashRegistry* registry = Registered.exchange(nullptr)) {
    set_watcher_replacement(nullptr);  // no fork inside the handler
    // The watcher is told only what is true: safe state refused, or no
    // port to make it through, it tries again once the program is gone.
    const bool made = registry->port != nullptr && make_safe_state(*registry->port).made;
    if (registry->speaker != nullptr) {
      registry->speaker->silence();
    }
    if (registry->terminal != nullptr) {
      registry->terminal();
    }
    if (made && registry->tell_watcher_finished != nullptr) {
      registry->tell_watcher_finished(registry->watcher_link);
    }
  }
}

}  // namespace platform
