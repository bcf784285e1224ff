// Getting hold of the real parallel port at 0x378: through ppdev when the
// kernel has a ppdev device for it, else by direct port I/O. When neither
// works the caller gets one message for standard error saying what was
// tried and what to do, and the exit status for the kind of refusal.
#pragma once

#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/parport_discovery.h"
#include "platform/real_port/ppdev_port.h"

namespace platform {

// Exit statuses of lptmenu when it cannot have the port.
inline constexpr int Exit_No_Port = 2;     // no ppdev device for 0x378, direct I/O refused
inline constexpr int Exit_Permission = 3;  // the ppdev device may not be opened
inline constexpr int Exit_Busy = 4;        // another program holds the port
inline constexpr int Exit_Failed = 5;      // a step of setting the port up failed

// Where the kernel shows what the backends need; tests point these at a
// temporary folder.
struct RealPortPlaces {
  std::string parport_proc = Parport_Proc_Root;
  std::string dev = Dev_Root;
  std::string lockdown = "/sys/kernel/security/lockdown";
  std::string group_file = "/etc/group";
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
