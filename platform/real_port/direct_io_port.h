// The parallel port through the processor's own port instructions (x86
// only): ioperm() opens the three registers to this process, then every
// register access is a single outb or inb. It needs the raw-I/O capability
// (CAP_SYS_RAWIO) and is refused under kernel lockdown; nothing is ever
// installed setuid for it. The port lock is held for as long as the port is
// open, so that a second program cannot drive it at the same time; whether
// the machine has a port there at all is decided before (open_real_port).
#pragma once

#include <cstdint>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/port_lock.h"
#include "platform/real_port/take_result.h"

namespace platform {

// The system calls and port instructions this backend uses, so that tests
// can stand in for them. Where the processor has no port instructions,
// ioperm() answers -ENOSYS and no port is ever made.
class PortIoCalls {
 public:
  virtual ~PortIoCalls() = default;
  // 0, or -errno.
  virtual int ioperm(unsigned long first, unsigned long count, bool enable) = 0;
  virtual void outb(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t inb(std::uint16_t address) = 0;
};

// The machine's own.
PortIoCalls& system_port_io_calls();

class DirectIoPort : public PortAccess {
 public:
  // Takes over the register range already opened by open_direct_io_port(),
  // and the lock that was taken first.
  DirectIoPort(PortIoCalls& calls, PortLock lock);
  // Gives the register range back, then the lock.
  ~DirectIoPort() override;
  DirectIoPort(const DirectIoPort&) = delete;
  DirectIoPort& operator=(const DirectIoPort&) = delete;

  // Data and control register writes, one outb each (async-signal-safe);
  // -EINVAL for any other address.
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override;
  std::string write_failure(std::uint16_t address, int error) const override;
  // Status register reads; anything else raises PortFailure.
  std::uint8_t read(std::uint16_t address) override;

 private:
  PortIoCalls& calls_;
  PortLock lock_;
};

// Opens the register range to this process, keeping lock, which is held.
TakeResult open_direct_io_port(PortIoCalls& calls, PortLock lock);

}  // namespace platform
