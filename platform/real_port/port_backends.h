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

// The port as the watcher knows it: the backend that took it, and what that
// backend needs to make it again from the descriptor handed over.
struct WatchedPort {
  BackendKind kind = BackendKind::Ppdev;
  std::string ppdev_device;  // "/dev/parport0" through ppdev
  std::string console;       // the program's terminal, for its tone ioctl
};

// The system calls behind the backends, so that tests can stand in for them.
struct BackendCalls {
  PpdevCalls& ppdev;
  PortIoCalls& port_io;
};

struct PortBackend {
  BackendKind kind;
  // The rule every backend keeps: the watcher exists before the port can
  // see anything of the program's. Through ppdev taking the port writes a
  // register (the claim writes the control register), so the watcher is
  // started first and handed each descriptor before its claim. By direct
  // I/O nothing reaches the port before the first write, and the watcher
  // needs ioperm()'s permission, inherited with the fork: it is started
  // once the port is taken, and handed the lock's descriptor.
  bool watched_before_taking;
  // What the watcher will need, from the facts that chose this backend.
  WatchedPort (*watcher_needs)(const PortFacts& facts);
  // hand_over: gives the watcher a descriptor before its claim.
  TakeResult (*take)(const PortFacts& facts, const RealPortPlaces& places, BackendCalls& calls,
                     const std::function<void(int fd)>& hand_over);
  // In the watcher after the program's death: the port through the
  // descriptor handed over, which it then owns.
  std::unique_ptr<PortAccess> (*port_from_descriptor)(const WatchedPort& port, int fd,
                                                      BackendCalls& calls);
};

const PortBackend& port_backend(BackendKind kind);

}  // namespace platform
