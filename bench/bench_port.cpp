#include "bench/bench_port.h"

#include "platform/port_registers.h"

namespace bench {

int BenchPort::raw_write(std::uint16_t address, std::uint8_t value) noexcept {
  if (address == platform::Data_Register) {
    data_ = value;
  } else if (address == platform::Control_Register) {
    control_ = value;
  } else {
    return 0;  // the status register is read-only
  }
  device_.update(board_powered(), (data_ & 0x01) != 0, (data_ & 0x02) != 0, (data_ & 0x04) != 0);
  return 0;
}

std::uint8_t BenchPort::read(std::uint16_t address) {
  if (address == platform::Data_Register) {
    return data_;
  }
  if (address == platform::Status_Register) {
    return static_cast<std::uint8_t>(Idle_Status | (device_.output() ? Device_Output_Bit : 0));
  }
  if (address == platform::Control_Register) {
    return control_;
  }
  return 0xFF;  // nothing answers outside the port
}

}  // namespace bench
