#include "platform/terminal/terminal_modes.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int Terminal_Fd = -1;
bool Modes_Taken = false;
termios Found_Modes{};
bool Echo_On = true;
bool Program_Edits = false;

termios menu_modes() {
  termios modes = Found_Modes;
  modes.c_oflag |= OPOST | ONLCR;
  modes.c_oflag &= ~static_cast<tcflag_t>(OCRNL | ONLRET);
  modes.c_lflag |= ISIG;
  modes.c_lflag &= ~static_cast<tcflag_t>(NOFLSH);
  if (Program_Edits) {
    // Enter arrives as CR, Ctrl-J as NL: both end a line, and a CR after
    // lnext is one the line keeps.
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
  }
  modes.c_iflag |= ICRNL;
  modes.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHONL | ECHOPRT);
  if (!Echo_On) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  return modes;
}

int key(cc_t c) {
  return c == _POSIX_VDISABLE ? -1 : static_cast<int>(c);
}

bool ours_to_change() {
  return Terminal_Fd >= 0 && terminal_is_ours(Terminal_Fd);
}

void set_modes(const termios& modes) {
  while (::tcsetattr(Terminal_Fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

// In the foreground: the found modes remembered (once), the menu's set.
void take_in_the_foreground() {
  if (!ours_to_change()) {
    return;
  }
  if (!Modes_Taken) {
    termios found{};
    if (::tcgetattr(Terminal_Fd, &found) != 0) {
      return;
    }
    Found_Modes = found;
    Modes_Taken = true;
  }
  set_modes(menu_modes());
}

}  // namespace

bool take_terminal_modes(int fd, bool program_edits) {
  termios found{};
  if (::tcgetattr(fd, &found) != 0) {
    return false;
  }
  Terminal_Fd = fd;
  Program_Edits = program_edits;
  take_in_the_foreground();
  return true;
}

void retake_terminal_modes() {
  take_in_the_foreground();
}

void restore_terminal_modes() {
  const int saved_errno = errno;
  if (Modes_Taken && ours_to_change()) {
    set_modes(Found_Modes);
  }
  errno = saved_errno;
}

EditingKeys editing_keys() {
  if (!Modes_Taken) {
    return {};
  }
  const cc_t* c = Found_Modes.c_cc;
  return {key(c[VERASE]), key(c[VKILL]), key(c[VWERASE]), key(c[VEOF]),
          key(c[VEOL]),   key(c[VEOL2]), key(c[VLNEXT]),  key(c[VREPRINT])};
}

void echo_typing(bool on) {
  Echo_On = on;
  if (Modes_Taken && ours_to_change()) {
    set_modes(menu_modes());
  }
}

void discard_typed_input() {
  if (ours_to_change()) {
    ::tcflush(Terminal_Fd, TCIFLUSH);
  }
}

bool terminal_is_ours(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground <= 0 || foreground == ::getpgrp();
}

}  // namespace platform
