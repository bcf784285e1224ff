#include "platform/terminal/terminal_modes.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/session/session_state.h"

namespace platform {
namespace {

int Terminal_Fd = -1;
termios Found_Modes{};
termios Menu_Modes{};

termios menu_modes_from(termios modes) {
  modes.c_iflag |= ICRNL;
  modes.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  modes.c_oflag |= OPOST | ONLCR;
  modes.c_oflag &= ~static_cast<tcflag_t>(OCRNL | ONLRET);
  modes.c_lflag |= ICANON | ISIG | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHONL | ECHOPRT | NOFLSH);
  return modes;
}

// Once the session is ending (a stop signal, or the exit sequence begun), a
// terminal whose foreground is another process group (the program was
// stopped and is ended from the shell, or runs in the background) is the
// shell's: its modes are left as they are, and nothing waits for the
// terminal to be handed back, so no job-control stop holds the exit writes.
bool terminal_is_elsewhere() {
  return session_ending() && another_job_in_foreground(Terminal_Fd);
}

void set_modes(const termios& modes) {
  while (!terminal_is_elsewhere() && ::tcsetattr(Terminal_Fd, TCSANOW, &modes) != 0 &&
         errno == EINTR) {
  }
}

bool in_the_foreground() {
  return Terminal_Fd >= 0 && ::tcgetpgrp(Terminal_Fd) == ::getpgrp();
}

}  // namespace

bool take_terminal_modes(int fd) {
  termios found{};
  if (::tcgetattr(fd, &found) != 0) {
    return false;
  }
  Found_Modes = found;
  Menu_Modes = menu_modes_from(found);
  Terminal_Fd = fd;
  set_modes(Menu_Modes);
  return true;
}

void retake_terminal_modes() {
  if (Terminal_Fd >= 0) {
    set_modes(Menu_Modes);
  }
}

void restore_terminal_modes() {
  if (Terminal_Fd >= 0) {
    const int saved_errno = errno;
    set_modes(Found_Modes);
    errno = saved_errno;
  }
}

void stop_echo() {
  // Taken again by retake_terminal_modes() once the job is continued.
  Menu_Modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (in_the_foreground()) {
    set_modes(Menu_Modes);
  }
}

void discard_typed_input() {
  if (in_the_foreground()) {
    ::tcflush(Terminal_Fd, TCIFLUSH);
  }
}

bool another_job_in_foreground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground > 0 && foreground != ::getpgrp();
}

}  // namespace platform
