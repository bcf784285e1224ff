#include "platform/ansi_terminal.h"

#include <unistd.h>

#include <string>

#include "platform/stop_signals.h"

namespace platform {

AnsiTerminal::AnsiTerminal(int input_fd, int output_fd)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      output_is_terminal_(isatty(output_fd) == 1),
      input_(input_fd),
      output_(output_fd) {}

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

// Never blocks the way to the safe state once a stop signal has arrived;
// a failed write is dropped (see StopAwareOutput).
void AnsiTerminal::put(std::string_view bytes) {
  output_.write(bytes);
}

// Every byte handed out, buffered or not, is a selection the program may
// act on: pending stop signals are looked for first.
int AnsiTerminal::read_byte() {
  if (look_for_stop_signals()) {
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

// False at end of input, on a read error or when a stop signal arrived.
bool AnsiTerminal::fill() {
  const std::size_t got = input_.read(buffer_.data(), buffer_.size());
  if (got == 0) {
    return false;
  }
  buffered_ = got;
  next_ = 0;
  return true;
}

}  // namespace platform
