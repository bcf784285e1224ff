// The lock that keeps two programs from driving the port by direct I/O at
// once: an advisory lock (flock) on a file under /run/lock, held for as long
// as the port is. The kernel drops it when the holder ends, however it ends.
#pragma once

#include <string>

namespace platform {

inline constexpr const char* Lock_Dir = "/run/lock";
inline constexpr const char* Port_Lock_Name = "lptmenu-0x378.lock";

class PortLock {
 public:
  enum class Outcome {
    Held,    // the lock is ours
    Busy,    // another process holds it
    Failed,  // the lock file could not be made or locked
  };

  // Takes the lock on dir/Port_Lock_Name without waiting.
  explicit PortLock(const std::string& dir);
  ~PortLock();
  PortLock(PortLock&& other) noexcept;
  PortLock& operator=(PortLock&&) = delete;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  Outcome outcome() const { return outcome_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }  // why it is not held

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::Failed;
  std::string path_;
  std::string reason_;
};

}  // namespace platform
