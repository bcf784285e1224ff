// Getting hold of the real parallel port (platform/port_registers.h),
// touching no I/O port that the machine does not declare as this port or
// that someone else holds: the kernel's parport driver first (ppdev, and
// nothing else), then the kernel's I/O port claims, then the firmware's Plug
// and Play declaration (direct I/O, under the port lock); otherwise there is
// no port.
//
// Only a complete answer counts at each step; anything that cannot be read
// on the way is a refusal of its own, never a reason to go on. A refusal
// gives one message for standard error saying what was looked at and what
// to do, and the exit status for its kind (platform/exit_status.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/exit_status.h"
#include "platform/port_access.h"
#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/ioport_claims.h"
#include "platform/real_port/parport_discovery.h"
#include "platform/real_port/pnp_declaration.h"
#include "platform/real_port/port_lock.h"
#include "platform/real_port/port_watcher.h"
#include "platform/real_port/ppdev_port.h"

namespace platform {

// What goes before a refusal's message on standard error; its lines are
// wrapped to fit Message_Width columns with it.
inline constexpr const char* Message_Prefix = "lptmenu: ";
inline constexpr std::size_t Message_Width = 80;

// Starts the watcher (port_watcher.h) for the port about to be taken, and
// tells it when the port was refused after all; tests stand in for it.
class WatcherStart {
 public:
  virtual ~WatcherStart() = default;
  // The watcher's link, or -1 when none could be started.
  virtual int start(const WatchedPort& port) = 0;
  virtual void finished(int link) = 0;
};

// start_port_watcher() and watcher_finished().
WatcherStart& system_watcher_start();
// Starts nothing.
WatcherStart& no_watcher();

// Where the kernel shows what the backends need; tests point these at a
// temporary folder.
struct RealPortPlaces {
  std::string parport_proc = Parport_Proc_Root;
  std::string dev = Dev_Root;
  std::string lockdown = "/sys/kernel/security/lockdown";
  std::string group_file = "/etc/group";
  std::string ioports = Ioports_File;
  std::string pnp_devices = Pnp_Devices_Root;
  LockPlaces lock;
  // How long a ppdev claim refused as busy is tried again: the watcher of a
  // session that has just died holds the port for the milliseconds it
  // takes to make it safe.
  int busy_retry_milliseconds = 1000;
};

struct RealPortOpening {
  std::unique_ptr<PortAccess> port;  // set when the port is ours
  int watcher_done_fd = -1;          // the watcher's link then, or -1
  int exit_status = 0;               // a refusal's status otherwise
  std::string message;               // for standard error, after Message_Prefix
  std::string ppdev_device;          // "/dev/parport0" when ppdev drives the port, else ""
};

// as_root: lptmenu runs as root, so the remedies it gives need no sudo.
// The watcher is started before the port can see anything: through ppdev
// before the claim, by direct I/O once ioperm() has granted the registers
// (the watcher needs that permission, inherited with the fork, and nothing
// reaches the port before the first write).
RealPortOpening open_real_port(const RealPortPlaces& places, bool as_root, PpdevCalls& ppdev,
                               PortIoCalls& port_io, WatcherStart& watcher = no_watcher());

// The real system's places, user, calls and watcher.
RealPortOpening open_real_port();

}  // namespace platform
