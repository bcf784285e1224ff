#include "platform/real_port/port_backends.h"

#include <time.h>

#include <array>
#include <optional>
#include <utility>

#include "platform/session/session_state.h"

namespace platform {
namespace {

constexpr int Busy_Retry_Step_Milliseconds = 50;

// Waits milliseconds, or less when an end request comes; false when one
// has come (before or during the wait).
bool pause_unless_asked_to_end(int milliseconds) {
  if (end_request_signal() != 0) {
    return false;
  }
  const timespec step{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  // The wake-up pipe ends the wait when an end request comes.
  wait_ready(-1, 0, &step);
  return end_request_signal() == 0;
}

// A port refused as busy is tried again for up to busy_retry_milliseconds:
// a dead session's watcher holds it while it makes it safe. An end request
// ends the wait, and no further try is made after it.
template <typename Try>
auto tried_while_busy(const RealPortPlaces& places, Try attempt,
                      bool (*busy)(const decltype(attempt())&)) {
  std::optional<decltype(attempt())> result(attempt());
  for (int waited = 0; busy(*result) && waited < places.busy_retry_milliseconds;
       waited += Busy_Retry_Step_Milliseconds) {
    if (!pause_unless_asked_to_end(Busy_Retry_Step_Milliseconds)) {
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
TakeResult take_ppdev(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls,
                      const std::function<void(int fd)>& hand_over) {
  return tried_while_busy(
      places, [&] { return open_ppdev_port(facts.parport.device, calls.ppdev, hand_over); },
      +[](const TakeResult& taken) { return taken.refusal == Refusal::Ppdev_Busy; });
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
TakeResult take_direct_io(const PortFacts& /*facts*/, const RealPortPlaces& places,
                          BackendCalls& calls, const std::function<void(int fd)>& /*hand_over*/) {
  PortLock lock = tried_while_busy(
      places, [&] { return PortLock(places.lock); },
      +[](const PortLock& taken) { return taken.refusal() == Refusal::Lock_Busy; });
  if (lock.refusal() != Refusal::None) {
    return refused(lock.refusal(), lock.reason(), lock.error());
  }
  return open_direct_io_port(calls.port_io, std::move(lock));
}

// The permission the process already holds (ioperm is inherited across
// fork, and not asked for again), the lock kept through the copy of its
// descriptor.
std::unique_ptr<PortAccess> direct_io_through(const WatchedPort& /*port*/, int fd,
                                              BackendCalls& calls) {
  return std::make_unique<DirectIoPort>(calls.port_io, PortLock::adopted(fd));
}

constexpr std::array<PortBackend, 2> Port_Backends{{
    {BackendKind::Ppdev, true, watched_ppdev, take_ppdev, ppdev_through},
    {BackendKind::Direct_Io, false, watched_direct_io, take_direct_io, direct_io_through},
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
