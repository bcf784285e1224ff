// Every signal the program handles, what it means to the program, and the
// one place that installs them, at program entry, before anything else is
// opened.
//
// The rules every change here must keep:
// - This file is the only one that sets a signal's disposition or the
//   program's signal mask for good (a short hold around one step excepted).
// - A handler only records its signal in the session state and wakes the
//   waits (one byte into a non-blocking pipe, session_state.h); an end
//   request first ignores SIGTTOU and SIGTTIN (sigaction), then moves the
//   session's phase. It keeps errno. The one exception is a crash, whose
//   last gasp has no normal way out to leave to (crash_safe_state.h).
// - The session state depends on nothing here: this module records into
//   it, never the other way round.
// - The end requests and the terminal's signals are open at all times once
//   the session runs: a handler may run between any two register accesses,
//   but a register sequence is never cut, because the flags are read only
//   between selections, before the exit sequence and in the waits.
// - Every wait that may block (input, output room, a pause) also watches
//   the wake-up pipe (wait_ready()), after the state was read, so a signal
//   that arrives between the look at the state and the wait still ends the
//   wait at once.
//
// Ctrl-Z while lptmenu waits for a shared claim of the port: the terminal's
// signals (SIGTSTP, SIGWINCH, SIGCONT) are held until the session starts,
// so neither Ctrl-Z nor a resize can cut the wait short and have it taken
// for a busy port. A Ctrl-Z typed meanwhile is kept, and the program stops
// at its first prompt, after its start-up writes (data lines low, supply
// disabled). Ctrl-C and the other end requests end the wait at once.
#pragma once

#include <signal.h>

#include <array>

namespace platform {

enum class SignalRole {
  // Asks the program to leave through its exit sequence; the exit status
  // is then 128 + the first one's number. Every real-time signal too
  // (SIGRTMIN is no constant, so they are not in the table). No call they
  // interrupt is restarted: a wait for a shared claim must end on one, and
  // a write the kernel held for job control must come back to look at it.
  End_Request,
  // The operator's terminal: the window changed size, the program was
  // continued after a stop, Ctrl-Z. They never end the session.
  Terminal,
  // The kernel stops a background job that touches its terminal. Left at
  // that default until the session starts ending; then ignored, so nothing
  // can stop the way to the safe state (enter_ending() and the end
  // requests' handler).
  Job_Control,
  // A closed output or a file-size limit must not kill the program before
  // the port is safe: the write fails and is dropped.
  Ignored,
  // The watcher (real_port/port_watcher.h), the program's only child, has
  // ended while the program lives: another is started over the same
  // descriptor before the next register access, or within a wait
  // (session_state.h's keep_watcher()). Held with the terminal's signals
  // until the session starts, so that it cannot cut a claim's wait short.
  Watcher,
  // A fault or abort: the last gasp makes the safe-state writes, then the
  // program dies of the same signal (crash_safe_state.h). Installed at
  // program entry with the others; with nothing registered yet it only dies.
  Crash,
};

struct HandledSignal {
  int number;
  SignalRole role;
};

inline constexpr std::array<HandledSignal, 28> Handled_Signals{{
    {SIGINT, SignalRole::End_Request},    {SIGTERM, SignalRole::End_Request},
    {SIGHUP, SignalRole::End_Request},    {SIGQUIT, SignalRole::End_Request},
    {SIGUSR1, SignalRole::End_Request},   {SIGUSR2, SignalRole::End_Request},
    {SIGALRM, SignalRole::End_Request},   {SIGVTALRM, SignalRole::End_Request},
    {SIGPROF, SignalRole::End_Request},   {SIGXCPU, SignalRole::End_Request},
    {SIGPWR, SignalRole::End_Request},    {SIGIO, SignalRole::End_Request},
    {SIGSTKFLT, SignalRole::End_Request}, {SIGWINCH, SignalRole::Terminal},
    {SIGCONT, SignalRole::Terminal},      {SIGTSTP, SignalRole::Terminal},
    {SIGTTOU, SignalRole::Job_Control},   {SIGTTIN, SignalRole::Job_Control},
    {SIGPIPE, SignalRole::Ignored},       {SIGXFSZ, SignalRole::Ignored},
    {SIGCHLD, SignalRole::Watcher},       {SIGSEGV, SignalRole::Crash},
    {SIGBUS, SignalRole::Crash},          {SIGILL, SignalRole::Crash},
    {SIGFPE, SignalRole::Crash},          {SIGABRT, SignalRole::Crash},
    {SIGTRAP, SignalRole::Crash},         {SIGSYS, SignalRole::Crash},
}};

// Sets every disposition the program has, at program entry before anything
// is opened: the end requests' and the terminal's handlers (which record
// into the session state, session_state.h), the ignored signals, and the
// crash's last gasp (crash_safe_state.h). The terminal's signals stay held
// until open_terminal_signals(). Ends the program with a message and
// Exit_Setup_Failed when a set-up call fails: without its signal handling
// it is not safe to drive the port.
void install_signal_handling();

// Lets the terminal's signals and the watcher's end in; the session calls it first, before it
// sets up its terminal (a Ctrl-Z or a resize held until then is taken at
// the first prompt).
void open_terminal_signals();

// The exit sequence begins (its first step, console/screen.h's
// Stop_Input): SIGTTOU and SIGTTIN ignored, so that job control can stop
// neither a terminal write nor a mode change on the way to the exit
// writes, then the session's phase moved from Running to Ending, as an end
// request's handler does.
void enter_ending();

// Stops the program as Ctrl-Z asks, and returns once it is continued, with
// the program's own Ctrl-Z handling back. The kernel discards the stop in a
// process group that has no shell left to continue it; this then returns
// at once.
void suspend_as_asked();

// The watcher's signals: every one it can ignore is ignored (SIGKILL and
// SIGSTOP remain), so that an end request, a closed pipe or a stop meant
// for the program, or a user who takes it for a leftover, cannot end it
// while the program lives; a fault of its own still ends it (the kernel
// does not let a fault be ignored). The mask is emptied: it waits for
// nothing that a signal must cut short.
void ignore_signals_for_watcher();

}  // namespace platform
