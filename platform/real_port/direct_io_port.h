// The parallel port through the processor's own port instructions (x86
// only): ioperm() opens 0x378 to 0x37A to this process, then every register
// access is a single outb or inb. It needs the raw-I/O capability
// (CAP_SYS_RAWIO) and is refused under kernel lockdown; nothing is ever
// installed setuid for it. The port lock is held for as long as the port is
// open, so that a second program cannot drive it at the same time; whether
// the machine has a port there at all is decided before (open_real_port).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/port_access.h"
#include "platform/real_port/port_lock.h"

namespace platform {

// The system calls and port instructions this backend uses, so that tests
// can stand in for them.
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
  // Takes over the port range already opened by open_direct_io_port(), and
  // the lock that was taken first.
  DirectIoPort(PortIoCalls& calls, PortLock lock) : calls_(calls), lock_(std::move(lock)) {}
  // Gives the port range back, then the lock.
  ~DirectIoPort() override;
  DirectIoPort(const DirectIoPort&) = delete;
  DirectIoPort& operator=(const DirectIoPort&) = delete;

  // Data register (base) writes, status register (base + 1) reads and
  // control register (base + 2) writes; anything else raises PortFailure.
  void write(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t read(std::uint16_t address) override;

 private:
  PortIoCalls& calls_;
  PortLock lock_;
};

struct DirectIoOpening {
  std::unique_ptr<DirectIoPort> port;  // set when the port is ours
  int error = 0;                       // errno of the refusal
  std::string detail;                  // what was refused and why
};

// False where there are no port instructions (not x86).
bool direct_io_available();

// Opens the port range to this process; lock must be held.
DirectIoOpening open_direct_io_port(PortIoCalls& calls, PortLock lock);

}  // namespace platform
