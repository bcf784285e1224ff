#include "platform/real_port/ppdev_port.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/port_registers.h"
#include "platform/real_port/kernel_file.h"
#include "platform/session/session_state.h"

// What the kernel does on the way, and why nothing above needs to know:
// - PPCLAIM writes the control register: the kernel restores the state it
//   keeps for this user of the port, on a first claim its starting value
//   0x0C (nInit high, nSelectIn asserted, auto-feed and strobe inactive;
//   0x1C with the interrupt enabled when the port has one). Auto-feed
//   inactive is bit 1 clear, which the board reads as "supply enabled", so
//   the backend's first access after the claim is the control write 0x02.
// - PPDATADIR 0 rewrites the control register with its direction bit clear.
// - PPWCONTROL takes bits 0 to 3 from the value and keeps the kernel's bit 4
//   (interrupt enable, set while the port has an interrupt) and bit 5
//   (direction). The program only writes 0 and 2, so the pins it drives are
//   exactly the ones it asked for.
// - PPRSTATUS and PPWDATA are plain reads and writes of their registers.
// - A claim belongs to the open file: every descriptor on it (the
//   watcher's copy too) shares it, and the kernel releases it when the last
//   one closes. Writes through a file that has no claim are refused
//   (EINVAL) and reach no register.
// - A shared claim that has to wait, cut short by a signal, returns EINTR
//   and stays on the port's wait list until the file's last close; the
//   kernel may grant it meanwhile, writing the claim's control value, and
//   the file's close then lets the port go with that value standing. It is
//   never asked again on the same file: the kernel would put the device on
//   its wait list a second time, and once the file closes without the
//   claim granted the list points at the freed device (drivers/parport/
//   share.c). The file is let go instead, and the watcher, which holds a
//   copy, is left to see to the port (claim_afresh_for_safe_state()).
// - /proc/sys/dev/parport/parportN/devices/active names the device that
//   holds the port, "none" when it is free. Every ppdev file is "ppdev0"
//   there alike, so it cannot tell our file from another program's.

namespace platform {
namespace {

// One ioctl this backend makes, named as the kernel names it and as the
// operator should read it; every message about a failed ioctl is made from
// these.
struct Request {
  unsigned long code;
  const char* name;
  const char* action;
};

constexpr Request Exclusive{PPEXCL, "PPEXCL", "asking for exclusive use"};
constexpr Request Claim{PPCLAIM, "PPCLAIM", "claiming the port"};
constexpr Request Set_Mode{PPSETMODE, "PPSETMODE", "setting compatibility mode"};
constexpr Request Data_Forward{PPDATADIR, "PPDATADIR", "driving the data lines"};
constexpr Request Write_Data{PPWDATA, "PPWDATA", "writing the data register"};
constexpr Request Read_Status{PPRSTATUS, "PPRSTATUS", "reading the status register"};
constexpr Request Write_Control{PPWCONTROL, "PPWCONTROL", "writing the control register"};

std::string failure_text(const Request& request, const std::string& device, int error) {
  return std::string(request.action) + " on " + device + " failed (" + request.name +
         "): " + std::strerror(error);
}

class SystemPpdevCalls : public PpdevCalls {
 public:
  int open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument) == 0 ? 0 : -errno;
  }
  void close(int fd) override { ::close(fd); }
};

Refusal refusal_for_open(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return Refusal::Ppdev_Missing;
    case EACCES:
    case EPERM:
      return Refusal::Ppdev_Permission;
    case EBUSY:
      return Refusal::Ppdev_Busy;
    default:
      return Refusal::Ppdev_Failed;
  }
}

// The claim cannot be had while another program holds the port exclusively
// (ENXIO: the kernel registers no second device), and a wait for a shared
// claim ends early on a signal.
bool claim_refused_as_busy(int error) {
  return error == ENXIO || error == EBUSY || error == EINTR;
}

// The ioctl that writes the register at address, or nullptr.
const Request* write_request(std::uint16_t address) {
  if (!is_written_register(address)) {
    return nullptr;
  }
  return address == Data_Register ? &Write_Data : &Write_Control;
}

}  // namespace

PpdevCalls& system_ppdev_calls() {
  static SystemPpdevCalls calls;
  return calls;
}

PpdevPort::PpdevPort(PpdevCalls& calls, int fd, std::string device)
    : calls_(calls), fd_(fd), device_(std::move(device)) {}

PpdevPort::~PpdevPort() {
  calls_.close(fd_);
}

int PpdevPort::raw_write(std::uint16_t address, std::uint8_t value) noexcept {
  keep_watcher();
  const Request* request = write_request(address);
  if (request == nullptr) {
    return -EINVAL;
  }
  unsigned char byte = value;
  return calls_.ioctl(fd_, request->code, &byte);
}

std::string PpdevPort::write_failure(std::uint16_t address, int error) const {
  const Request* request = write_request(address);
  if (request == nullptr) {
    return "no register to write at " + hex_address(address) + " on " + device_;
  }
  return failure_text(*request, device_, error);
}

std::uint8_t PpdevPort::read(std::uint16_t address) {
  keep_watcher();
  if (!is_read_register(address)) {
    throw PortFailure("no register to read at " + hex_address(address) + " on " + device_);
  }
  unsigned char byte = 0;
  if (const int result = calls_.ioctl(fd_, Read_Status.code, &byte); result < 0) {
    throw PortFailure(failure_text(Read_Status, device_, -result));
  }
  return byte;
}

