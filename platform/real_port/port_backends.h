// The ways lptmenu takes the real port, one row each: how the program takes
// it, whether the watcher must exist before that (when taking it already
// writes a register), and how the watcher takes it again after the
// program's death. The program (open_real_port) and the watcher
// (port_watcher) both walk this table, so a backend's checks run in one
// order wherever it is taken. A third backend is one more row.
#pragma once

#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/port_facts.h"
#include "platform/real_port/ppdev_port.h"

namespace platform {

// The port as the watcher takes it again.
struct WatchedPort {
  std::string ppdev_device;  // "/dev/parport0", or "" for direct I/O
  LockPlaces lock;           // the direct-I/O port lock
  std::string console;       // the program's terminal, for its tone ioctl
  std::string ioports = Ioports_File;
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
};

struct PortBackend {
  BackendKind kind;
  const char* name;
  // Taking it writes a register (the ppdev claim writes the control
  // register), so the watcher is started first; otherwise once it is taken.
  bool watched_before_taking;
  // What the watcher will need, from the facts that chose this backend.
  WatchedPort (*watched)(const PortFacts& facts, const RealPortPlaces& places);
  Taking (*take)(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls);
  // After the program's death: the port, or nullptr when someone else has it.
  std::unique_ptr<PortAccess> (*take_again)(const WatchedPort& port, BackendCalls& calls);
};

const PortBackend& port_backend(BackendKind kind);
// The row that took port.
const PortBackend& port_backend(const WatchedPort& port);

}  // namespace platform
