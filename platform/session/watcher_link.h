// The program's side of its link to the watcher (real_port/port_watcher.h):
// the write end of a pipe. One byte on it says that the watcher has nothing
// to do: the exit sequence has finished, or a crash's last gasp has made
// the safe state, or the port was never taken.
#pragma once

#include <unistd.h>

namespace platform {

// Async-signal-safe; does nothing for -1 (no watcher).
inline void tell_watcher_finished(int done_fd) {
  if (done_fd >= 0) {
    [[maybe_unused]] const ssize_t sent = ::write(done_fd, "D", 1);
  }
}

}  // namespace platform
