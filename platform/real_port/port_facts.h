// Gather, then decide: what the machine says about the parallel port at
// 0x378, read into plain values without touching any port, and the one
// decision taken from those values alone: which backend takes the port,
// or why none may. The kernel's parport driver comes first (ppdev, and
// nothing else), then the kernel's I/O port claims, then the firmware's Plug
// and Play declaration (direct I/O); otherwise there is no port. Only a
// complete answer counts: anything that could not be read on the way is a
// refusal of its own, never a reason to go on.
#pragma once

#include <string>

#include "platform/real_port/ioport_claims.h"
#include "platform/real_port/parport_discovery.h"
#include "platform/real_port/pnp_declaration.h"
#include "platform/real_port/port_lock.h"

namespace platform {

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

struct PortFacts {
  ParportLookup parport;   // the kernel's parport driver
  LockHolder lock_holder;  // another lptmenu driving the port by direct I/O
  IoportClaims claims;     // the kernel's I/O port claims on the registers
  PnpLookup pnp;           // the firmware's declaration
  // For the refusals' words alone, never for the decision:
  std::string device_group;  // the group owning the ppdev device, or ""
  std::string lockdown;      // the kernel's lockdown level ("integrity"), or ""
};

// Reads every fact; opens no device and takes no lock.
PortFacts gather_port_facts(const RealPortPlaces& places);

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

enum class BackendKind { Ppdev, Direct_Io };

struct PortDecision {
  Refusal refusal = Refusal::None;  // None: take the port through backend
  BackendKind backend = BackendKind::Ppdev;
};

PortDecision decide_port(const PortFacts& facts);

}  // namespace platform
