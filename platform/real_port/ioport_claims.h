// Who holds an I/O port range, from the kernel's /proc/ioports: one claim a
// line, "start-end : name", nested claims indented under the range they lie
// in ("  0378-037a : parport0" under "0000-0cf7 : PCI Bus 0000:00"). A claim
// with claims nested under it is a window (a bus, a device's block) handed
// on to others; one without is a driver's own. To a reader without
// CAP_SYS_ADMIN the kernel shows every address as 0000-0000.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* Ioports_File = "/proc/ioports";

struct IoportClaims {
  enum class Outcome {
    Free,     // no driver's claim overlaps the range
    Parport,  // the kernel's parport driver holds it ("parport0")
    Other,    // some other driver holds it
    Hidden,   // the kernel shows this reader no addresses
    Unknown,  // the file could not be read
  };
  Outcome outcome = Outcome::Unknown;
  std::string holder;       // the claim, "0378-037a : parport0", when held
  std::string holder_name;  // its name, "parport0"
  std::string reason;       // why there is no answer, when hidden or unknown
  int error = 0;            // errno of the failed read, when there was one
};

// Reads path (Ioports_File on a real system) for claims on first to last.
IoportClaims find_ioport_claims(const std::string& path, std::uint16_t first, std::uint16_t last);

}  // namespace platform
