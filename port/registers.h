// Port map of the parallel port at 0x378, the program's copy of the data
// register, and the two register operations every other module goes through.
#pragma once

#include <cstdint>

namespace platform {
class PortAccess;
}

extern const std::uint16_t PortAddress;  // data register, base of the port
extern std::uint16_t StatusPort;         // PortAddress + 1, set at start-up
extern std::uint16_t ControlPort;        // PortAddress + 2, set at start-up

extern std::int16_t PortData;        // last value written to the data register
extern std::int16_t PortControl;     // last value written to the control register, -1 before
extern std::int16_t CP_Enable;       // control value: MAX1733 supply on
extern std::int16_t CP_Disable;      // control value: MAX1733 supply off
extern std::int16_t Input_PortData;  // byte last read by the read command
extern std::int16_t Out_PortData;    // byte the write command sends

// The board's safe state, one value per register (supply disabled, data
// lines low): the start-up writes and the exit sequence write these, from
// the one table every way out walks (platform/port_registers.h).
extern const std::int16_t Safe_PortData;
extern const std::int16_t Safe_Control;

// A step taken before the next register access, which clears it first:
// the screen layer sets it whenever it has written text that must be on
// the screen before the board changes (console/screen.cpp). Its argument
// says whether the access is a write of a register's safe-state value.
// A transfer's accesses, with no text between them, find it clear.
extern void (*Before_Next_Access)(bool toward_safe_state);

// Writes the low 8 bits of value to the register at address: one access.
// Once it is made, PortData or PortControl holds the byte written.
void Port_Write(std::uint16_t address, std::int16_t value);
// Whether the last values written to the data and control registers are
// the safe state's: what the watcher may be told "finished" on.
bool Port_Left_Safe();
// Reads the register at address: one fresh access.
std::uint8_t Port_Read(std::uint16_t address);

// The backend behind Port_Write and Port_Read; the session sets it once
// (Run_Session).
void Port_Attach(platform::PortAccess& access);
