// The operator's text terminal: cursor-addressed output, byte input.
#pragma once

#include <string_view>

namespace platform {

// The white space a selection read skips (console/screen.h): blank, tab,
// line end, vertical tab, form feed, carriage return. A line of nothing
// else holds no selection.
inline constexpr std::string_view Selection_White_Space = " \t\n\v\f\r";
// c: a byte (0 to 255), or -1 for no byte.
constexpr bool is_selection_white_space(int c) {
  return c > 0 && c < 0x80 &&
         Selection_White_Space.find(static_cast<char>(c)) != std::string_view::npos;
}

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void clear_screen() = 0;                    // clear all, cursor to (1, 1)
  virtual void move_cursor(int column, int row) = 0;  // both counted from 1
  virtual void clear_to_end_of_row() = 0;             // cursor stays
  virtual void write_text(std::string_view text) = 0;
  // Next input byte (0..255), or -1 once input has ended, failed or a
  // termination signal arrived. Never returns a byte after -1. Everything
  // written before a wait for input reaches the screen first.
  virtual int read_byte() = 0;
  // Whether read_byte answers without waiting for input (a byte already
  // read, or the end of input). A terminal that cannot tell says no.
  virtual bool byte_ready() { return false; }
  // Puts everything written so far on the screen. A terminal that writes
  // at once has nothing to do here.
  virtual void flush() {}
  // The same, before a register access, waiting for a terminal that does
  // not take output (Ctrl-S, a stalled link) at most wait_limit_ms (-1: as
  // long as it takes); what it has not taken by then stays queued, in
  // order, and goes out first at the next flush.
  virtual void flush_within(int /*wait_limit_ms*/) { flush(); }
  // The session takes no more input: the exit sequence has begun. What
  // the operator types from now on is neither shown nor read, and a
  // terminal discards what is still unread when the session ends, so it
  // never reaches the shell.
  virtual void stop_input() {}
};

}  // namespace platform
