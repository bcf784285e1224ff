// The line discipline the menu needs on the operator's terminal, and the
// modes the program found there, put back on every way out and around a
// stop (Ctrl-Z). The menu reads whole edited lines with the kernel's own
// line editing and echo; a terminal left with echo off or without CR-LF
// output by an earlier program would hide the selections or stagger the
// menu across the screen.
#pragma once

namespace platform {

// When fd is a terminal: remembers its modes and sets the menu's own
// (canonical input with echo, control characters echoed as ^X, Enter read
// as a line end, line ends written as CR LF, Ctrl-C and Ctrl-Z working).
// False, changing nothing, when fd is no terminal.
bool take_terminal_modes(int fd);
// Sets the menu's modes again (after the program was continued).
void retake_terminal_modes();
// Puts the found modes back. Async-signal-safe (a crash's last gasp calls
// it); does nothing when take_terminal_modes() changed nothing, nor, once
// the session is ending, while another job has the terminal.
void restore_terminal_modes();

// The two below change the terminal only while the program is its
// foreground job: a job in the background must leave alone the terminal
// that another job reads from (and the kernel would stop it for trying,
// on its way to the safe state).
//
// From the start of the exit sequence (the session's Ending phase,
// session_state.h): the menu's modes without echo, kept
// also when the program is continued after a stop, so keys pressed while
// the session ends never land on its screen. Ctrl-C still signals.
void stop_echo();
// Discards everything typed and not yet read, a line still being typed
// included.
void discard_typed_input();

// True when fd is a terminal whose foreground is another process group.
bool another_job_in_foreground(int fd);

}  // namespace platform
