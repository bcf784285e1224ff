#include "platform/real_port/port_backends.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/monotonic_time.h"
#include "platform/real_port/port_lock.h"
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
  const timespec step = as_timespec(milliseconds_as_nanoseconds(milliseconds));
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

WatchedPort ppdev_watcher_needs(const PortFacts& facts) {
  return {BackendKind::Ppdev, facts.parport.device, "", facts.parport.holder_file};
}

// Taking the port writes a register (the claim writes the control
// register), so the watcher is started before the device is opened, and
// each descriptor goes to it before its claim is asked for: from the
// claim's own control write on the watcher shares the claim.
TakeResult take_ppdev(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls,
                      WatcherHandOver& watcher) {
  watcher.start_watcher();
  const auto before_claim = [&watcher](int fd) { watcher.hand_over(fd); };
  TakeResult taken = tried_while_busy(
      places, [&] { return open_ppdev_port(facts.parport.device, calls.ppdev, before_claim); },
      +[](const TakeResult& taking) { return taking.refusal == Refusal::Ppdev_Busy; });
  // A watcher of an ended session holds the port only while it makes it
  // safe, unless it is stopped or traced: named as such where it is the
  // only one with the device open.
  if (taken.refusal == Refusal::Ppdev_Busy) {
    if (const std::string watchers =
            ended_session_watchers_holding(places.lock.proc, facts.parport.device);
        !watchers.empty()) {
      taken.reason += "; " + facts.parport.device + " is held by " + watchers;
    }
  }
  return taken;
}

std::unique_ptr<PortAccess> ppdev_from_descriptor(const WatchedPort& port, int fd,
                                                  BackendCalls& calls) {
  return std::make_unique<PpdevPort>(calls.ppdev, fd, port.ppdev_device);
}

// Refused writes through ppdev: the program's file never had its claim,
// which it had asked (each descriptor is handed over right before its
// claim), and the kernel may have granted it since.
std::unique_ptr<PortAccess> ppdev_afresh(const WatchedPort& port, BackendCalls& calls) {
  return claim_afresh_for_safe_state(port.ppdev_device, port.ppdev_holder_file, calls.ppdev);
}

WatchedPort direct_io_watcher_needs(const PortFacts& /*facts*/) {
  return {BackendKind::Direct_Io, "", "", ""};
}

// The lock first, so that a second lptmenu is refused before ioperm(); a
// lock held by a session that has just died (its watcher making the port
// safe) is waited for as ppdev waits for its claim. Nothing reaches the
// port before the first write, and the watcher needs ioperm()'s
// permission, inherited with the fork: the lock's descriptor is handed
// over, starting the watcher, once the registers are granted.
TakeResult take_direct_io(const PortFacts& /*facts*/, const RealPortPlaces& places,
                          BackendCalls& calls, WatcherHandOver& watcher) {
  PortLock lock = tried_while_busy(
      places, [&] { return PortLock(places.lock); },
      +[](const PortLock& taken) { return taken.refusal() == Refusal::Lock_Busy; });
  if (lock.refusal() != Refusal::None) {
    return refused(lock.refusal(), lock.reason(), lock.error());
  }
  const int lock_fd = lock.fd();  // kept open by the port, which holds the lock
  TakeResult taken = open_direct_io_port(calls.port_io, std::move(lock));
  if (taken.port) {
    watcher.hand_over(lock_fd);
  }
  return taken;
}

// The permission the process already holds (ioperm is inherited across
// fork, and not asked for again), the lock kept through the copy of its
// descriptor.
std::unique_ptr<PortAccess> direct_io_from_descriptor(const WatchedPort& /*port*/, int fd,
                                                      BackendCalls& calls) {
  return std::make_unique<DirectIoPort>(calls.port_io, PortLock::adopted(fd));
}

// Port instructions are refused by nobody once ioperm() has granted them:
// nothing else to try.
std::unique_ptr<PortAccess> direct_io_afresh(const WatchedPort& /*port*/, BackendCalls& /*calls*/) {
  return nullptr;
}

constexpr PortBackend Ppdev_Backend{BackendKind::Ppdev, ppdev_watcher_needs, take_ppdev,
                                    ppdev_from_descriptor, ppdev_afresh};
constexpr PortBackend Direct_Io_Backend{BackendKind::Direct_Io, direct_io_watcher_needs,
                                        take_direct_io, direct_io_from_descriptor,
                                        direct_io_afresh};

}  // namespace

// The row of every backend: a switch without a default, so that a backend
// added without its row is refused by the compiler (-Wswitch, an error in
// this build).
const PortBackend& port_backend(BackendKind kind) {
  switch (kind) {
    case BackendKind::Ppdev:
      return Ppdev_Backend;
    case BackendKind::Direct_Io:
      return Direct_Io_Backend;
  }
  std::abort();  // no BackendKind: a number cast into one
}

}  // namespace platform
