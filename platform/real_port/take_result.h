// What taking the real port gives, said one way by the decision and by
// every step of a backend (the ppdev open and claim, the direct-I/O lock,
// ioperm): the port, or the refusal with the step that failed and its
// errno.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/port_access.h"

namespace platform {

// Why the port is not taken: found before taking it (the first group), or
// on the way (the backend's own).
enum class Refusal {
  None,
  Parport_Unknown,      // the parport driver's listing could not be read
  Lock_Holder_Unknown,  // who holds the direct-I/O lock could not be told
  Driven_By_Direct_Io,  // another lptmenu drives the port under the driver
  Claims_Unknown,       // /proc/ioports could not be read
  Parport_Claims_It,    // the parport driver holds the registers, no ppdev
  Driver_Claims_It,     // another kernel driver holds the registers
  Pnp_Unknown,          // the firmware's devices could not be read
  No_Port,              // neither the kernel nor the firmware knows a port
  Claims_Hidden,        // this user is not shown the claims: no direct I/O
  // Taking it:
  Ppdev_Missing,     // no ppdev device for the port the driver lists
  Ppdev_Permission,  // the device may not be opened by this user
  Ppdev_Busy,        // another program holds the port
  Ppdev_Failed,      // another ppdev step failed
  Lock_Busy,         // another program holds the direct-I/O lock
  Lock_Failed,       // the lock's folder or file is not as it must be
  No_Port_Io,        // this processor has no port instructions
  Ioperm_Refused,    // ioperm() refused to this user
  Ioperm_Failed,     // ioperm() failed otherwise
};

struct TakeResult {
  std::unique_ptr<PortAccess> port;  // set when the port is ours
  Refusal refusal = Refusal::None;   // otherwise why not
  std::string reason;                // the step that failed and why
  int error = 0;                     // its errno
  // Refused after the port was had, and not left safe: the watcher is
  // left to try, and the refusal says to switch the board off by hand.
  bool left_unsafe = false;
  // Refused with a claim asked and cut short: the kernel may still grant
  // it to the file the watcher holds, so the watcher is not told
  // "finished" and sees to the port once the program has ended.
  bool claim_unsettled = false;
};

inline TakeResult refused(Refusal refusal, std::string reason, int error) {
  TakeResult result;
  result.refusal = refusal;
  result.reason = std::move(reason);
  result.error = error;
  return result;
}

}  // namespace platform
