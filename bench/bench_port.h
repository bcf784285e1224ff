// The simulated bench: the parallel port (platform/port_registers.h) with
// the lab board on it.
// The data and control registers keep what was written; the status register
// reads a fixed idle pattern with bit 5 driven by the board's serial device.
// The MAX1733 supply is enabled exactly while control bit 1 is clear (the
// auto-feed pin is inverted), and the board is powered while data lines D3
// to D7 are all high and the supply is enabled.
#pragma once

#include <cstdint>

#include "bench/bench_device.h"
#include "platform/port_access.h"

namespace bench {

class BenchPort : public platform::PortAccess {
 public:
  // Status lines with no printer attached: nAck, Select, nError and the
  // unused low bits high, Busy low; bit 5 (paper end) comes from the device.
  static constexpr std::uint8_t Idle_Status = 0x5F;
  static constexpr std::uint8_t Device_Output_Bit = 0x20;

  // Memory only: async-signal-safe. A write or a read of a register the
  // real backends refuse is refused here too (port_registers.h).
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override;
  std::uint8_t read(std::uint16_t address) override;

  std::uint8_t data() const { return data_; }
  std::uint8_t control() const { return control_; }
  bool supply_enabled() const { return (control_ & 0x02) == 0; }
  bool board_powered() const { return (data_ & 0xF8) == 0xF8 && supply_enabled(); }
  const BenchDevice& device() const { return device_; }

 private:
  std::uint8_t data_ = 0;
  // The port powers up with auto-feed asserted off: supply disabled.
  std::uint8_t control_ = 0x02;
  BenchDevice device_;
};

}  // namespace bench
