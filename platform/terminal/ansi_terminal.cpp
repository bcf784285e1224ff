#include "platform/terminal/ansi_terminal.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/session/handled_signals.h"
#include "platform/session/session_state.h"
#include "platform/terminal/size_notice.h"
#include "platform/terminal/terminal_modes.h"

namespace platform {
namespace {

// Bracketed paste off (xterm's mode 2004), in case an earlier program left
// it on: the terminal would wrap a paste in ESC [ 200 ~ and ESC [ 201 ~,
// one more key that is not on the menu. A paste runs as typed.
constexpr std::string_view Bracketed_Paste_Off = "\x1b[?2004l";

// The menu skips white space before a selection, a form feed (Ctrl-L)
// with it.
bool holds_no_selection(std::string_view line) {
  return line.find_first_not_of(Selection_White_Space) == std::string_view::npos;
}

}  // namespace

AnsiTerminal::AnsiTerminal(int input_fd, int output_fd)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      output_is_terminal_(isatty(output_fd) == 1),
      input_is_terminal_(take_terminal_modes(input_fd)),
      input_(input_fd),
      output_(output_fd) {
  if (output_is_terminal_) {
    window_ = window_size(output_fd_);
    too_small_ = !holds_the_screen(window_);
    pending_ = Bracketed_Paste_Off;
    see_whose_terminal();
    if (too_small_) {
      echo_typing(false);
    }
  }
}

AnsiTerminal::~AnsiTerminal() {
  restore_terminal_modes();
}

void AnsiTerminal::clear_screen() {
  screen_.clear();
  control("\x1b[H\x1b[2J");
}

void AnsiTerminal::move_cursor(int column, int row) {
  screen_.move_cursor(column, row);
  // Built only where it is sent: a fifth of a piped selection's work
  // otherwise went into text that control() drops.
  if (output_is_terminal_) {
    control(cursor_move_sequence(column, row));
  }
}

void AnsiTerminal::clear_to_end_of_row() {
  screen_.clear_to_end_of_row();
  control("\x1b[K");
}

void AnsiTerminal::write_text(std::string_view text) {
  screen_.write(text);
  pending_ += text;
}

void AnsiTerminal::control(std::string_view sequence) {
  if (output_is_terminal_) {
    pending_ += sequence;
  }
}

void AnsiTerminal::flush() {
  if (!output_is_terminal_) {
    write_out(pending_);
    pending_.clear();
    return;
  }
  if (in_background_) {
    // The screen model has it all; it is drawn once the job is continued
    // in the foreground.
    pending_.clear();
    screen_.want_repaint();
    notice_shown_ = false;
    return;
  }
  if (too_small_) {
    // The screen model has it all; it is drawn once the window is large enough.
    pending_.clear();
    if (!notice_shown_) {
      show_notice();
    }
    return;
  }
  if (screen_.repaint_wanted()) {
    repaint();
    return;
  }
  write_out(pending_);
  pending_.clear();
}

// The one rule for every repaint: a line the operator is still typing
// loses its echo with it, so it is dropped too, and what the screen does
// not show never runs. Lines already complete stay queued: each shows at
// the prompt as it is read, and the screen is drawn again once they have
// all run (see wait_for_input), when whatever was typed after them is
// dropped the same way. Dropped after the drawing, so that a key that
// races with it shows and is dropped rather than hidden and run.
void AnsiTerminal::repaint() {
  pending_.clear();
  // Whatever ran meanwhile may have switched bracketed paste on again.
  write_out(std::string(Bracketed_Paste_Off) + screen_.render());
  if (input_is_terminal_ && !session_ending()) {
    pollfd input{input_fd_, POLLIN, 0};
    if (::poll(&input, 1, 0) == 0) {
      discard_typed_input();
    }
  }
}

void AnsiTerminal::stop_input() {
  if (input_is_terminal_) {
    echo_typing(false);
    if (output_is_terminal_) {
      screen_.want_repaint();
    }
  }
  if (output_is_terminal_) {
    notice_shown_ = false;  // the notice says now that the session is ending
  }
}

void AnsiTerminal::look_during_pause() {
  look_at_terminal_signals(false);
  flush();
}

void AnsiTerminal::leave() {
  if (output_is_terminal_) {
    // A window change or a continue since the last pause (or in one that a
    // end request cut short) is seen now, so the last screen is drawn in
    // the window as it is.
    look_at_terminal_signals(false);
  }
  flush();
  put_cursor_below_the_screen();
  // The exit writes are made: what a stalled terminal still holds back is
  // waited for as any program waits (until an end request).
  if (!backlog_.empty()) {
    output_.write(backlog_);
    backlog_.clear();
  }
  if (input_is_terminal_) {
    discard_typed_input();
  }
  restore_terminal_modes();
}

// Column 1 of the menu's last row, below every message (or of the
// window's last row, below the notice), so that whatever the shell prints
// next starts there and scrolls up from below. Only a move: nothing the
// program writes scrolls the window, and the notice stays whole even where
// it fills the window (the shell's line then comes over its last row).
void AnsiTerminal::put_cursor_below_the_screen() {
  if (output_is_terminal_ && !in_background_) {
    write_out(cursor_move_sequence(1, too_small_ ? std::max(window_.rows, 1) : ScreenModel::Rows));
  }
}

// Never blocks the way to the safe state once an end request has arrived;
// a failed write is dropped (see StopAwareOutput).
void AnsiTerminal::write_out(std::string_view bytes) {
  if (backlog_.empty() && deadline_ == nullptr) {
    output_.write(bytes);
    return;
  }
  // Still held since a limited flush ran out of time, while ending: the
  // terminal takes what it takes at once and the exit sequence goes on.
  timespec now{};
  const timespec* deadline = deadline_;
  if (!backlog_.empty() && session_ending()) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    deadline = &now;
  }
  backlog_ += bytes;
  backlog_.erase(0, output_.write(backlog_, deadline));
}

