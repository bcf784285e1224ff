#include "bench/bench_port.h"

namespace bench {

void BenchPort::write(std::uint16_t address, std::uint8_t value) {
  if (address == Base) {
    data_ = value;
  } else if (address == Base + 2) {
    control_ = value;
  } else {
    return;  // the status register is read-only
  }
  device_.update(board_powered(), (data_ & 0x01) != 0, (data_ & 0x02) != 0, (data_ & 0x04) != 0);
}

std::uint8_t BenchPort::read(std::uint16_t address) {
  if (address == Base) {
    return data_;
  }
  if (address == Base + 1) {
    return static_cast<std::uint8_t>(Idle_Status | (device_.output() ? Device_Output_Bit : 0));
  }
  if (address == Base + 2) {
    return control_;
  }
  return 0xFF;  // nothing answers outside the port
}

}  // namespace bench
