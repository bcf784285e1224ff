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
#include "platform/real_port/take_result.h"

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

enum class BackendKind { Ppdev, Direct_Io };

struct PortDecision {
  Refusal refusal = Refusal::None;  // None: take the port through backend
  BackendKind backend = BackendKind::Ppdev;
};

PortDecision decide_port(const PortFacts& facts);

}  // namespace platform
