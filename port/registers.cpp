#include "port/registers.h"

#include "platform/port_access.h"
#include "platform/port_registers.h"

namespace {

constexpr std::uint16_t Port_Base = 0x378;
// The platform layers reach the same port (platform/port_registers.h).
static_assert(Port_Base == platform::Data_Register);

// The safe-state table's value for the register at address.
constexpr std::int16_t Safe_Value(std::uint16_t address) noexcept {
  for (const platform::RegisterWrite& safe : platform::Safe_State_Writes) {
    if (safe.address == address) {
      return safe.value;
    }
  }
  return -1;
}
static_assert(Safe_Value(platform::Control_Register) == platform::Supply_Off_Control);

}  // namespace

const std::uint16_t PortAddress = Port_Base;
std::uint16_t StatusPort;
std::uint16_t ControlPort;

const std::int16_t Safe_PortData = Safe_Value(platform::Data_Register);
const std::int16_t Safe_Control = Safe_Value(platform::Control_Register);

std::int16_t PortData = 0;
std::int16_t PortControl = -1;
std::int16_t CP_Enable = 0;
std::int16_t CP_Disable = Safe_Control;
std::int16_t Input_PortData = 0;
std::int16_t Out_PortData = 0;

void (*Before_Next_Access)(bool toward_safe_state) = nullptr;

namespace {

platform::PortAccess* Attached_Port = nullptr;

// The status and control registers follow the base, so moving the base moves
// all three. Runs during static initialisation, before main.
bool Port_Map_Init() noexcept {
  StatusPort = static_cast<std::uint16_t>(PortAddress + 1);
  ControlPort = static_cast<std::uint16_t>(PortAddress + 2);
  return true;
}
const bool Port_Map_Ready = Port_Map_Init();

}  // namespace

void Port_Attach(platform::PortAccess& access) {
  Attached_Port = &access;
}

namespace {

// Out of line and rare (once after each text), so that the accesses of a
// transfer stay a test and a call.
[[gnu::noinline, gnu::cold]] void Take_Step_Before_Access(bool toward_safe_state) {
  const auto step = Before_Next_Access;
  Before_Next_Access = nullptr;
  step(toward_safe_state);
}

[[gnu::noinline, gnu::cold]] void Take_Step_Before_Write(std::uint16_t address, std::uint8_t byte) {
  Take_Step_Before_Access(platform::is_safe_state_write(address, byte));
}

}  // namespace

void Port_Write(std::uint16_t address, std::int16_t value) {
  const auto byte = static_cast<std::uint8_t>(value & 0xFF);
  if (Before_Next_Access != nullptr) [[unlikely]] {
    Take_Step_Before_Write(address, byte);
  }
  Attached_Port->write(address, byte);
  if (address == PortAddress) {
    PortData = byte;
  } else if (address == ControlPort) {
    PortControl = byte;
  }
}

bool Port_Left_Safe() {
  return PortData == Safe_PortData && PortControl == Safe_Control;
}

std::uint8_t Port_Read(std::uint16_t address) {
  if (Before_Next_Access != nullptr) [[unlikely]] {
    Take_Step_Before_Access(false);
  }
  return Attached_Port->read(address);
}
