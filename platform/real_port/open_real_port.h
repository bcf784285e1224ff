// Getting hold of the real parallel port (platform/port_registers.h),
// touching no I/O port that the machine does not declare as this port or
// that someone else holds. In three steps, each in a file of its own:
// gather what the machine says and decide from it alone (port_facts.h),
// take the port through the chosen backend's row (port_backends.h), and,
// when it is refused, build the operator's message last (port_refusals.h).
#pragma once

#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/port_backends.h"
#include "platform/real_port/port_facts.h"
#include "platform/real_port/watcher_link.h"

namespace platform {

// The calls to the watcher (port_watcher.h) while the port is taken: start
// it, hand it the port's descriptors, and tell it it is finished when the
// port was refused after all; tests stand in for them.
class WatcherCalls {
 public:
  virtual ~WatcherCalls() = default;
  // The watcher's link, which the opening then owns (WatcherLink), or -1
  // when none could be started.
  virtual int start(const WatchedPort& port) = 0;
  // Hands the watcher the port's descriptor fd (watcher_link.h).
  virtual void share(int link, int fd) = 0;
  // The watcher has nothing to do; the link is closed by its owner after.
  virtual void finished(int link) = 0;
};

// start_port_watcher(), share_with_watcher() and tell_watcher_finished() once
// no other is started.
WatcherCalls& system_watcher_calls();
// Starts nothing.
WatcherCalls& no_watcher();

struct RealPortOpening {
  std::unique_ptr<PortAccess> port;  // set when the port is ours
  // The watcher's link, if one runs: while the port is ours, or after a
  // refusal that left the board unsafe (the watcher is left to try).
  WatcherLink watcher;
  int exit_status = 0;  // a refusal's status otherwise
  std::string message;  // for standard error, after program_prefix()
};

// as_root: lptmenu runs as root, so the remedies it gives need no sudo.
// The watcher is started by the chosen backend's first hand-over of the
// port's descriptor, or earlier where its rule says (port_backends.h). A refusal tells it that it
// has nothing to do, unless the port was had and could not be left safe (the message then says to
// switch the board off by hand).
RealPortOpening open_real_port(const RealPortPlaces& places, bool as_root, PpdevCalls& ppdev,
                               PortIoCalls& port_io, WatcherCalls& watcher = no_watcher());

// The real system's places, user, calls and watcher.
RealPortOpening open_real_port();

}  // namespace platform
