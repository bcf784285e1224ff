#include "platform/real_port/port_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/real_port/watcher_link.h"
#include "platform/session/handled_signals.h"
#include "platform/session/session_state.h"
#include "platform/speaker/pc_speaker.h"

namespace platform {
namespace {

bool ready(short events) {
  return (events & (POLLIN | POLLHUP | POLLERR)) != 0;
}

enum class Message { Port, Finished, Link_Closed, Nothing };

// One message from the link: a descriptor handed over (kept in port_fd,
// the one before closed), "D", end of file, or nothing (none waiting when
// not waiting for one, or a failed read).
Message receive(int link, int& port_fd, bool wait) {
  LinkMessage message;
  ssize_t got = 0;
  do {
    got = ::recvmsg(link, &message.header, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
  } while (got < 0 && errno == EINTR);
  if (got == 0) {
    return Message::Link_Closed;
  }
  if (got < 0) {
    return Message::Nothing;
  }
  const char kind = message.kind;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header != nullptr;
       header = CMSG_NXTHDR(&message.header, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
      if (kind == 'P' && port_fd != fd) {
        if (port_fd >= 0) {
          ::close(port_fd);
        }
        port_fd = fd;
      } else {
        ::close(fd);
      }
    }
  }
  return kind == 'D' ? Message::Finished : kind == 'P' ? Message::Port : Message::Nothing;
}

}  // namespace

void close_all_descriptors_but(int link, int pid_fd) {
  const unsigned low = static_cast<unsigned>(std::min(link, pid_fd));
  const unsigned high = static_cast<unsigned>(std::max(link, pid_fd));
  const auto close_between = [](unsigned first, unsigned last) {
    if (first > last) {
      return;
    }
    if (::close_range(first, last, 0) != 0) {
      const long open_max = ::sysconf(_SC_OPEN_MAX);
      const unsigned bound =
          open_max > 0 && open_max < 65536 ? static_cast<unsigned>(open_max) : 65536U;
      for (unsigned fd = first; fd <= last && fd < bound; ++fd) {
        ::close(static_cast<int>(fd));
      }
    }
  };
  if (low > 0) {
    close_between(0, low - 1);
  }
  close_between(low + 1, high - 1);
  close_between(high + 1, UINT_MAX);
  for (int fd = 0; fd < 3; ++fd) {
    if (::open("/dev/null", O_RDWR) < 0) {
      break;
    }
  }
}

namespace {

class SystemWatcherActions : public WatcherActions {
 public:
  explicit SystemWatcherActions(const WatchedPort& port) : port_(port) {}

  std::unique_ptr<PortAccess> port_from(int fd) override {
    return watched_port(port_, fd, system_ppdev_calls(), system_port_io_calls());
  }
  std::unique_ptr<PortAccess> port_afresh() override {
    BackendCalls calls{system_ppdev_calls(), system_port_io_calls()};
    return port_backend(port_.kind).port_afresh(port_, calls);
  }

