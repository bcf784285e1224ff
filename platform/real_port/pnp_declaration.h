// What the firmware declares: the Plug and Play devices the kernel lists
// under /sys/bus/pnp/devices/, each with an id file (one identifier a line)
// and a resources file ("state = active", then "io 0x378-0x37f", "irq 7",
// ...). A parallel port is PNP0400 (standard) or PNP0401 (ECP). Reading
// these files touches no port.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* Pnp_Devices_Root = "/sys/bus/pnp/devices";

struct PnpLookup {
  enum class Outcome {
    Declared,      // an active parallel port covers the whole range
    Not_Declared,  // every device was read, none is that port
    Unknown,       // something could not be read: no answer
  };
  Outcome outcome = Outcome::Unknown;
  std::string device;  // "00:03 PNP0400 io 0x378-0x37f" when declared
  std::string reason;  // otherwise: what was seen, or what failed
  int error = 0;       // errno of the failed read, when there was one
};

// Looks through root (Pnp_Devices_Root on a real system) for an active
// parallel port whose io ranges cover first to last.
PnpLookup find_pnp_parallel_port(const std::string& root, std::uint16_t first, std::uint16_t last);

}  // namespace platform
