// The line discipline the menu needs on the operator's terminal, and the
// modes the program found there, put back on every way out and around a
// stop (Ctrl-Z). Where the program draws the screen it edits the line
// itself (line_editor.h): the terminal delivers each key as it comes and
// echoes nothing, so nothing lands on the screen that the program did not
// draw. Where only the input is a terminal (the output goes to a pipe or a
// file), the kernel's own line editing and echo serve, as for any program.
// A terminal left without CR-LF output by an earlier program would stagger
// the menu across the screen.
//
// The modes are changed only while the program is the terminal's
// foreground job: a job in the background must leave alone the terminal
// that another job reads from, even where the kernel would let it (SIGTTOU
// ignored), and the kernel would stop it for trying on its way to the safe
// state. A job started in the background takes the found modes the first
// time it is continued in the foreground.
#pragma once

#include "platform/terminal/line_editor.h"

namespace platform {

// When fd is a terminal: remembers its modes and sets the menu's own, both
// only if the program is in the foreground now. With program_edits: each
// key delivered as it comes, nothing echoed, CR and NL delivered as they
// are; otherwise canonical input with echo, control characters echoed as
// ^X, Enter read as a line end. Both: line ends written as CR LF, Ctrl-C,
// Ctrl-\ and Ctrl-Z signalling, flow control (Ctrl-S, Ctrl-Q) as found.
// False, changing nothing, when fd is no terminal.
bool take_terminal_modes(int fd, bool program_edits);
// Sets the menu's modes again (after the program was continued), taking
// the found ones first if that has not been done yet.
void retake_terminal_modes();
// Puts the found modes back. Async-signal-safe (a crash's last gasp calls
// it); does nothing when no modes were taken, nor while another job has
// the terminal.
void restore_terminal_modes();

// The editing characters of the modes found (stty's erase, kill, werase,
// eof, eol, eol2, lnext, rprnt); the usual ones until modes are found.
EditingKeys editing_keys();

// Where the kernel edits the line: whether it echoes what is typed, off
// from the start of the exit sequence (the session's Ending phase,
// session_state.h). Kept when the program is continued after a stop.
void echo_typing(bool on);
// Discards everything typed and not yet read, a line still being typed
// included; only while the terminal is ours, so a job ending in the
// background never takes what the operator typed for another.
void discard_typed_input();

// The one rule for whose the terminal at fd is, for its modes, its input
// and its screen alike: the program's, unless another process group (the
// shell, or another job) is its foreground. A terminal that is no
// controlling terminal of the program's has no jobs: it is the program's.
bool terminal_is_ours(int fd);

}  // namespace platform
