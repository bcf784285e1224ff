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

namespace platform {

// Async-signal-safe; does nothing for -1 (no watcher).
inline void tell_watcher_finished(int link) {
  if (link >= 0) {
    // write(2), not send(2): SIGPIPE is ignored by the program.
    [[maybe_unused]] const ssize_t sent = ::write(link, "D", 1);
  }
}

// Hands fd to the watcher ("P"); does nothing for -1. False when the
// message could not be sent.
inline bool share_with_watcher(int link, int fd) {
  if (link < 0) {
    return true;
  }
  char kind = 'P';
  iovec part{&kind, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(link, &message, MSG_NOSIGNAL) == 1;
}

}  // namespace platform
