#include "bench/bench_port.h"

#include <cerrno>

#include "platform/port_registers.h"

namespace bench {
namespace {

// Out of line and cold, so that a read of the status register stays as
// small as it was.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_read(std::uint16_t address) {
  throw platform::PortFailure("no register to read at " + platform::hex_address(address) +
                              " on the bench");
}

}  // namespace

int BenchPort::raw_write(std::uint16_t address, std::uint8_t value) noexcept {
  if (address == platform::Data_Register) {
    data_ = value;
  } else if (platform::is_written_register(address)) {
    control_ = value;
  } else {
    return -EINVAL;
  }
  device_.update(board_powered(), (data_ & 0x01) != 0, (data_ & 0x02) != 0, (data_ & 0x04) != 0);
  return 0;
}

std::uint8_t BenchPort::read(std::uint16_t address) {
  if (!platform::is_read_register(address)) [[unlikely]] {
    refuse_read(address);
  }
  return static_cast<std::uint8_t>(Idle_Status | (device_.output() ? Device_Output_Bit : 0));
}

}  // namespace bench
