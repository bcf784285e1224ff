// Stand-ins for the kernel behind the real-port backends: a ppdev driver and
// the port instructions that log every call and fail the ones a test names,
// and a temporary folder to build a fake /proc or /dev tree in.
#pragma once

#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/port_lock.h"
#include "platform/real_port/ppdev_port.h"

namespace real_port_fakes {

// Calls read "open /dev/parport0", "close 3", "3 PPCLAIM", "3 PPWDATA 0xff",
// "3 PPSETMODE compat", "3 PPDATADIR 0". A call fails with an errno when
// fail() named it; the n-th time it is made when a count is given.
class FakePpdev : public platform::PpdevCalls {
 public:
  std::vector<std::string> calls;
  std::uint8_t status = 0x7F;

  void fail(const std::string& call, int error, int occurrence = 1) {
    failures_[{call, occurrence}] = error;
  }
  bool all_closed() const { return open_fds_.empty(); }

  int open(const std::string& path) override {
    const std::string call = "open " + path;
    if (const int error = record(call)) {
      return -error;
    }
    const int fd = next_fd_++;
    open_fds_.insert(fd);
    return fd;
  }

  int ioctl(int fd, unsigned long request, void* argument) override {
    std::string call = std::to_string(fd) + " " + describe(request, argument);
    if (const int error = record(call)) {
      return -error;
    }
    if (request == PPRSTATUS) {
      *static_cast<unsigned char*>(argument) = status;
    }
    return 0;
  }

  void close(int fd) override {
    record("close " + std::to_string(fd));
    open_fds_.erase(fd);
  }

 private:
  static std::string byte_text(const void* argument) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", *static_cast<const unsigned char*>(argument));
    return text;
  }

  static std::string describe(unsigned long request, void* argument) {
    switch (request) {
      case PPEXCL:
        return "PPEXCL";
      case PPCLAIM:
        return "PPCLAIM";
      case PPRELEASE:
        return "PPRELEASE";
      case PPSETMODE: {
        const int mode = *static_cast<int*>(argument);
        return mode == IEEE1284_MODE_COMPAT ? "PPSETMODE compat"
                                            : "PPSETMODE " + std::to_string(mode);
      }
      case PPNEGOT:
        return "PPNEGOT " + std::to_string(*static_cast<int*>(argument));
      case PPDATADIR:
        return "PPDATADIR " + std::to_string(*static_cast<int*>(argument));
      case PPWDATA:
        return "PPWDATA " + byte_text(argument);
      case PPWCONTROL:
        return "PPWCONTROL " + byte_text(argument);
      case PPRSTATUS:
        return "PPRSTATUS";
      default:
        return "ioctl " + std::to_string(request);
    }
  }

  // Logs the call; the errno it is to fail with, or 0.
  int record(const std::string& call) {
    calls.push_back(call);
    const int occurrence = ++seen_[call];
    const auto failure = failures_.find({call, occurrence});
    return failure == failures_.end() ? 0 : failure->second;
  }

  std::map<std::pair<std::string, int>, int> failures_;
  std::map<std::string, int> seen_;
  std::set<int> open_fds_;
  int next_fd_ = 3;
};

// Calls read "ioperm 0x378 3 on", "outb 0x378 0xff", "inb 0x379".
class FakePortIo : public platform::PortIoCalls {
 public:
  std::vector<std::string> calls;
  int ioperm_error = 0;

  int ioperm(unsigned long first, unsigned long count, bool enable) override {
    char text[48];
    std::snprintf(text, sizeof text, "ioperm 0x%lx %lu %s", first, count, enable ? "on" : "off");
    calls.push_back(text);
    return enable && ioperm_error != 0 ? -ioperm_error : 0;
  }
  void outb(std::uint16_t address, std::uint8_t value) override {
    char text[32];
    std::snprintf(text, sizeof text, "outb 0x%x 0x%02x", address, value);
    calls.push_back(text);
  }
  std::uint8_t inb(std::uint16_t address) override {
    char text[32];
    std::snprintf(text, sizeof text, "inb 0x%x", address);
    calls.push_back(text);
    return 0x7F;
  }
};

// Folders made with mode 0755 and files with 0644 whatever the caller's umask
// (Debian 13 gives users 0002): the lock's checks read these modes.
inline void Make_Folders(const std::filesystem::path& where) {
  namespace fs = std::filesystem;
  if (where.empty() || fs::exists(fs::symlink_status(where))) {
    return;
  }
  Make_Folders(where.parent_path());
  fs::create_directory(where);
  fs::permissions(where, fs::perms(0755));
}
inline void Write_File(const std::filesystem::path& where, const std::string& text) {
  Make_Folders(where.parent_path());
  std::ofstream(where) << text;
  std::filesystem::permissions(where, std::filesystem::perms(0644));
}

// A temporary folder, removed with everything in it at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lptmenu-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      root_ = pattern;
    }
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // Writes text to the file at relative (mode 0644), making its folders.
  void file(const std::string& relative, const std::string& text) const {
    Write_File(root_ / relative, text);
  }
  void folder(const std::string& relative) const { Make_Folders(root_ / relative); }

 private:
  std::filesystem::path root_;
};

// Another lptmenu, pid 4194400, holds the port lock in places as the kernel
// shows it (a pid above the kernel's largest, 2^22, so never the test's
// own, which the lock's lookup passes over): its flock in places.proc_locks, its name under
// places.proc. The lock is on the file at the lock's path (made here, as lptmenu makes it), or,
// when removed, on one that was there before and is gone: the process then has a descriptor on
// "PATH (deleted)".
inline void Hold_Lock_Elsewhere(const platform::LockPlaces& places, bool removed) {
  namespace fs = std::filesystem;
  const std::string path = platform::port_lock_path(places.dir);
  Make_Folders(places.dir);
  struct stat status {};
  if (removed) {
    ::stat(places.dir.c_str(), &status);
    status.st_ino = 1;  // no file at the path has it
    const fs::path fds = fs::path(places.proc) / "4194400/fd";
    fs::create_directories(fds);
    fs::create_symlink(path + " (deleted)", fds / "3");
  } else {
    std::ofstream(path).flush();
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    ::stat(path.c_str(), &status);
  }
  char line[96];
  std::snprintf(line, sizeof line, "2: FLOCK  ADVISORY  WRITE 4194400 %02x:%02x:%lu 0 EOF\n",
                major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long>(status.st_ino));
  std::ofstream(places.proc_locks) << "1: POSIX  ADVISORY  WRITE 77 00:01:5 0 EOF\n"
                                   << line << "2: -> FLOCK  ADVISORY  WRITE 4343 00:01:5 0 EOF\n";
  fs::create_directories(fs::path(places.proc) / "4194400");
  std::ofstream(fs::path(places.proc) / "4194400/comm") << "lptmenu\n";
}

}  // namespace real_port_fakes
