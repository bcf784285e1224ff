#include "platform/real_port/port_backends.h"

#include <time.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/port_registers.h"
#include "platform/session/session_state.h"

namespace platform {
namespace {

constexpr int Busy_Retry_Step_Milliseconds = 50;

void pause_milliseconds(int milliseconds) {
  const timespec step{0, milliseconds * 1'000'000L};
  ::nanosleep(&step, nullptr);
}

Taking taken(std::unique_ptr<PortAccess> port) {
  Taking taking;
  taking.port = std::move(port);
  return taking;
}

Refusal ppdev_refusal(PpdevRefusal refusal) {
  switch (refusal) {
    case PpdevRefusal::Missing:
      return Refusal::Ppdev_Missing;
    case PpdevRefusal::Permission:
      return Refusal::Ppdev_Permission;
    case PpdevRefusal::Busy:
      return Refusal::Ppdev_Busy;
    case PpdevRefusal::Failed:
      break;
  }
  return Refusal::Ppdev_Failed;
}

WatchedPort watched_ppdev(const PortFacts& facts, const RealPortPlaces& places) {
  return {facts.parport.device, places.lock, "", places.ioports};
}

// A port refused as busy is tried again for a moment (a dead session's
// watcher holds it while it makes it safe), unless a stop request came.
Taking take_ppdev(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls) {
  PpdevOpening opened = open_ppdev_port(facts.parport.device, calls.ppdev);
  for (int waited = 0; opened.refusal == PpdevRefusal::Busy && stop_signal() == 0 &&
                       waited < places.busy_retry_milliseconds;
       waited += Busy_Retry_Step_Milliseconds) {
    pause_milliseconds(Busy_Retry_Step_Milliseconds);
    opened = open_ppdev_port(facts.parport.device, calls.ppdev);
  }
  if (opened.port) {
    return taken(std::move(opened.port));
  }
  return {nullptr, ppdev_refusal(opened.refusal), opened.reason, opened.error};
}

// No other holder of the direct-I/O lock, then the claim open_ppdev_port()
// makes (a claim that waits must be cut short by a signal).
std::unique_ptr<PortAccess> take_ppdev_again(const WatchedPort& port, BackendCalls& calls) {
  if (find_lock_holder(port.lock).outcome != LockHolder::Outcome::Free) {
    return nullptr;
  }
  return std::move(open_ppdev_port(port.ppdev_device, calls.ppdev).port);
}

WatchedPort watched_direct_io(const PortFacts& /*facts*/, const RealPortPlaces& places) {
  return {"", places.lock, "", places.ioports};
}

// The lock first, so that a second lptmenu is refused before ioperm().
Taking take_direct_io(const PortFacts& /*facts*/, const RealPortPlaces& places,
                      BackendCalls& calls) {
  PortLock lock(places.lock);
  if (lock.outcome() != PortLock::Outcome::Held) {
    const bool busy = lock.outcome() == PortLock::Outcome::Busy;
    return {nullptr, busy ? Refusal::Lock_Busy : Refusal::Lock_Failed, lock.reason(), lock.error()};
  }
  DirectIoOpening direct = open_direct_io_port(calls.port_io, std::move(lock));
  if (direct.port) {
    return taken(std::move(direct.port));
  }
  const Refusal refusal = direct.error == ENOSYS  ? Refusal::No_Port_Io
                          : direct.error == EPERM ? Refusal::Ioperm_Refused
                                                  : Refusal::Ioperm_Failed;
  return {nullptr, refusal, direct.reason, direct.error};
}

// In the program's order: no driver's claim in the kernel's I/O port list,
// then the lock, then the permission the process already holds (ioperm is
// inherited across fork, and not asked for again: the kernel may refuse it
// by now, for example after a lockdown).
std::unique_ptr<PortAccess> take_direct_io_again(const WatchedPort& port, BackendCalls& calls) {
  if (find_ioport_claims(port.ioports, Data_Register, Last_Register).outcome !=
      IoportClaims::Outcome::Free) {
    return nullptr;
  }
  PortLock lock(port.lock);
  if (lock.outcome() != PortLock::Outcome::Held) {
    return nullptr;
  }
  return std::make_unique<DirectIoPort>(calls.port_io, std::move(lock));
}

constexpr std::array<PortBackend, 2> Port_Backends{{
    {BackendKind::Ppdev, "ppdev", true, watched_ppdev, take_ppdev, take_ppdev_again},
    {BackendKind::Direct_Io, "direct I/O", false, watched_direct_io, take_direct_io,
     take_direct_io_again},
}};

}  // namespace

const PortBackend& port_backend(BackendKind kind) {
  for (const PortBackend& backend : Port_Backends) {
    if (backend.kind == kind) {
      return backend;
    }
  }
  return Port_Backends.front();
}

const PortBackend& port_backend(const WatchedPort& port) {
  return port_backend(port.ppdev_device.empty() ? BackendKind::Direct_Io : BackendKind::Ppdev);
}

}  // namespace platform
