// Getting hold of the real parallel port at 0x378, touching no I/O port that
// the machine does not declare as this port or that someone else holds:
//
//   1. The kernel's parport driver lists the port: ppdev, and nothing else
//      (without a ppdev device: refused, never driven under the driver).
//   2. The kernel's I/O port claims show a driver holding 0x378 to 0x37A:
//      refused.
//   3. The firmware declares a parallel port covering 0x378 to 0x37A (Plug
//      and Play PNP0400/PNP0401): direct I/O, after taking the port lock.
//   4. Otherwise there is no port: refused, no port touched.
//
// Only a complete answer counts at each step; anything that cannot be read
// on the way is a refusal of its own, never a reason to go on. A refusal
// gives one message for standard error saying what was looked at and what
// to do, and the exit status for its kind.
#pragma once

#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/ioport_claims.h"
#include "platform/real_port/parport_discovery.h"
#include "platform/real_port/pnp_declaration.h"
#include "platform/real_port/port_lock.h"
#include "platform/real_port/ppdev_port.h"

namespace platform {

// Exit statuses of lptmenu when it cannot have the port.
inline constexpr int Exit_No_Port = 2;     // no port at 0x378, or no ppdev device for it
inline constexpr int Exit_Permission = 3;  // the ppdev device or direct I/O is not allowed
inline constexpr int Exit_Busy = 4;        // another program or driver holds the port
inline constexpr int Exit_Failed = 5;      // looking for the port or setting it up failed

// Where the kernel shows what the backends need; tests point these at a
// temporary folder.
struct RealPortPlaces {
  std::string parport_proc = Parport_Proc_Root;
  std::string dev = Dev_Root;
  std::string lockdown = "/sys/kernel/security/lockdown";
  std::string group_file = "/etc/group";
  std::string ioports = Ioports_File;
  std::string pnp_devices = Pnp_Devices_Root;
  std::string lock_dir = Lock_Dir;
};

struct RealPortOpening {
  std::unique_ptr<PortAccess> port;  // set when the port is ours
  int exit_status = 0;               // one of the statuses above otherwise
  std::string message;               // for standard error, without the program's name
};

RealPortOpening open_real_port(const RealPortPlaces& places, PpdevCalls& ppdev,
                               PortIoCalls& port_io);

// The real system's places and calls.
RealPortOpening open_real_port();

}  // namespace platform
