// A terminal driven with ECMA-48 (ANSI) control sequences on file
// descriptors. Output is unbuffered: every operation reaches the terminal
// before the next one runs. When the output is not a terminal the control
// sequences are left out, so a log of the session stays plain text.
#pragma once

#include <array>
#include <cstddef>

#include "platform/stop_aware_stream.h"
#include "platform/terminal.h"

namespace platform {

class AnsiTerminal : public Terminal {
 public:
  AnsiTerminal(int input_fd, int output_fd);

  void clear_screen() override;
  void move_cursor(int column, int row) override;
  void clear_to_end_of_row() override;
  void write_text(std::string_view text) override;
  int read_byte() override;

 private:
  void control(std::string_view sequence);
  void put(std::string_view bytes);
  bool fill();

  int input_fd_;
  int output_fd_;
  bool output_is_terminal_;
  StopAwareInput input_;
  StopAwareOutput output_;
  bool input_ended_ = false;
  std::array<char, 256> buffer_{};
  std::size_t buffered_ = 0;
  std::size_t next_ = 0;
};

}  // namespace platform
