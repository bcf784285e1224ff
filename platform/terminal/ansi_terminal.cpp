#include "platform/terminal/ansi_terminal.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/monotonic_time.h"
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
      input_is_terminal_(take_terminal_modes(input_fd, output_is_terminal_)),
      edits_(input_is_terminal_ && output_is_terminal_),
      input_(input_fd),
      output_(output_fd) {
  if (output_is_terminal_) {
    window_ = window_size(output_fd_);
    too_small_ = !holds_the_screen(window_);
    pending_ = Bracketed_Paste_Off;
    see_whose_terminal();
  }
}

AnsiTerminal::~AnsiTerminal() {
  restore_terminal_modes();
}

// The kept screen is kept only where there is a screen: a transcript to a
// pipe or a file is never drawn again, and keeping it cost a piped
// selection a third of its work.
void AnsiTerminal::clear_screen() {
  if (output_is_terminal_) {
    screen_.clear();
    control("\x1b[H\x1b[2J");
  }
}

void AnsiTerminal::move_cursor(int column, int row) {
  // Built only where it is sent: a fifth of a piped selection's work
  // otherwise went into text that control() drops.
  if (output_is_terminal_) {
    screen_.move_cursor(column, row);
    control(cursor_move_sequence(column, row));
  }
}

void AnsiTerminal::clear_to_end_of_row() {
  if (output_is_terminal_) {
    screen_.clear_to_end_of_row();
    control("\x1b[K");
  }
}

