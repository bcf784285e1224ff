#include "platform/real_port/port_backends.h"

#include <time.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/port_registers.h"
#include "platform/session/session_state.h"

namespace platform {
namespace {

constexpr int Busy_Retry_Step_Milliseconds = 50;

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

// A port refused as busy is tried again for up to busy_retry_milliseconds:
// a dead session's watcher holds it while it makes it safe. A stop request
// ends the wait, and no further try is made after it.
template <typename Try>
auto tried_while_busy(const RealPortPlaces& places, Try attempt,
                      bool (*busy)(const decltype(attempt())&)) {
  std::optional<decltype(attempt())> result(attempt());
  for (int waited = 0; busy(*result) && waited < places.busy_retry_milliseconds;
       waited += Busy_Retry_Step_Milliseconds) {
    if (!pause_unless_stopped(Busy_Retry_Step_Milliseconds)) {
      break;
    }
    result.reset();  // the one refused is let go before the next try
    result.emplace(attempt());
  }
  return std::move(*result);
}

WatchedPort watched_ppdev(const PortFacts& facts) {
  return {facts.parport.device, ""};
}

// Each descriptor goes to the watcher before its claim is asked for, so
// that from the claim's own control write on the watcher shares the claim.
Taking take_ppdev(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls,
                  const std::function<void(int fd)>& hand_over) {
  PpdevOpening opened = tried_while_busy(
      places, [&] { return open_ppdev_port(facts.parport.device, calls.ppdev, hand_over); },
      +[](const PpdevOpening& opening) { return opening.refusal == PpdevRefusal::Busy; });
  Taking taking;
  if (opened.port) {
    taking.port = std::move(opened.port);
    return taking;
  }
  taking.refusal = ppdev_refusal(opened.refusal);
  taking.reason = std::move(opened.reason);
  taking.error = opened.error;
  taking.left_unsafe = opened.left_unsafe;
  return taking;
}

std::unique_ptr<PortAccess> ppdev_through(const WatchedPort& port, int fd, BackendCalls& calls) {
  return std::make_unique<PpdevPort>(calls.ppdev, fd, port.ppdev_device);
}

WatchedPort watched_direct_io(const PortFacts& /*facts*/) {
  return {"", ""};
}

// The lock first, so that a second lptmenu is refused before ioperm(); a
// lock held by a session that has just died (its watcher making the port
// safe) is waited for as ppdev waits for its claim.
Taking take_direct_io(const PortFacts& /*facts*/, const RealPortPlaces& places, BackendCalls& calls,
                      const std::function<void(int fd)>& /*hand_over*/) {
  PortLock lock = tried_while_busy(
      places, [&] { return PortLock(places.lock); },
      +[](const PortLock& held) { return held.outcome() == PortLock::Outcome::Busy; });
  Taking taking;
  if (lock.outcome() != PortLock::Outcome::Held) {
    const bool busy = lock.outcome() == PortLock::Outcome::Busy;
    taking.refusal = busy ? Refusal::Lock_Busy : Refusal::Lock_Failed;
    taking.reason = lock.reason();
    taking.error = lock.error();
    return taking;
  }
  DirectIoOpening direct = open_direct_io_port(calls.port_io, std::move(lock));
  if (direct.port) {
    taking.descriptor = direct.port->lock_fd();
    taking.port = std::move(direct.port);
    return taking;
  }
  taking.refusal = direct.error == ENOSYS  ? Refusal::No_Port_Io
                   : direct.error == EPERM ? Refusal::Ioperm_Refused
                                           : Refusal::Ioperm_Failed;
  taking.reason = std::move(direct.reason);
  taking.error = direct.error;
  return taking;
}

// The permission the process already holds (ioperm is inherited across
// fork, and not asked for again), the lock kept through the copy of its
// descriptor.
std::unique_ptr<PortAccess> direct_io_through(const WatchedPort& /*port*/, int fd,
                                              BackendCalls& calls) {
  return std::make_unique<DirectIoPort>(calls.port_io, PortLock::adopted(fd));
}

constexpr std::array<PortBackend, 2> Port_Backends{{
    {BackendKind::Ppdev, "ppdev", true, watched_ppdev, take_ppdev, ppdev_through},
    {BackendKind::Direct_Io, "direct I/O", false, watched_direct_io, take_direct_io,
     direct_io_through},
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

bool pause_unless_stopped(int milliseconds) {
  if (stop_signal() != 0) {
    return false;
  }
  const timespec step{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  // The wake-up pipe ends the wait when a stop request comes.
  wait_ready(-1, 0, &step);
  return stop_signal() == 0;
}

}  // namespace platform