  void silence_speaker() override {
    const int console =
        port_.console.empty()
            ? -1
            : ::open(port_.console.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    open_pc_speaker(Pcspkr_Device, console)->silence();
    if (console >= 0) {
      ::close(console);
    }
  }

 private:
  const WatchedPort& port_;
};

// The watcher the session keeps: what it watches, the descriptor it was
// handed last, the program's end of its link (a number the session keeps
// for good) and its pid.
struct KeptWatcher {
  WatchedPort port;
  int fd = -1;
  int link = -1;
  pid_t pid = -1;
};
KeptWatcher Kept;

// A child forked and its link; -1 when none could be started.
int fork_watcher(const WatchedPort& port, pid_t& pid);

// Another watcher over the same descriptor, on the same link number, once
// the one kept has ended (its zombie reaped on the way).
void replace_kept_watcher() {
  if (Kept.pid <= 0 || ::waitpid(Kept.pid, nullptr, WNOHANG) != Kept.pid) {
    return;  // still there, or not ours
  }
  pid_t pid = -1;
  const int link = fork_watcher(Kept.port, pid);
  if (link < 0) {
    Kept.pid = -1;
    return;
  }
  if (::dup3(link, Kept.link, O_CLOEXEC) < 0) {
    ::close(link);
    Kept.pid = -1;
    return;
  }
  ::close(link);
  Kept.pid = pid;
  if (Kept.fd >= 0) {
    share_with_watcher(Kept.link, Kept.fd);
  }
}

[[noreturn]] void watch(int link, int pid_fd, const WatchedPort& port) {
  ::setsid();
  [[maybe_unused]] const int moved = ::chdir("/");
  // The dispositions and the mask the program set up are its own.
  ignore_signals_for_watcher();
  // A name of its own in ps and top, so that it is not taken for a
  // leftover lptmenu; given once the signals are ignored.
  ::prctl(PR_SET_NAME, Watcher_Name, 0, 0, 0);
  close_all_descriptors_but(link, pid_fd);
  SystemWatcherActions actions(port);
  act_on_program_end(wait_for_program_end(link, pid_fd), actions);
  ::_exit(0);
}

}  // namespace

WatchedEnd wait_for_program_end(int link, int pid_fd) {
  WatchedEnd end;
  pollfd watched[2] = {{link, POLLIN, 0}, {pid_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      end.how = ProgramEnd::Unknown;
      return end;
    }
    if (((watched[0].revents | watched[1].revents) & POLLNVAL) != 0) {
      end.how = ProgramEnd::Unknown;
      return end;
    }
    if (ready(watched[0].revents)) {
      const Message message = receive(link, end.port_fd, true);
      if (message == Message::Finished) {
        end.how = ProgramEnd::Finished;
        return end;
      }
      if (message == Message::Link_Closed) {
        // The program is dying (or has exec'd): the pidfd tells.
        watched[0].fd = -1;
      }
    }
    if (ready(watched[1].revents)) {
      // What was sent right before the end is still waiting: a descriptor
      // handed over, or "D".
      for (Message message = Message::Port; watched[0].fd >= 0 && message == Message::Port;) {
        message = receive(link, end.port_fd, false);
        if (message == Message::Finished) {
          end.how = ProgramEnd::Finished;
          return end;
        }
      }
      end.how = ProgramEnd::Died;
      return end;
    }
  }
}

std::unique_ptr<PortAccess> watched_port(const WatchedPort& port, int fd, PpdevCalls& ppdev,
                                         PortIoCalls& port_io) {
  BackendCalls calls{ppdev, port_io};
  return port_backend(port.kind).port_from_descriptor(port, fd, calls);
}

void act_on_program_end(const WatchedEnd& end, WatcherActions& actions) {
  if (end.port_fd < 0) {
    return;
  }
  auto port = actions.port_from(end.port_fd);
  if (end.how != ProgramEnd::Died) {
    return;  // closed untouched
  }
  const bool made = make_safe_state(*port).made;  // nobody to tell of a failure
  port.reset();  // closed before anything else: a claim it holds goes with it
  if (!made) {
    if (auto afresh = actions.port_afresh()) {
      make_safe_state(*afresh);
    }
  }
  actions.silence_speaker();
}

namespace {

int fork_watcher(const WatchedPort& port, pid_t& pid) {
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U));
  if (pid_fd < 0) {
    return -1;
  }
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    ::close(pid_fd);
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[1]);
    set_watcher_replacement(nullptr);  // the watcher keeps none of its own
    watch(ends[0], pid_fd, port);
  }
  ::close(ends[0]);
  ::close(pid_fd);
  if (child < 0) {
    ::close(ends[1]);
    return -1;
  }
  pid = child;
  return ends[1];
}

}  // namespace

int start_port_watcher(const WatchedPort& port) {
  WatchedPort watched = port;
  if (watched.console.empty() && ::isatty(STDOUT_FILENO) == 1) {
    if (const char* name = ::ttyname(STDOUT_FILENO)) {
      watched.console = name;
    }
  }
  pid_t pid = -1;
  const int link = fork_watcher(watched, pid);
  if (link >= 0) {
    Kept = {watched, -1, link, pid};
    set_watcher_replacement(replace_kept_watcher);
  }
  return link;
}

void keep_watching(int link, int fd) {
  if (link >= 0 && link == Kept.link) {
    Kept.fd = fd;
  }
}

void stop_replacing_watcher() {
  set_watcher_replacement(nullptr);
}

}  // namespace platform
