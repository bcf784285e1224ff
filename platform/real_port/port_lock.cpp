#include "platform/real_port/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/port_registers.h"
#include "platform/real_port/kernel_file.h"
#include "platform/real_port/watcher_link.h"

namespace platform {
namespace {

// "port-0x378.lock"
std::string lock_name() {
  return "port-" + hex_address(Data_Register) + ".lock";
}

// Tries at taking the lock while its path keeps being replaced.
constexpr int Lock_Attempts = 3;

// One lock from /proc/locks.
struct HeldLock {
  long pid = 0;
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long inode = 0;
};

// "1: FLOCK  ADVISORY  WRITE 1234 fe:00:247041 0 EOF": the device in hex
// (major:minor), the inode in decimal. A waiter's line ("1: -> FLOCK ...")
// holds nothing; other kinds of lock (POSIX, OFDLCK, LEASE) are not ours.
bool parse_held_lock(const std::string& line, HeldLock& lock) {
  std::istringstream words(line);
  std::string id;
  std::string kind;
  std::string mode;
  std::string access;
  std::string pid;
  std::string device;
  if (!(words >> id >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") {
    return false;
  }
  const auto first = device.find(':');
  const auto second = device.find(':', first == std::string::npos ? first : first + 1);
  if (second == std::string::npos) {
    return false;
  }
  const std::string_view text(device);
  const std::string_view inode = text.substr(second + 1);
  const auto [inode_end, inode_error] =
      std::from_chars(inode.data(), inode.data() + inode.size(), lock.inode);
  const auto [pid_end, pid_error] = std::from_chars(pid.data(), pid.data() + pid.size(), lock.pid);
  return parse_hex_digits(text.substr(0, first), lock.major) &&
         parse_hex_digits(text.substr(first + 1, second - first - 1), lock.minor) &&
         !inode.empty() && inode_error == std::errc{} && inode_end == inode.data() + inode.size() &&
         !pid.empty() && pid_error == std::errc{} && pid_end == pid.data() + pid.size();
}

bool on_device(const HeldLock& lock, dev_t device) {
  return lock.major == major(device) && lock.minor == minor(device);
}

constexpr const char* Ended_Session_Watcher = ", the watcher of an ended session";

// "pid 1234 (lptmenu)", or "pid 1234" when its name cannot be read; a
// watcher, which holds the lock only once its program is gone, is named
// as such.
std::string process(const std::string& proc, long pid) {
  const std::string number = std::to_string(pid);
  std::string name = read_kernel_file(proc + "/" + number + "/comm", 256).text;
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
    name.pop_back();
  }
  if (name == Watcher_Name) {
    name += Ended_Session_Watcher;
  }
  return "pid " + number + (name.empty() ? "" : " (" + name + ")");
}

// The process has a descriptor whose target reads target.
bool holds(const std::string& proc, long pid, const std::string& target) {
  const std::string fds = proc + "/" + std::to_string(pid) + "/fd";
  const KernelFolder folder = list_kernel_folder(fds);
  for (const std::string& name : folder.names) {
    char link_target[4096];
    std::string link = fds;
    link.append("/").append(name);
    const ssize_t length = ::readlink(link.c_str(), link_target, sizeof link_target);
    if (length > 0 && std::string_view(link_target, static_cast<std::size_t>(length)) == target) {
      return true;
    }
  }
  return false;
}

// The pid named by a /proc entry's name, or 0 for any other entry.
long pid_named(const std::string& name) {
  long pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return error == std::errc{} && end == name.data() + name.size() ? pid : 0;
}

// The parent's pid from /proc/<pid>/stat ("pid (comm) state ppid ..."; the
// command name may hold spaces and parentheses), or 0 when unreadable.
long parent_of(const std::string& proc, long pid) {
  const std::string stat = read_kernel_file(proc + "/" + std::to_string(pid) + "/stat", 1024).text;
  const std::size_t name_end = stat.rfind(')');
  long parent = 0;
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) {
    return 0;
  }
  const std::string_view rest = std::string_view(stat).substr(name_end + 4);
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  return error == std::errc{} ? parent : 0;
}

// The process that took the lock if it still has a descriptor on the file
// (target: its path as the kernel shows it), else another process that has
// one (a copy of the descriptor the lock came with), else the first.
long lock_keeper(const std::string& proc, long pid, const std::string& target) {
  if (holds(proc, pid, target)) {
    return pid;
  }
  for (const std::string& name : list_kernel_folder(proc).names) {
    const long other = pid_named(name);
    if (other != 0 && other != pid && other != ::getpid() && holds(proc, other, target)) {
      return other;
    }
  }
  return pid;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string owner_text(uid_t uid) {
  return uid == 0 ? "root" : "uid " + std::to_string(uid);
}

// What is wrong with the folder or the file for a lock no one else can
// hold; "" when nothing is.
std::string what_is_wrong_with(const std::string& path, const struct stat& status,
                               const LockPlaces& places, bool folder) {
  if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
    return path + (folder ? " is not a folder" : " is not a regular file");
  }
  if (status.st_uid != places.owner) {
    return path + " is owned by " + owner_text(status.st_uid) + ", not " + owner_text(places.owner);
  }
  if (folder && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return path + " has mode " + mode_text(status.st_mode) +
           ", writable by others, who could replace the lock file";
  }
  if (!folder && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return path + " has mode " + mode_text(status.st_mode) +
           ", not 0600: others could open it and hold the lock";
  }
  return "";
}

// Opens name in the folder at (AT_FDCWD for a path of its own), never
// through a link, and checks that it is as the lock needs it (status tells
// what it is); -1, with why in reason, otherwise.
int open_checked(int at, const std::string& name, const std::string& path, int flags, bool folder,
                 const LockPlaces& places, struct stat& status, std::string& reason, int& error) {
  const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    reason = errno == ELOOP ? path + " is a symbolic link"
                            : "opening " + path + ": " + std::strerror(errno);
    return -1;
  }
  reason = ::fstat(fd, &status) != 0 ? "reading " + path + ": " + std::strerror(errno)
                                     : what_is_wrong_with(path, status, places, folder);
  if (!reason.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SystemLockCalls : public LockCalls {
 public:
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
};

}  // namespace

LockCalls& system_lock_calls() {
  static SystemLockCalls calls;
  return calls;
}

std::string port_lock_path(const std::string& dir) {
  return dir + "/" + lock_name();
}

std::string ended_session_watchers_holding(const std::string& proc, const std::string& device) {
  const long self = ::getpid();
  std::string named;
  for (const std::string& name : list_kernel_folder(proc).names) {
    const long pid = pid_named(name);
    if (pid == 0 || pid == self || !holds(proc, pid, device) || parent_of(proc, pid) == self) {
      continue;
    }
    const std::string holder = process(proc, pid);
    if (holder.find(Ended_Session_Watcher) == std::string::npos) {
      return "";  // another program holds it too: which one has the claim is not known
    }
    named += (named.empty() ? "" : ", ") + holder;
  }
  return named;
}

LockHolder find_lock_holder(const LockPlaces& places) {
  LockHolder holder;
  const KernelFile file = read_kernel_file(places.proc_locks, 1 << 20);
  if (file.error != 0) {
    holder.error = file.error;
    holder.reason = unreadable(places.proc_locks, file.error);
    return holder;
  }
  std::vector<HeldLock> locks;
  std::istringstream lines(file.text);
  std::string line;
  const long self = ::getpid();
  while (std::getline(lines, line)) {
    HeldLock lock;
    if (parse_held_lock(line, lock) && lock.pid != self) {
      locks.push_back(lock);
    }
  }

  holder.outcome = LockHolder::Outcome::Free;
  const std::string path = port_lock_path(places.dir);
  struct stat at_path {};
  const bool present = ::lstat(path.c_str(), &at_path) == 0;
  for (const HeldLock& lock : locks) {
    if (present && on_device(lock, at_path.st_dev) && lock.inode == at_path.st_ino) {
      holder.outcome = LockHolder::Outcome::Held;
      holder.reason =
          path + " is locked by " + process(places.proc, lock_keeper(places.proc, lock.pid, path));
      return holder;
    }
  }
  struct stat folder {};
  if (::stat(places.dir.c_str(), &folder) != 0) {
    return holder;
  }
  for (const HeldLock& lock : locks) {
    if (!on_device(lock, folder.st_dev)) {
      continue;
    }
    const std::string removed = path + " (deleted)";
    if (const long keeper = lock_keeper(places.proc, lock.pid, removed);
        holds(places.proc, keeper, removed)) {
      holder.outcome = LockHolder::Outcome::Held;
      holder.reason = process(places.proc, keeper) + " holds the lock on " + path +
                      ", which has been removed since";
      return holder;
    }
  }
  return holder;
}

PortLock::PortLock(const LockPlaces& places) : PortLock(places, system_lock_calls()) {}

PortLock::PortLock(const LockPlaces& places, LockCalls& calls) {
  take(places, calls);
}

PortLock PortLock::adopted(int fd) {
  PortLock lock;
  lock.fd_ = fd;
  lock.refusal_ = fd >= 0 ? Refusal::None : Refusal::Lock_Failed;
  return lock;
}

int PortLock::open_folder(const LockPlaces& places) {
  const std::string& dir = places.dir;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    error_ = errno;
    reason_ = "making " + dir + ": " + std::strerror(errno);
    return -1;
  }
  struct stat entry {};
  if (::lstat(dir.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    reason_ = dir + " is a symbolic link";
    return -1;
  }
  // Not followed if it became a link since.
  struct stat folder {};
  return open_checked(AT_FDCWD, dir, dir, O_RDONLY | O_DIRECTORY, true, places, folder, reason_,
                      error_);
}

bool PortLock::lock_file(int dir_fd, const LockPlaces& places, LockCalls& calls) {
  const std::string path = port_lock_path(places.dir);
  const std::string name = lock_name();
  struct stat locked {};
  fd_ = open_checked(dir_fd, name, path, O_RDWR | O_CREAT | O_NOCTTY, false, places, locked,
                     reason_, error_);
  if (fd_ < 0) {
    return true;
  }
  int result = 0;
  do {
    result = calls.flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) {
    refusal_ = Refusal::Lock_Busy;
    const LockHolder holder = find_lock_holder(places);
    reason_ = holder.outcome == LockHolder::Outcome::Held ? holder.reason
                                                          : path + " is locked by another process";
    return true;
  }
  if (result != 0) {
    error_ = errno;
    reason_ = "locking " + path + ": " + std::strerror(error_);
    return true;
  }
  // The file locked must be the one at the path: one removed or replaced
  // between the open and the lock is a lock on nothing.
  struct stat now {};
  if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == locked.st_dev && now.st_ino == locked.st_ino) {
    // Ours, unless an earlier holder still has the lock on a file that
    // was at the path before.
    const LockHolder holder = find_lock_holder(places);
    if (holder.outcome == LockHolder::Outcome::Free) {
      refusal_ = Refusal::None;
    } else {
      refusal_ =
          holder.outcome == LockHolder::Outcome::Held ? Refusal::Lock_Busy : Refusal::Lock_Failed;
      reason_ = holder.reason;
    }
    return true;
  }
  ::close(fd_);
  fd_ = -1;
  return false;
}

void PortLock::take(const LockPlaces& places, LockCalls& calls) {
  const int dir_fd = open_folder(places);
  if (dir_fd < 0) {
    return;
  }
  bool answered = false;
  for (int attempt = 0; attempt < Lock_Attempts && !answered; ++attempt) {
    answered = lock_file(dir_fd, places, calls);
  }
  if (!answered) {
    reason_ = port_lock_path(places.dir) + " was replaced each time it was locked";
  }
  ::close(dir_fd);
  if (refusal_ != Refusal::None && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PortLock::PortLock(PortLock&& other) noexcept
    : fd_(other.fd_),
      refusal_(other.refusal_),
      reason_(std::move(other.reason_)),
      error_(other.error_) {
  other.fd_ = -1;
  other.refusal_ = Refusal::Lock_Failed;
}

PortLock::~PortLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace platform
