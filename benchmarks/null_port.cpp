#include "benchmarks/null_port.h"

void NullPort::write(std::uint16_t, std::uint8_t value) {
  last_ = value;
}

std::uint8_t NullPort::read(std::uint16_t) {
  return last_;
}

platform::PortAccess& Make_Null_Port() {
  static NullPort port;
  return port;
}
