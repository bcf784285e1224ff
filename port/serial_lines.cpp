#include "port/serial_lines.h"

#include "port/registers.h"

// Each line operation changes one bit of PortData and writes the whole data
// register once, even when the line already has the requested level.

void CLK_Low() {
  const std::int16_t CLKlow_Mask = 0xFE;
  PortData = static_cast<std::int16_t>(PortData & CLKlow_Mask);
  Port_Write(PortAddress, PortData);
}

void CLK_High() {
  const std::int16_t CLKhigh_Mask = 0x01;
  PortData = static_cast<std::int16_t>(PortData | CLKhigh_Mask);
  Port_Write(PortAddress, PortData);
}

void CS_Low() {
  const std::int16_t CSlow_Mask = 0xFD;
  PortData = static_cast<std::int16_t>(PortData & CSlow_Mask);
  Port_Write(PortAddress, PortData);
}

void CS_High() {
  const std::int16_t CShigh_Mask = 0x02;
  PortData = static_cast<std::int16_t>(PortData | CShigh_Mask);
  Port_Write(PortAddress, PortData);
}

void Data_Low() {
  const std::int16_t Datalow_Mask = 0xFB;
  PortData = static_cast<std::int16_t>(PortData & Datalow_Mask);
  Port_Write(PortAddress, PortData);
}

void Data_High() {
  const std::int16_t Datahigh_Mask = 0x04;
  PortData = static_cast<std::int16_t>(PortData | Datahigh_Mask);
  Port_Write(PortAddress, PortData);
}

std::int16_t Receive_In(std::int16_t statusport) {
  std::int16_t data = 0;
  const std::int16_t readmask = 0x20;

  // Frame start: the clock rises once while chip select is low, which tells
  // the device to shift a byte out; chip select is high again before bit 7.
  CLK_Low();
  CS_Low();
  CLK_High();
  CS_High();

  for (int n = 7; n >= 0; --n) {
    if (n < 7) {
      CLK_Low();
      CLK_High();
    }
    const std::int16_t v = Port_Read(static_cast<std::uint16_t>(statusport));
    if (((v & readmask) >> 5) == 1) {
      data = static_cast<std::int16_t>(data | (1 << n));
    } else {
      data = static_cast<std::int16_t>(data & ~(1 << n));
    }
  }
  return data;
}

void Send_Out(std::int16_t data) {
  // A chip-select pulse with no clock edge announces a write.
  CS_Low();
  CS_High();

  for (int n = 7; n >= 0; --n) {
    if (((data & (1 << n)) >> n) == 1) {
      Data_High();
    } else {
      Data_Low();
    }
    CLK_Low();
    CLK_High();
  }
}