void AnsiTerminal::flush_within(int wait_limit_ms) {
  if (wait_limit_ms < 0) {
    flush();
    return;
  }
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += wait_limit_ms / 1000;
  deadline.tv_nsec += (wait_limit_ms % 1000) * 1'000'000L;
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000L;
  }
  deadline_ = &deadline;
  flush();
  deadline_ = nullptr;
}

// Every byte handed out, buffered or not, is a selection the program may
// act on: an end request that has arrived ends the input first. The handler
// ran when the signal came, so a look at its flag is all this costs.
int AnsiTerminal::read_byte() {
  if (end_request_signal() != 0) {
    input_ended_ = true;
  }
  if (!input_ended_ && next_ == buffered_ && !wait_for_input()) {
    input_ended_ = true;
  }
  if (input_ended_) {
    return -1;
  }
  return static_cast<unsigned char>(buffer_[next_++]);
}

// False at end of input, on a read error or when an end request arrived.
// Waits until input is there (or has ended), acting on the terminal's own
// signals as they come and drawing what the screen needs meanwhile. While
// the window is too small for the menu, lines typed are read and dropped;
// an input that is no terminal is not read then: nobody types there, and it
// must not be read away. Lines typed ahead while the program was busy get
// the screen drawn again once they are all read.
bool AnsiTerminal::wait_for_input() {
  bool waited = false;
  for (;;) {
    look_at_terminal_signals(true);
    flush();  // the notice instead, while the window is too small
    if (end_request_signal() != 0) {
      return false;
    }
    const bool watched = !too_small_ || input_is_terminal_;
    const long got = watched ? input_.read_now(buffer_.data(), buffer_.size()) : -1;
    if (got == 0) {
      return false;
    }
    if (got > 0 && too_small_) {
      continue;  // not echoed (see check_window): the notice stays as it is
    }
    if (got > 0) {
      // A line there before the program came to wait for it was typed
      // ahead, and echoed by the terminal at once.
      echo_displaced_ = echo_displaced_ || (!waited && input_is_terminal_);
      buffered_ = static_cast<std::size_t>(got);
      next_ = 0;
      if (input_is_terminal_ && output_is_terminal_) {
        take_echo(std::string_view(buffer_.data(), buffered_));
      }
      return true;
    }
    if (echo_displaced_) {
      // What was typed ahead is all read: its echo lies wherever the
      // cursor was while it was typed, not where the kept screen has it.
      echo_displaced_ = false;
      screen_.want_repaint();
      flush();
    }
    // The flags were looked at above; a signal since then wakes the wait.
    waited = true;
    if (watched) {
      input_.wait();
    } else {
      wait_ready(-1, 0, nullptr);
    }
  }
}

