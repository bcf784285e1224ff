#include "benchmarks/transfers.h"

#include <array>

#include "port/registers.h"
#include "port/serial_lines.h"

namespace {

// The data-register values of Send_Out(0xA5) from PortData 0xFF.
constexpr std::array<std::uint8_t, 26> Send_Values = {
    0xFD, 0xFF, 0xFF, 0xFE, 0xFF, 0xFB, 0xFA, 0xFB, 0xFF, 0xFE, 0xFF, 0xFB, 0xFA,
    0xFB, 0xFB, 0xFA, 0xFB, 0xFF, 0xFE, 0xFF, 0xFB, 0xFA, 0xFB, 0xFF, 0xFE, 0xFF};

// Receive_In from PortData 0xFF: the frame start, then a clock pulse before
// each read but the first.
constexpr std::array<std::uint8_t, 4> Frame_Start = {0xFE, 0xFC, 0xFD, 0xFF};

}  // namespace

void Driver_Send() {
  PortData = 0xFF;
  Send_Out(0xA5);
}

void Bare_Send() {
  for (std::uint8_t value : Send_Values) {
    Port_Write(PortAddress, value);
  }
}

std::int16_t Driver_Receive() {
  PortData = 0xFF;
  return Receive_In(0x379);
}

std::int16_t Bare_Receive() {
  for (std::uint8_t value : Frame_Start) {
    Port_Write(PortAddress, value);
  }
  int data = 0;
  for (int n = 7; n >= 0; --n) {
    if (n < 7) {
      Port_Write(PortAddress, 0xFE);
      Port_Write(PortAddress, 0xFF);
    }
    data |= ((Port_Read(StatusPort) & 0x20) >> 5) << n;
  }
  return static_cast<std::int16_t>(data);
}
