// A port that does nothing, so the benchmark measures the line driver and
// the access interface alone. Its own file keeps the compiler from seeing
// through the virtual calls.
#pragma once

#include "platform/port_access.h"

class NullPort : public platform::PortAccess {
 public:
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override;
  std::uint8_t read(std::uint16_t address) override;

 private:
  std::uint8_t last_ = 0;
};

platform::PortAccess& Make_Null_Port();
