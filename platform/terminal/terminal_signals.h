// Signals that concern only the operator's terminal: SIGWINCH (the window
// changed size), SIGCONT (the program goes on after a stop) and SIGTSTP
// (Ctrl-Z). Like the stop signals, their handlers only record them, and
// they stay blocked outside the waits; the terminal acts on the records
// while it waits for the operator. They never end the session.
#pragma once

#include <signal.h>

namespace platform {

// Installs the handlers and blocks the three signals. Call it after
// install_stop_signals(), so the waits open both sets.
void install_terminal_signals();

// Each reports whether its signal arrived since the last call.
bool take_window_change();
bool take_continue();
bool take_suspend_request();

// Signal mask for waiting on the operator: the stop signals and these
// three open.
const sigset_t* terminal_wait_mask();
// Signal mask that opens these three only, for a look at them between
// waits without taking a stop signal early.
const sigset_t* terminal_signals_only_mask();

// Stops the program as Ctrl-Z asks, and returns once it is continued. The
// kernel discards the stop in a process group that has no shell left to
// continue it; this then returns at once.
void suspend_as_asked();

}  // namespace platform
