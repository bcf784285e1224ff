#include "platform/real_port/direct_io_port.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/port_registers.h"
#include "platform/session/session_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace platform {
namespace {

// The one place that knows whether this processor has port instructions.
#if defined(__x86_64__) || defined(__i386__)

class SystemPortIoCalls : public PortIoCalls {
 public:
  int ioperm(unsigned long first, unsigned long count, bool enable) override {
    return ::ioperm(first, count, enable ? 1 : 0) == 0 ? 0 : -errno;
  }
  void outb(std::uint16_t address, std::uint8_t value) override { ::outb(value, address); }
  std::uint8_t inb(std::uint16_t address) override { return ::inb(address); }
};

#else

// No port instructions: the range is refused as by a kernel without
// ioperm(), so no DirectIoPort is ever made and nothing below runs.
class SystemPortIoCalls : public PortIoCalls {
 public:
  int ioperm(unsigned long, unsigned long, bool) override { return -ENOSYS; }
  void outb(std::uint16_t, std::uint8_t) override {}
  std::uint8_t inb(std::uint16_t) override { return 0xFF; }
};

#endif

}  // namespace

PortIoCalls& system_port_io_calls() {
  static SystemPortIoCalls calls;
  return calls;
}

DirectIoPort::DirectIoPort(PortIoCalls& calls, PortLock lock)
    : calls_(calls), lock_(std::move(lock)) {}

DirectIoPort::~DirectIoPort() {
  // The range closes with the process anyway; a refusal here changes nothing.
  [[maybe_unused]] const int closed = calls_.ioperm(Data_Register, Register_Count, false);
}

int DirectIoPort::raw_write(std::uint16_t address, std::uint8_t value) noexcept {
  keep_watcher();
  if (!is_written_register(address)) {
    return -EINVAL;
  }
  calls_.outb(address, value);
  return 0;
}

std::string DirectIoPort::write_failure(std::uint16_t address, int error) const {
  return PortAccess::write_failure(address, error) + " by direct I/O";
}

std::uint8_t DirectIoPort::read(std::uint16_t address) {
  keep_watcher();
  if (!is_read_register(address)) {
    throw PortFailure("no register to read at " + hex_address(address) + " by direct I/O");
  }
  return calls_.inb(address);
}

TakeResult open_direct_io_port(PortIoCalls& calls, PortLock lock) {
  if (const int result = calls.ioperm(Data_Register, Register_Count, true); result < 0) {
    const int error = -result;
    return refused(error == ENOSYS  ? Refusal::No_Port_Io
                   : error == EPERM ? Refusal::Ioperm_Refused
                                    : Refusal::Ioperm_Failed,
                   "ioperm(" + hex_address(Data_Register) + ", " + std::to_string(Register_Count) +
                       ") refused: " + std::strerror(error),
                   error);
  }
  TakeResult opening;
  opening.port = std::make_unique<DirectIoPort>(calls, std::move(lock));
  return opening;
}

}  // namespace platform