void AnsiTerminal::write_text(std::string_view text) {
  if (output_is_terminal_) {
    screen_.write(text);
  }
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

// The kept screen, and the line being typed at the prompt as it stands.
void AnsiTerminal::repaint() {
  pending_.clear();
  // Whatever ran meanwhile may have switched bracketed paste on again.
  write_out(std::string(Bracketed_Paste_Off) + screen_.render() + line_shown_);
}

void AnsiTerminal::stop_input() {
  if (input_is_terminal_ && !edits_) {
    echo_typing(false);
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
// a failed write is dropped (see EndRequestAwareOutput).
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
    now = as_timespec(monotonic_nanoseconds());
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
  const timespec deadline =
      as_timespec(monotonic_nanoseconds() + milliseconds_as_nanoseconds(wait_limit_ms));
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

bool AnsiTerminal::byte_ready() {
  return input_ended_ || next_ < buffered_ || end_request_signal() != 0;
}

// False at end of input, on a read error or when an end request arrived.
// Waits until input is there (or has ended), acting on the terminal's own
// signals as they come and drawing what the screen needs meanwhile. Where
// the program edits the line, that is a whole line (edit_line). While the
// window is too small for the menu, an input that is no terminal is not
// read: nobody types there, and it must not be read away.
bool AnsiTerminal::wait_for_input() {
  if (edits_) {
    return edit_line();
  }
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
    if (got > 0) {
      buffered_ = static_cast<std::size_t>(got);
      next_ = 0;
      return true;
    }
    // The flags were looked at above; a signal since then wakes the wait.
    if (watched) {
      input_.wait();
    } else {
      wait_ready(-1, 0, nullptr);
    }
  }
}

// Reads keys until a line is complete and hands it out (into buffer_), its
// echo drawn at the cursor as it is typed. Keys are read only here, while
// the menu waits for a selection: what is typed while it is busy stays
// with the terminal unechoed, and is edited and shown at the prompt when
// the menu next waits. While the notice shows, lines are edited unseen and
// dropped, and eof at the start of one still ends the input; the size is
// looked at again with every key (a terminal that is not the program's
// controlling terminal sends no window change).
bool AnsiTerminal::edit_line() {
  editor_.set_keys(editing_keys());
  line_column_ = screen_.cursor_column();
  line_row_ = screen_.cursor_row();
  for (;;) {
    look_at_terminal_signals(true);
    while (typed_next_ < typed_count_) {
      const auto key = static_cast<unsigned char>(typed_[typed_next_++]);
      const LineEditor::Step step = editor_.take(key);
      if (step == LineEditor::Step::End_Of_Input) {
        drop_line();
        return false;
      }
      if (step == LineEditor::Step::Ended && end_line()) {
        return true;
      }
    }
    show_line();
    flush();  // the notice instead, while the window is too small
    if (end_request_signal() != 0) {
      drop_line();
      return false;
    }
    const long got = input_.read_now(typed_.data(), typed_.size());
    if (got == 0) {
      drop_line();
      return false;
    }
    if (got > 0) {
      typed_count_ = static_cast<std::size_t>(got);
      typed_next_ = 0;
      if (too_small_) {
        check_window();
      }
      continue;
    }
    // The flags were looked at above; a signal since then wakes the wait.
    input_.wait();
  }
}

// A line ended: handed out, unless it was typed under the notice. One that
// holds a selection keeps its echo, as the kept screen's own text, until
// the menu clears the prompt; one that holds none leaves the screen as it
// was before it (its echo wiped, the cursor back where it started), so
// Enter pressed again and again draws nothing. A line holding a form feed
// (Ctrl-L) asks for the screen drawn again whole.
bool AnsiTerminal::end_line() {
  if (too_small_) {
    editor_.clear();
    return false;
  }
  show_line();  // its last keys may have come with the line end
  const std::string& line = editor_.line();
  std::copy(line.begin(), line.end(), buffer_.begin());
  buffer_[line.size()] = '\n';
  buffered_ = line.size() + 1;
  next_ = 0;
  if (line.find('\f') != std::string::npos) {
    screen_.want_repaint();
  }
  if (holds_no_selection(line)) {
    drop_line();
  } else {
    screen_.write(line_shown_);
    line_shown_.clear();
    editor_.clear();
  }
  return true;
}

// The echo of the line being typed, brought up to date: what was added is
// written after what shows; after an erase the line is drawn again from
// its start, so whatever width the terminal gave what was erased, exactly
// the line shows. Clipped at the row's end (the line is kept whole).
void AnsiTerminal::show_line() {
  if (too_small_) {
    return;
  }
  const std::string shown = editor_.shown(line_column_, ScreenModel::Columns);
  if (!editor_.take_reprint() && shown.starts_with(line_shown_)) {
    pending_.append(shown, line_shown_.size());
  } else {
    pending_ += cursor_move_sequence(line_column_, line_row_) + "\x1b[K" + shown;
  }
  line_shown_ = shown;
}

// The line being typed forgotten, its echo wiped.
void AnsiTerminal::drop_line() {
  editor_.clear();
  if (line_shown_.empty() || too_small_) {
    line_shown_.clear();
    return;
  }
  line_shown_.clear();
  if (screen_.blank_from_cursor()) {
    pending_ += cursor_move_sequence(line_column_, line_row_) + "\x1b[K";
  } else {
    screen_.want_repaint();
  }
}

// Everything typed and not yet handed out: keys read, the line being
// typed, and what the terminal still holds.
void AnsiTerminal::drop_typed_input() {
  if (input_is_terminal_) {
    discard_typed_input();
  }
  typed_next_ = typed_count_;
  editor_.clear();
  line_shown_.clear();
  next_ = buffered_;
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
// looks again (EndRequestAwareOutput).
void AnsiTerminal::see_whose_terminal() {
  in_background_ = output_is_terminal_ && !terminal_is_ours(output_fd_);
}

void AnsiTerminal::check_window() {
  if (!output_is_terminal_) {
    return;
  }
  const WindowSize before = window_;
  window_ = window_size(output_fd_);
  if (!holds_the_screen(window_)) {
    // Nothing typed is echoed while the notice shows (in the smallest
    // windows it fills every cell, and any echo would scroll it away), and
    // a line being typed when it came never runs.
    if (!too_small_) {
      typed_next_ = typed_count_;
      editor_.clear();
      line_shown_.clear();
    }
    if (!too_small_ || before.columns != window_.columns || before.rows != window_.rows) {
      notice_shown_ = false;  // again, with the size as it is now
    }
    too_small_ = true;
    return;
  }
  if (too_small_) {
    // Nothing typed while the menu was not shown may run later, not even a
    // line still being typed.
    too_small_ = false;
    drop_typed_input();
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
