// The ways lptmenu takes the real port, one row each: how the program takes
// it, whether the watcher must exist before that (when taking it already
// writes a register), and how the watcher makes the port from the
// descriptor the program handed it. The program (open_real_port) and the
// watcher (port_watcher) both use this table. A third backend is one more
// row.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/port_facts.h"
#include "platform/real_port/ppdev_port.h"

namespace platform {

// The port as the watcher knows it.
struct WatchedPort {
  std::string ppdev_device;  // "/dev/parport0", or "" for direct I/O
  std::string console;       // the program's terminal, for its tone ioctl
};

// The system calls behind the backends, so that tests can stand in for them.
struct BackendCalls {
  PpdevCalls& ppdev;
  PortIoCalls& port_io;
};

// What taking the port gave: the port, or the refusal and the backend's
// own words for it.
struct Taking {
  std::unique_ptr<PortAccess> port;
  Refusal refusal = Refusal::None;
  std::string reason;  // the step that failed and why
  int error = 0;       // its errno
  // The descriptor to hand the watcher started once the port is taken
  // (the direct-I/O lock's), or -1.
  int descriptor = -1;
  // Refused after the port was had, and not left safe: the watcher is
  // left to try, and the refusal says to switch the board off by hand.
  bool left_unsafe = false;
};

struct PortBackend {
  BackendKind kind;
  const char* name;
  // Taking it writes a register (the ppdev claim writes the control
  // register), so the watcher is started first and handed each descriptor
  // before its claim; otherwise once it is taken.
  bool watched_before_taking;
  // What the watcher will need, from the facts that chose this backend.
  WatchedPort (*watched)(const PortFacts& facts);
  // hand_over: gives the watcher a descriptor before its claim.
  Taking (*take)(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls,
                 const std::function<void(int fd)>& hand_over);
  // In the watcher after the program's death: the port through the
  // descriptor handed over, which it then owns.
  std::unique_ptr<PortAccess> (*through)(const WatchedPort& port, int fd, BackendCalls& calls);
};

const PortBackend& port_backend(BackendKind kind);
// The row that took port.
const PortBackend& port_backend(const WatchedPort& port);

// Waits milliseconds, or less when a stop request comes; false when one
// has come (before or during the wait).
bool pause_unless_stopped(int milliseconds);

}  // namespace platform