namespace {

// The device could not be opened.
TakeResult open_refused(const std::string& device, int error) {
  return refused(refusal_for_open(error), "opening " + device + ": " + std::strerror(error), error);
}

// The device opened and claimed: its descriptor, or the refusal with
// nothing of it left open.
struct Claimed {
  int fd = -1;
  TakeResult refusal;
};

Claimed claim_device(const std::string& device, PpdevCalls& calls,
                     const std::function<void(int fd)>& before_claim) {
  int fd = calls.open(device);
  if (fd < 0) {
    return {-1, open_refused(device, -fd)};
  }
  const auto give_up = [&](Refusal refusal, const Request& request, int error) {
    calls.close(fd);
    return Claimed{-1, refused(refusal, failure_text(request, device, error), error)};
  };

  if (const int result = calls.ioctl(fd, Exclusive.code, nullptr); result < 0) {
    return give_up(Refusal::Ppdev_Failed, Exclusive, -result);
  }
  before_claim(fd);
  int claimed = calls.ioctl(fd, Claim.code, nullptr);
  if (claimed == -ENXIO || claimed == -EBUSY) {
    // Another driver shares the port (or a program holds it). The request
    // for exclusive use sticks to the open file, so a shared claim needs
    // the device opened afresh.
    calls.close(fd);
    fd = calls.open(device);
    if (fd < 0) {
      return {-1, open_refused(device, -fd)};
    }
    before_claim(fd);
    claimed = calls.ioctl(fd, Claim.code, nullptr);
  }
  // An end request cut the wait: the port is not taken, and the last close
  // of the file takes its request off the kernel's list, unless the kernel
  // has granted it by then.
  if (claimed < 0) {
    const int error = -claimed;
    Claimed not_had = give_up(
        claim_refused_as_busy(error) ? Refusal::Ppdev_Busy : Refusal::Ppdev_Failed, Claim, error);
    not_had.refusal.claim_unsettled = error == EINTR;
    return not_had;
  }
  return {fd, {}};
}

// The claim has written the control register: from here on the port is
// ours to bring back, and letting go of it releases the claim. The supply
// is disabled at once, before anything else; then plain register access
// with no IEEE 1284 protocol in the way (nor a termination handshake when
// the device is closed), data lines driven.
TakeResult set_up_claimed(std::unique_ptr<PpdevPort> port, int fd, const std::string& device,
                          PpdevCalls& calls) {
  const auto safe_then_refuse = [&](std::string reason, int error) {
    // Safe before the claim is let go: nobody writes the port after us.
    TakeResult opening = refused(Refusal::Ppdev_Failed, std::move(reason), error);
    opening.left_unsafe = !make_safe_state(*port).made;
    return opening;
  };
  static_assert(Safe_State_Writes.front().address == Control_Register);
  const RegisterWrite& supply_off = Safe_State_Writes.front();
  if (const int result = port->raw_write(supply_off.address, supply_off.value); result < 0) {
    return safe_then_refuse(port->write_failure(supply_off.address, -result), -result);
  }
  int mode = IEEE1284_MODE_COMPAT;
  int direction = 0;
  for (const auto& [request, argument] :
       {std::pair{&Set_Mode, &mode}, std::pair{&Data_Forward, &direction}}) {
    if (const int result = calls.ioctl(fd, request->code, argument); result < 0) {
      return safe_then_refuse(failure_text(*request, device, -result), -result);
    }
  }
  TakeResult opening;
  opening.port = std::move(port);
  return opening;
}

}  // namespace

TakeResult open_ppdev_port(const std::string& device, PpdevCalls& calls,
                           const std::function<void(int fd)>& before_claim) {
  Claimed claimed = claim_device(device, calls, before_claim);
  if (claimed.fd < 0) {
    return std::move(claimed.refusal);
  }
  return set_up_claimed(std::make_unique<PpdevPort>(calls, claimed.fd, device), claimed.fd, device,
                        calls);
}

namespace {

// Someone holds the port by the kernel's word: a device named in
// holder_file. Free ("none"), and a file that cannot be read, are not.
bool held_by_another(const std::string& holder_file) {
  if (holder_file.empty()) {
    return false;
  }
  const KernelFile holder = read_kernel_file(holder_file, 256);
  const std::string_view name = std::string_view(holder.text).substr(0, holder.text.find('\n'));
  return holder.error == 0 && !name.empty() && name != "none";
}

// Stopping the watcher (SIGSTOP, a debugger, the freezer) cuts its wait
// for the claim short; each cut one is let go and asked afresh, a bounded
// number of times.
constexpr int Claims_Cut_At_Most = 64;

}  // namespace

std::unique_ptr<PortAccess> claim_afresh_for_safe_state(const std::string& device,
                                                        const std::string& holder_file,
                                                        PpdevCalls& calls) {
  for (int tried = 0; tried < Claims_Cut_At_Most && !held_by_another(holder_file); ++tried) {
    const int fd = calls.open(device);
    if (fd < 0) {
      return nullptr;
    }
    const int claimed = calls.ioctl(fd, Claim.code, nullptr);
    if (claimed == 0) {
      return std::make_unique<PpdevPort>(calls, fd, device);
    }
    calls.close(fd);
    if (claimed != -EINTR) {
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace platform
