#include "platform/real_port/direct_io_port.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/crash_safe_state.h"
#include "platform/real_port/kernel_file.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace platform {
namespace {

constexpr std::uint16_t Data_Register = 0x378;
constexpr std::uint16_t Status_Register = 0x379;
constexpr std::uint16_t Control_Register = 0x37A;
constexpr unsigned long Register_Count = 3;

#if defined(__x86_64__) || defined(__i386__)

constexpr bool Have_Port_Instructions = true;

class SystemPortIoCalls : public PortIoCalls {
 public:
  int ioperm(unsigned long first, unsigned long count, bool enable) override {
    const int result = ::ioperm(first, count, enable ? 1 : 0) == 0 ? 0 : -errno;
    if (enable && result == 0) {
      last_gasp_port(last_gasp_write, 0);
    } else if (!enable) {
      last_gasp_forget_port(0);
    }
    return result;
  }
  void outb(std::uint16_t address, std::uint8_t value) override { ::outb(value, address); }
  std::uint8_t inb(std::uint16_t address) override { return ::inb(address); }

 private:
  // A crash's safe-state writes, from inside its signal handler.
  static void last_gasp_write(int, std::uint16_t address, std::uint8_t value) {
    ::outb(value, address);
  }
};

#else

constexpr bool Have_Port_Instructions = false;

// Never reached: open_direct_io_port() refuses first.
class SystemPortIoCalls : public PortIoCalls {
 public:
  int ioperm(unsigned long, unsigned long, bool) override { return -ENOSYS; }
  void outb(std::uint16_t, std::uint8_t) override {}
  std::uint8_t inb(std::uint16_t) override { return 0; }
};

#endif

}  // namespace

PortIoCalls& system_port_io_calls() {
  static SystemPortIoCalls calls;
  return calls;
}

DirectIoPort::~DirectIoPort() {
  // The range closes with the process anyway; a refusal here changes nothing.
  [[maybe_unused]] const int closed = calls_.ioperm(Data_Register, Register_Count, false);
}

void DirectIoPort::write(std::uint16_t address, std::uint8_t value) {
  if (address != Data_Register && address != Control_Register) {
    throw PortFailure("no register to write at " + hex_address(address) + " by direct I/O");
  }
  calls_.outb(address, value);
}

std::uint8_t DirectIoPort::read(std::uint16_t address) {
  if (address != Status_Register) {
    throw PortFailure("no register to read at " + hex_address(address) + " by direct I/O");
  }
  return calls_.inb(address);
}

bool direct_io_available() {
  return Have_Port_Instructions;
}

DirectIoOpening open_direct_io_port(PortIoCalls& calls, PortLock lock) {
  DirectIoOpening opening;
  if constexpr (!Have_Port_Instructions) {
    opening.error = ENOSYS;
    opening.detail = "not available on this architecture (x86 only)";
    return opening;
  }
  if (lock.outcome() != PortLock::Outcome::Held) {
    opening.error = EBUSY;
    opening.detail = lock.detail();
    return opening;
  }
  if (const int result = calls.ioperm(Data_Register, Register_Count, true); result < 0) {
    opening.error = -result;
    opening.detail =
        "ioperm(" + hex_address(Data_Register) + ", 3) refused: " + std::strerror(opening.error);
    return opening;
  }
  opening.port = std::make_unique<DirectIoPort>(calls, std::move(lock));
  return opening;
}

}  // namespace platform
