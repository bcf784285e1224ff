// The one state of a session that every layer asks: the end requests and
// the terminal's signals the handlers recorded, the wake-up pipe that every
// wait watches, and the session's phase. The terminal, the output streams,
// the pauses and the speaker keep no flag of their own about how the
// session stands; they ask here. What they do keep is about themselves:
// the terminal that its input has ended (end of file or an end request:
// no byte is read after that), and an output stream that it has been given
// up (a write that would block once an end request came, so that the
// screen never holds back the safe state).
//
// It depends on nothing of the session's: the signal module
// (handled_signals.h) records into it, everything else reads it.
//
// The phase only moves forward:
//   Running   selections are taken and carried out;
//   Ending    the exit sequence has begun, or an end request arrived: job
//             control may no longer stop the program (the signal module
//             ignores SIGTTOU and SIGTTIN before it moves the phase here),
//             so nothing holds the way to the exit writes;
//   Hurrying  a further end request arrived while ending: every pause ends
//             at once and no tone sounds, the register writes still happen.
#pragma once

#include <time.h>

namespace platform {

enum class SessionPhase { Running, Ending, Hurrying };

// Async-signal-safe, for the signal module alone (handled_signals.cpp):
// each records its signal, moves the phase where an end request does, and
// wakes the waits. They keep errno.
void record_end_request(int signal_number);
void record_terminal_signal(int signal_number);
// Running becomes Ending; any other phase stays. The signal module calls it
// with the signals held off (enter_ending(), handled_signals.h).
void move_phase_to_ending();

// The watcher has ended (SIGCHLD; the watcher is the program's only child).
// Async-signal-safe, for the signal module alone.
void record_watcher_ended();

// Who started the watcher sets how another is started over the same
// descriptor (real_port/port_watcher.h); nullptr: nobody to replace. The
// crash's last gasp clears it: a watcher is never forked from a handler.
void set_watcher_replacement(void (*replace)());
// A watcher that has ended is replaced, once the session has started (the
// signal is held until then): called before every register access of the
// real port and in every wait, so that its end is answered within the
// wait and before the next access otherwise. One look at a flag when
// nothing has ended.
void keep_watcher();

// Makes the wake-up pipe. False when it cannot be made for a reason other
// than the open-file limit (with no descriptor to spare, a signal wakes a
// wait only by interrupting it, and the port is refused for the same limit).
bool make_wake_pipe();

SessionPhase session_phase();
inline bool session_ending() {
  return session_phase() != SessionPhase::Running;
}
inline bool session_hurrying() {
  return session_phase() == SessionPhase::Hurrying;
}

// The first end request received (its signal number), or 0. Only a look at
// a flag: cheap enough for every selection.
int end_request_signal();
// How the program ends, the one rule for the session and for the wait for
// the port alike: with the exit status the first end request asks for
// (128 + its number, platform/process/exit_status.h) once one has arrived,
// whatever else happened; with status otherwise.
int exit_status_unless_asked_to_end(int status);

// Each reports whether its signal arrived since the last call.
bool take_window_change();
bool take_continue();
bool take_suspend_request();

// Waits until fd is ready for events (fd < 0: nothing to watch), a handled
// signal arrives, or timeout passes (nullptr: no limit). Look at the state
// first: a signal that came before that look may already have been seen by
// an earlier wait. True when fd is ready.
bool wait_ready(int fd, short events, const timespec* timeout);

}  // namespace platform
