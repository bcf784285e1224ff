#include "platform/real_port/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

PortLock::PortLock(const std::string& dir) : path_(dir + "/" + Port_Lock_Name) {
  // The folder is writable by everyone: never follow a link someone else
  // put there, never truncate what is there.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) {
    reason_ = "opening " + path_ + ": " + std::strerror(errno);
    return;
  }
  int result = 0;
  do {
    result = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    outcome_ = Outcome::Held;
    return;
  }
  const int error = errno;
  outcome_ = error == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
  reason_ = outcome_ == Outcome::Busy
                ? path_ + " is locked by another program (another lptmenu on the port)"
                : "locking " + path_ + ": " + std::strerror(error);
  ::close(fd_);
  fd_ = -1;
}

PortLock::PortLock(PortLock&& other) noexcept
    : fd_(other.fd_),
      outcome_(other.outcome_),
      path_(std::move(other.path_)),
      reason_(std::move(other.reason_)) {
  other.fd_ = -1;
  other.outcome_ = Outcome::Failed;
}

PortLock::~PortLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace platform
