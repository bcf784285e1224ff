// The program's side of its link to the watcher (real_port/port_watcher.h):
// its end of a socket pair. Two kinds of message go over it, one byte each:
// - "P" with a descriptor attached: the port's descriptor, handed over
//   before the claim that gives it the port (ppdev) or once the port is
//   taken (the lock's, by direct I/O). The watcher keeps it, and with it
//   the claim or the lock, until it leaves; a later "P" replaces it.
// - "D": the watcher has nothing to do: the exit sequence has finished, or
//   a crash's last gasp has made the safe state, or the port was never the
//   program's or was left safe.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace platform {

// The watcher's command name (ps, top), within the kernel's 15 characters.
inline constexpr const char* Watcher_Name = "lptmenu-watch";

// Async-signal-safe; does nothing for -1 (no watcher).
inline void tell_watcher_finished(int link) {
  if (link >= 0) {
    // write(2), not send(2): SIGPIPE is ignored by the program.
    [[maybe_unused]] const ssize_t sent = ::write(link, "D", 1);
  }
}

// The program's end of the link, owned: closed with the object. A watcher
// that still runs then sees the link closed and waits for the program's
// end. Its number is a plain int, which the crash handler may be given
// (fd()) and which tell_finished() only reads: both async-signal-safe.
class WatcherLink {
 public:
  WatcherLink() = default;  // no watcher
  explicit WatcherLink(int fd) : fd_(fd) {}
  ~WatcherLink() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  WatcherLink(WatcherLink&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WatcherLink& operator=(WatcherLink&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  WatcherLink(const WatcherLink&) = delete;
  WatcherLink& operator=(const WatcherLink&) = delete;

  int fd() const { return fd_; }  // -1: no watcher
  // "D" (tell_watcher_finished()).
  void tell_finished() const { tell_watcher_finished(fd_); }

 private:
  int fd_ = -1;
};

// The frame of a message on the link, either way: its one byte, with room
// for one descriptor. It points into itself, so it is never copied.
struct LinkMessage {
  char kind = 0;
  iovec part{&kind, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};

  explicit LinkMessage(char sent_kind = 0) : kind(sent_kind) {
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  LinkMessage(const LinkMessage&) = delete;
  LinkMessage& operator=(const LinkMessage&) = delete;
};

// Hands fd to the watcher ("P"); does nothing for -1. False when the
// message could not be sent.
inline bool share_with_watcher(int link, int fd) {
  if (link < 0) {
    return true;
  }
  LinkMessage message('P');
  cmsghdr* attached = CMSG_FIRSTHDR(&message.header);
  attached->cmsg_level = SOL_SOCKET;
  attached->cmsg_type = SCM_RIGHTS;
  attached->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
  return ::sendmsg(link, &message.header, MSG_NOSIGNAL) == 1;
}

}  // namespace platform
