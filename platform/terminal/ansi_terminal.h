// A terminal driven with ECMA-48 (ANSI) control sequences on file
// descriptors. Output is collected and goes out in one write at each flush
// point (before register accesses, pauses and reads), so a selection costs
// one write. When the output is not a terminal the control sequences are
// left out, so a log of the session stays plain text.
//
// On a terminal it keeps the 80 x 25 screen (ScreenModel), draws it whole
// again when the window lost it, and shows a notice instead while the
// window is too small for it. On an input terminal it sets the modes the
// menu needs and puts the found ones back at the end and around Ctrl-Z;
// where the output is that terminal too, it edits the line being typed
// itself (LineEditor) and echoes it at the cursor, so the screen holds
// only what the program drew.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/terminal/end_request_aware_stream.h"
#include "platform/terminal/line_editor.h"
#include "platform/terminal/screen_model.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/window_size.h"

namespace platform {

class AnsiTerminal : public Terminal {
 public:
  AnsiTerminal(int input_fd, int output_fd);
  ~AnsiTerminal() override;
  AnsiTerminal(const AnsiTerminal&) = delete;
  AnsiTerminal& operator=(const AnsiTerminal&) = delete;

  void clear_screen() override;
  void move_cursor(int column, int row) override;
  void clear_to_end_of_row() override;
  void write_text(std::string_view text) override;
  int read_byte() override;
  bool byte_ready() override;
  void flush() override;
  // While the session is ending and a limited flush has left output
  // queued, no flush waits for the terminal any more (the exit sequence's
  // pauses and its next write keep their time) until it has taken it all.
  void flush_within(int wait_limit_ms) override;
  // The exit sequence has begun (the session is ending, session_state.h):
  // nothing typed is echoed from here on.
  void stop_input() override;

  // For the exit sequence's pauses, after each wait: a window change or a
  // continue since draws the screen as it stands (or the notice) at once.
  void look_during_pause();

  // The end of a session: everything written; the cursor to column 1 of the
  // last row, below every message (of the menu's 25, or of a window too
  // small for it), so whatever the shell prints next starts there; input
  // still unread discarded; the found terminal modes back.
  void leave();

 private:
  void control(std::string_view sequence);
  void write_out(std::string_view bytes);
  bool wait_for_input();
  bool edit_line();
  bool end_line();
  void show_line();
  void drop_line();
  void drop_typed_input();
  void look_at_terminal_signals(bool may_suspend);
  void see_whose_terminal();
  void check_window();
  void suspend();
  void repaint();
  void show_notice();
  void put_cursor_below_the_screen();

  int input_fd_;
  int output_fd_;
  bool output_is_terminal_;
  bool input_is_terminal_;  // and set to the menu's modes
  bool edits_;              // the program edits the line (input and output are terminals)
  EndRequestAwareInput input_;
  EndRequestAwareOutput output_;
  bool input_ended_ = false;
  WindowSize window_;
  bool too_small_ = false;
  bool notice_shown_ = false;
  bool in_background_ = false;  // the terminal is not ours (terminal_modes.h)
  ScreenModel screen_;
  std::string pending_;
  // Handed to the output but not yet taken when a limited flush ran out of
  // time; it goes out before anything newer.
  std::string backlog_;
  const timespec* deadline_ = nullptr;  // of the flush under way, if limited
  // The input handed out to the menu: what one read gave (a canonical-mode
  // line is at most 4095 bytes and its end), or the line just edited.
  std::array<char, LineEditor::Limit + 1> buffer_{};
  std::size_t buffered_ = 0;
  std::size_t next_ = 0;
  // Where the program edits the line: the keys read and not yet edited,
  // the line being typed, where its echo starts and what of it is drawn.
  std::array<char, 4096> typed_{};
  std::size_t typed_count_ = 0;
  std::size_t typed_next_ = 0;
  LineEditor editor_;
  int line_column_ = 1;
  int line_row_ = 1;
  std::string line_shown_;
};

}  // namespace platform
