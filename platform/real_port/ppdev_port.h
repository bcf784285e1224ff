// The parallel port through the kernel's ppdev driver (/dev/parportN): the
// usual way on Linux, needing only access to the device file. The port is
// claimed for the whole run and every register access is one ioctl.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/take_result.h"

namespace platform {

// The system calls this backend makes, so that tests can stand in for the
// kernel. Failures come back as -errno.
class PpdevCalls {
 public:
  virtual ~PpdevCalls() = default;
  // A file descriptor, or -errno.
  virtual int open(const std::string& path) = 0;
  // 0, or -errno.
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void close(int fd) = 0;
};

// The kernel's own calls.
PpdevCalls& system_ppdev_calls();

class PpdevPort : public PortAccess {
 public:
  // Takes over fd, already claimed by open_ppdev_port() (or the watcher's
  // copy of it).
  PpdevPort(PpdevCalls& calls, int fd, std::string device);
  // Closes the device. The claim is the open file's: it goes with the last
  // descriptor on it, so a watcher's copy keeps it until the watcher is done.
  ~PpdevPort() override;
  PpdevPort(const PpdevPort&) = delete;
  PpdevPort& operator=(const PpdevPort&) = delete;

  // Data and control register writes, one ioctl each (async-signal-safe
  // with the kernel's own calls); -EINVAL for any other address.
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override;
  std::string write_failure(std::uint16_t address, int error) const override;
  // Status register reads; anything else, and a failed ioctl, raises
  // PortFailure.
  std::uint8_t read(std::uint16_t address) override;

 private:
  PpdevCalls& calls_;
  int fd_;
  std::string device_;
};

// Opens device and claims the port: exclusive use where the port has no
// other driver, otherwise shared with it (the printer driver lp registers on
// every port and keeps exclusive claims out). The claim writes the control
// register (see ppdev_port.cpp), so the first access after it is the
// safe-state control write (supply disabled); then compatibility mode with
// the data lines driven. A set-up step that fails after the claim makes the
// whole safe state before the claim is let go. before_claim is given each
// descriptor right before its claim is asked for (the watcher's copy).
TakeResult open_ppdev_port(
    const std::string& device, PpdevCalls& calls,
    const std::function<void(int fd)>& before_claim = [](int) {});

// In the watcher, after a death with the claim asked on the program's file
// and never had there (its safe-state writes refused), once that file is
// let go: the kernel may have granted that file the port first, writing
// the claim's control value (supply enabled) with nobody left to write
// after it. So the port is claimed afresh through device, waiting for it
// if need be, unless holder_file names a holder by then: the port is then
// another program's, whose own claim has written over whatever the grant
// left. The port claimed, or nullptr when there is nothing to write.
std::unique_ptr<PortAccess> claim_afresh_for_safe_state(const std::string& device,
                                                        const std::string& holder_file,
                                                        PpdevCalls& calls);

}  // namespace platform
