// The line discipline the menu needs on the operator's terminal, and the
// modes the program found there, put back on every way out and around a
// stop (Ctrl-Z). The menu reads whole edited lines with the kernel's own
// line editing and echo; a terminal left with echo off or without CR-LF
// output by an earlier program would hide the selections or stagger the
// menu across the screen.
//
// The modes are changed only while the program is the terminal's
// foreground job: a job in the background must leave alone the terminal
// that another job reads from, even where the kernel would let it (SIGTTOU
// ignored), and the kernel would stop it for trying on its way to the safe
// state. A job started in the background takes the found modes the first
// time it is continued in the foreground.
#pragma once

namespace platform {

// When fd is a terminal: remembers its modes and sets the menu's own
// (canonical input with echo, control characters echoed as ^X, Enter read
// as a line end, line ends written as CR LF, Ctrl-C and Ctrl-Z working),
// both only if the program is in the foreground now. False, changing
// nothing, when fd is no terminal.
bool take_terminal_modes(int fd);
// Sets the menu's modes again (after the program was continued), taking
// the found ones first if that has not been done yet.
void retake_terminal_modes();
// Puts the found modes back. Async-signal-safe (a crash's last gasp calls
// it); does nothing when no modes were taken, nor while another job has
// the terminal.
void restore_terminal_modes();

// Whether the terminal echoes what is typed: off while the window is too
// small for the menu (nothing typed may land on the notice) and from the
// start of the exit sequence (the session's Ending phase, session_state.h).
// Kept when the program is continued after a stop. Ctrl-C still signals.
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
