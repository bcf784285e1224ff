// The parallel port's registers as the platform layers reach them, and the
// safe state every way out leaves the board in. The program's own port map
// is port/registers.h, tied to this one where it is defined; this one serves
// the backends, the bench, the crash handler and the watcher, which must not
// depend on the program's variables.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

inline constexpr std::uint16_t Data_Register = 0x378;  // D0-D7, pins 2-9
inline constexpr std::uint16_t Status_Register = Data_Register + 1;
inline constexpr std::uint16_t Control_Register = Data_Register + 2;
inline constexpr std::uint16_t Last_Register = Control_Register;
inline constexpr unsigned long Register_Count = 3;

// The registers the program drives: the data and control registers are
// written, the status register is read, and nothing else is. Every port,
// both real backends and the bench alike, refuses any other write (-EINVAL)
// or read (PortFailure, port_access.h), so that the bench lets through
// nothing a real port would refuse.
constexpr bool is_written_register(std::uint16_t address) {
  return address == Data_Register || address == Control_Register;
}
constexpr bool is_read_register(std::uint16_t address) {
  return address == Status_Register;
}

// An address as the messages show it: "0x378".
inline std::string hex_address(unsigned long address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", address);
  return text;
}

struct RegisterWrite {
  std::uint16_t address;
  std::uint8_t value;
};

// Control bit 1 set (auto-feed high): the MAX1733 supply off.
inline constexpr std::uint8_t Supply_Off_Control = 0x02;

// Supply disabled first, then all eight data lines low. Every way out walks
// this table in order.
inline constexpr std::array<RegisterWrite, 2> Safe_State_Writes{{
    {Control_Register, Supply_Off_Control},
    {Data_Register, 0x00},
}};

// Whether writing value at address is one of the safe-state writes.
constexpr bool is_safe_state_write(std::uint16_t address, std::uint8_t value) {
  for (const RegisterWrite& safe : Safe_State_Writes) {
    if (safe.address == address && safe.value == value) {
      return true;
    }
  }
  return false;
}

}  // namespace platform
