#include "port/registers.h"

#include "platform/port_access.h"
#include "platform/port_registers.h"

namespace {

constexpr std::uint16_t Port_Base = 0x378;
constexpr std::int16_t Supply_Off = 2;
// The platform layers reach the same port and leave the same supply-off
// value on every way out (platform/port_registers.h).
static_assert(Port_Base == platform::Data_Register);
static_assert(Supply_Off == platform::Supply_Off_Control);

}  // namespace

const std::uint16_t PortAddress = Port_Base;
std::uint16_t StatusPort;
std::uint16_t ControlPort;

std::int16_t PortData = 0;
std::int16_t CP_Enable = 0;
std::int16_t CP_Disable = Supply_Off;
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
}

std::uint8_t Port_Read(std::uint16_t address) {
  if (Before_Next_Access != nullptr) [[unlikely]] {
    Take_Step_Before_Access(false);
  }
  return Attached_Port->read(address);
}
