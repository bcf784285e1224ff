// The lock that keeps two programs from driving the port at once when one
// of them drives it by direct I/O: an advisory lock (flock) on a file in a
// folder of lptmenu's own under /run, held for as long as the port is. The
// kernel drops it when the holder ends, however it ends.
//
// The lock holds against other users: the folder is root's and writable by
// no one else, the file is root's with mode 0600 (a lock needs only an open
// descriptor, so no one else may open it), and neither is followed through
// a link. It holds against the removal of its path: the file locked must be
// the file at the path (else it is taken again), and a process that still
// holds the lock on a removed file is found through /proc/locks and its
// descriptors. A ppdev lptmenu asks the same question without opening the
// file (find_lock_holder).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/real_port/take_result.h"

namespace platform {

inline constexpr const char* Lock_Dir = "/run/lptmenu";
inline constexpr const char* Proc_Locks = "/proc/locks";
inline constexpr const char* Proc_Root = "/proc";

// Where the lock is and where the kernel shows who holds it; tests point
// these at a temporary folder.
struct LockPlaces {
  std::string dir = Lock_Dir;
  std::string proc_locks = Proc_Locks;
  std::string proc = Proc_Root;
  uid_t owner = 0;  // who must own the folder and the file
};

// The lock file in dir: "port-0x378.lock".
std::string port_lock_path(const std::string& dir);

struct LockHolder {
  enum class Outcome {
    Free,     // no other process holds the lock
    Held,     // another process holds it (reason names it)
    Unknown,  // /proc/locks could not be read
  };
  Outcome outcome = Outcome::Unknown;
  std::string reason;  // who holds it and how it was found, or what failed
  int error = 0;       // errno of the failed read
};

// Who else holds the lock: a lock on the file at the path, or on a file
// that was at the path and has been removed. Opens nothing of the lock's.
// The kernel names the process that took the lock; when that one has no
// descriptor on the file any more (it died, and a copy keeps the lock),
// the process that has one is named.
LockHolder find_lock_holder(const LockPlaces& places);

// Who keeps a device open, where it can be told that it is a watcher of an
// ended session (a ppdev device held when a claim is refused): "pid 1234
// (lptmenu-watch, the watcher of an ended session)" when every process
// with a descriptor on device (its path as the kernel shows it, under the
// /proc root proc) is such a watcher, "" when none is or another process
// holds it too. This process and its children (its own watcher) are left
// out.
std::string ended_session_watchers_holding(const std::string& proc, const std::string& device);

// The one call of the lock's that a test stands in for: flock(2) on the
// file just opened, the instant at which another process may have replaced
// or removed the file at the path. 0, or -1 with errno.
class LockCalls {
 public:
  virtual ~LockCalls() = default;
  virtual int flock(int fd, int operation) = 0;
};

// The kernel's own call.
LockCalls& system_lock_calls();

class PortLock {
 public:
  // Takes the lock without waiting, making the folder and the file when
  // they are missing.
  explicit PortLock(const LockPlaces& places);
  PortLock(const LockPlaces& places, LockCalls& calls);
  // The lock held through fd, a copy of the holder's descriptor (the
  // watcher's), which it then owns.
  static PortLock adopted(int fd);
  ~PortLock();
  PortLock(PortLock&& other) noexcept;
  PortLock& operator=(PortLock&&) = delete;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Why the lock is not ours (Lock_Busy: another process holds it;
  // Lock_Failed: the folder or the file is not as it must be, or locking
  // failed), or None when it is.
  Refusal refusal() const { return refusal_; }
  const std::string& reason() const { return reason_; }  // why it is not held
  // errno of the making or opening that failed (ENOSPC: a full file
  // system), or 0.
  int error() const { return error_; }
  // The descriptor that holds the lock, or -1.
  int fd() const { return fd_; }

 private:
  PortLock() = default;
  void take(const LockPlaces& places, LockCalls& calls);
  // The lock's folder, made when missing and never opened through a link:
  // its descriptor, or -1 with the reason set.
  int open_folder(const LockPlaces& places);
  // One try at the file in it: true once the answer is known (held, busy
  // or failed), false when the file locked was no longer the one at the
  // path.
  bool lock_file(int dir_fd, const LockPlaces& places, LockCalls& calls);

  int fd_ = -1;
  Refusal refusal_ = Refusal::Lock_Failed;
  std::string reason_;
  int error_ = 0;
};

}  // namespace platform
