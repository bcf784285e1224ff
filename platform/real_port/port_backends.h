// The ways lptmenu takes the real port, one row each: what the watcher will
// need, how the program takes the port (handing the watcher its descriptor
// on the way, WatcherHandOver), and how the watcher makes the port again
// from that descriptor. The program (open_real_port) and the watcher
// (port_watcher) both use this table. A third backend is one more row here
// and its port's file (docs/design.md says what else it decides).
#pragma once

#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/port_facts.h"
#include "platform/real_port/ppdev_port.h"

namespace platform {

// The port as the watcher knows it: the backend that took it, and what that
// backend needs to make it again from the descriptor handed over.
struct WatchedPort {
  BackendKind kind = BackendKind::Ppdev;
  std::string ppdev_device;  // "/dev/parport0" through ppdev
  std::string console;       // the program's terminal, for its tone ioctl
  // Through ppdev, the kernel's file naming who holds the port
  // (ParportLookup::holder_file), or "" when not known.
  std::string ppdev_holder_file;
};

// The system calls behind the backends, so that tests can stand in for them.
struct BackendCalls {
  PpdevCalls& ppdev;
  PortIoCalls& port_io;
};

// The one way the port's descriptor reaches the watcher while a backend
// takes the port. The rule every backend keeps: the watcher holds the
// descriptor before the port can see anything of the program's. The first
// hand-over starts the watcher; a later one passes the new descriptor on to
// the watcher that runs, which lets the one before go.
class WatcherHandOver {
 public:
  virtual ~WatcherHandOver() = default;
  // The watcher started now, when none runs yet, for a backend that must
  // fork it before it has a descriptor to give.
  virtual void start_watcher() = 0;
  // fd to the watcher, started first when none runs yet.
  virtual void hand_over(int fd) = 0;
};

struct PortBackend {
  BackendKind kind;
  // What the watcher will need, from the facts that chose this backend.
  WatchedPort (*watcher_needs)(const PortFacts& facts);
  // Takes the port, handing the watcher its descriptor as this backend's
  // rule says.
  TakeResult (*take)(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls,
                     WatcherHandOver& watcher);
  // In the watcher after the program's death: the port through the
  // descriptor handed over, which it then owns.
  std::unique_ptr<PortAccess> (*port_from_descriptor)(const WatchedPort& port, int fd,
                                                      BackendCalls& calls);
  // In the watcher, when the safe-state writes through that descriptor were
  // refused and it has been let go: the port had afresh for them, or
  // nullptr when there is nothing more to write.
  std::unique_ptr<PortAccess> (*port_afresh)(const WatchedPort& port, BackendCalls& calls);
};

const PortBackend& port_backend(BackendKind kind);

}  // namespace platform