// The terminal's echo of a line just read, into the kept screen. A line
// that holds no selection leaves the screen as it was before it: its echo,
// which lies from the cursor to the end of its row, is wiped and the
// cursor put back, so Enter pressed again and again scrolls nothing. Where
// its echo went further (past the last column, or scrolling the screen) or
// it asked for a fresh screen (Ctrl-L), the screen as it was is drawn again
// whole.
void AnsiTerminal::take_echo(std::string_view line) {
  if (!holds_no_selection(line)) {
    screen_.echo(line);
    return;
  }
  ScreenModel echoed = screen_;
  echoed.echo(line);
  if (echoed.repaint_wanted() || !screen_.blank_from_cursor()) {
    screen_.want_repaint();
    return;
  }
  control(cursor_move_sequence(screen_.cursor_column(), screen_.cursor_row()) + "\x1b[K");
}

void AnsiTerminal::look_at_terminal_signals(bool may_suspend) {
  // Ctrl-Z counts only while the program waits for a selection; at the end
  // of the session it is dropped.
  if (take_suspend_request() && may_suspend) {
    suspend();
  }
  const bool continued = take_continue();
  if (continued) {
    // Whatever ran meanwhile (the shell, another program) may have changed
    // the modes and written over the screen; the job may be in the
    // foreground now, or in the background.
    see_whose_terminal();
    retake_terminal_modes();
    screen_.want_repaint();
    notice_shown_ = false;
  }
  if (take_window_change() || continued) {
    check_window();
  }
}

// A job whose terminal has another process group in the foreground (it
// was started in the background, or continued there) draws nothing, as
// if tostop were set, but is not stopped for it. Looked at when the
// session starts and whenever the job is continued: only job control moves
// a job between the foreground and the background, and it stops and
// continues the job to do so. Once the session is ending, every write
// looks again (StopAwareOutput).
void AnsiTerminal::see_whose_terminal() {
  in_background_ = output_is_terminal_ && !terminal_is_ours(output_fd_);
}

void AnsiTerminal::check_window() {
  if (!output_is_terminal_) {
    return;
  }
  window_ = window_size(output_fd_);
  if (!holds_the_screen(window_)) {
    // Nothing typed is echoed while the notice shows: in the smallest
    // windows it fills every cell, and any echo would scroll it away.
    if (!too_small_ && input_is_terminal_) {
      echo_typing(false);
    }
    too_small_ = true;
    notice_shown_ = false;  // again, with the size as it is now
    return;
  }
  if (too_small_) {
    // Nothing typed while the menu was not shown may run later, not even a
    // line still being typed.
    too_small_ = false;
    if (input_is_terminal_) {
      echo_typing(!session_ending());
      discard_typed_input();
    }
    next_ = buffered_;
  }
  // Terminals move, drop or re-wrap rows when a window is resized.
  screen_.want_repaint();
}

// At a stop the cursor goes below the screen as at the end, so the shell's
// lines come up from under the menu rather than over its messages.
void AnsiTerminal::suspend() {
  flush();
  put_cursor_below_the_screen();
  restore_terminal_modes();
  suspend_as_asked();
  // Continued, or never stopped (the kernel drops the stop of a job with
  // no shell to come back to): the terminal as the menu needs it again.
  see_whose_terminal();
  retake_terminal_modes();
  screen_.want_repaint();
  notice_shown_ = false;
  check_window();
}

void AnsiTerminal::show_notice() {
  const std::string notice = size_notice(window_, session_ending());
  write_out("\x1b[H\x1b[2J" + notice);
  notice_shown_ = true;
}

}  // namespace platform
