// One byte-wide register access at an I/O address: the only thing the port
// code needs from whatever stands behind it (a real port or the bench).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/port_registers.h"

namespace platform {

// Raised by write() or a backend's read() when a register access fails
// mid-run; the session then makes the safe state and exits non-zero.
class PortFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PortAccess {
 public:
  virtual ~PortAccess() = default;

  // The one way a value reaches a register: 0, or -errno when it could not
  // be written (-EINVAL for an address that is no writable register).
  // Async-signal-safe, throws nothing: a crash's last gasp writes through
  // it too.
  virtual int raw_write(std::uint16_t address, std::uint8_t value) noexcept = 0;
  virtual std::uint8_t read(std::uint16_t address) = 0;

  // raw_write(), with a failure raised as PortFailure.
  void write(std::uint16_t address, std::uint8_t value) {
    if (const int result = raw_write(address, value); result < 0) [[unlikely]] {
      raise_write_failure(address, -result);
    }
  }
  // What the operator reads when the write to address failed with error.
  virtual std::string write_failure(std::uint16_t address, int error) const {
    if (error == EINVAL) {
      return "no register to write at " + hex_address(address);
    }
    return "writing the register at " + hex_address(address) + " failed: " + std::strerror(error);
  }

 private:
  // Out of line, so that a write stays small enough to inline into each
  // of a transfer's line changes.
  [[noreturn, gnu::cold, gnu::noinline]] void raise_write_failure(std::uint16_t address,
                                                                  int error) const {
    throw PortFailure(write_failure(address, error));
  }
};

// The operator's line when the safe state could not be made, in every
// message that may have to say so.
inline constexpr const char* Switch_Off_By_Hand =
    "The board may still be powered: switch it off by hand.";

// The first safe-state write that failed, if any.
struct SafeStateResult {
  bool made = true;
  std::uint16_t address = 0;  // of the first failed write
  int error = 0;
};

// Makes the safe-state writes (port_registers.h) in order, each tried
// whatever the one before did. The one walk of the table, for its four
// callers alike: the crash's last gasp, the retry after a failed access, a
// ppdev set-up step failed after the claim, and the watcher.
// Async-signal-safe.
inline SafeStateResult make_safe_state(PortAccess& port) noexcept {
  SafeStateResult result;
  for (const RegisterWrite& safe : Safe_State_Writes) {
    if (const int written = port.raw_write(safe.address, safe.value); written < 0 && result.made) {
      result = {false, safe.address, -written};
    }
  }
  return result;
}

}  // namespace platform
