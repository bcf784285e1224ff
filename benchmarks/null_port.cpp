#include "benchmarks/null_port.h"

int NullPort::raw_write(std::uint16_t, std::uint8_t value) noexcept {
  last_ = value;
  return 0;
}

std::uint8_t NullPort::read(std::uint16_t) {
  return last_;
}

platform::PortAccess& Make_Null_Port() {
  static NullPort port;
  return port;
}
