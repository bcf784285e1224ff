// One byte-wide register access at an I/O address: the only thing the port
// code needs from whatever stands behind it (a real port or the bench).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/port_registers.h"

namespace platform {

class PortAccess {
 public:
  virtual ~PortAccess() = default;
  virtual void write(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t read(std::uint16_t address) = 0;
};

// Raised by a real port backend when a register access fails mid-run; the
// program entry catches it, tries to leave the port safe and exits non-zero.
class PortFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes the safe-state writes (port_registers.h), each tried on its own
// whatever the one before did: what failed first, or "" when every write
// went out.
inline std::string write_safe_state(PortAccess& port) {
  std::string failed;
  for (const RegisterWrite& safe : Safe_State_Writes) {
    try {
      port.write(safe.address, safe.value);
    } catch (const PortFailure& failure) {
      if (failed.empty()) {
        failed = failure.what();
      }
    }
  }
  return failed;
}

}  // namespace platform
