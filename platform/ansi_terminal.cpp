#include "platform/ansi_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/stop_signals.h"

namespace platform {

AnsiTerminal::AnsiTerminal(int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd), output_is_terminal_(isatty(output_fd) == 1) {}

void AnsiTerminal::clear_screen() {
  control("\x1b[H\x1b[2J");
}

void AnsiTerminal::move_cursor(int column, int row) {
  control("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void AnsiTerminal::clear_to_end_of_row() {
  control("\x1b[K");
}

void AnsiTerminal::write_text(std::string_view text) {
  put(text);
}

void AnsiTerminal::control(std::string_view sequence) {
  if (output_is_terminal_) {
    put(sequence);
  }
}

// A terminal that has gone away or a closed pipe must never stop the
// program: the port still has to be brought to its safe state, so a failed
// write is dropped.
void AnsiTerminal::put(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(output_fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int AnsiTerminal::read_byte() {
  if (stop_signal() != 0) {
    input_ended_ = true;
  }
  if (input_ended_) {
    return -1;
  }
  if (next_ == buffered_ && !fill()) {
    input_ended_ = true;
    return -1;
  }
  return static_cast<unsigned char>(buffer_[next_++]);
}

// Waits for input with the stop signals open; false at end of input, on a
// read error (a hung-up terminal gives EIO) or when a stop signal arrived.
bool AnsiTerminal::fill() {
  for (;;) {
    pollfd input{input_fd_, POLLIN, 0};
    const int ready = ::ppoll(&input, 1, nullptr, stop_signal_wait_mask());
    if (stop_signal() != 0) {
      return false;
    }
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    const ssize_t got = ::read(input_fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      buffered_ = static_cast<std::size_t>(got);
      next_ = 0;
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // A hang-up ends the input and raises SIGHUP at once. Let a stop signal
    // that is already pending in now, so it counts as what ended the input
    // and not as a second request that cuts the exit tones short.
    const timespec no_wait{0, 0};
    ::ppoll(nullptr, 0, &no_wait, stop_signal_wait_mask());
    return false;
  }
}

}  // namespace platform
