// Every port refuses the same registers: the bench lets through no write
// or read that a real backend would refuse, so that a program tried on the
// bench does nothing on the real port that the bench never showed.
#include "platform/port_registers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_port.h"
#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/ppdev_port.h"
#include "real_port/real_port_fakes.h"

namespace {

struct RegisterCase {
  std::uint16_t address;
  bool written;  // a write reaches it
  bool read;     // a read reaches it
};

// Around the port and on it: only data and control are written, only
// status is read.
constexpr RegisterCase Registers[] = {
    {0x377, false, false}, {0x378, true, false},  {0x379, false, true},
    {0x37A, true, false},  {0x37B, false, false}, {0x3BC, false, false},
};

TEST(Ports, RefuseTheSameRegisters) {
  real_port_fakes::FakePpdev ppdev;
  real_port_fakes::FakePortIo port_io;
  const int fd = ppdev.open("/dev/parport0");
  ASSERT_GE(fd, 0);
  const std::function<std::unique_ptr<platform::PortAccess>()> ports[] = {
      [&] { return std::make_unique<platform::PpdevPort>(ppdev, fd, "/dev/parport0"); },
      [&] {
        return std::make_unique<platform::DirectIoPort>(port_io, platform::PortLock::adopted(-1));
      },
      [] { return std::make_unique<bench::BenchPort>(); },
  };
  const char* const names[] = {"ppdev", "direct I/O", "bench"};
  for (std::size_t which = 0; which < std::size(ports); ++which) {
    const std::unique_ptr<platform::PortAccess> port = ports[which]();
    for (const RegisterCase& c : Registers) {
      const std::string where =
          std::string(names[which]) + " at " + platform::hex_address(c.address);
      const int written = port->raw_write(c.address, 0x00);
      if (c.written) {
        EXPECT_EQ(written, 0) << where;
      } else {
        EXPECT_EQ(written, -EINVAL) << where;
      }
      if (c.read) {
        EXPECT_NO_THROW(port->read(c.address)) << where;
      } else {
        EXPECT_THROW(port->read(c.address), platform::PortFailure) << where;
      }
    }
  }
}

}  // namespace
