// One byte-wide register access at an I/O address: the only thing the port
// code needs from whatever stands behind it (a real port or the bench).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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

}  // namespace platform
