// Every signal the program handles, what it means to the program, and the
// one place that installs them, at program entry, before anything else is
// opened.
//
// The rules every change here must keep:
// - A handler only records its signal in a flag and wakes the waits (one
//   byte into a non-blocking pipe); it calls nothing but write(2) and keeps
//   errno. The one exception is a crash, whose last gasp has no normal way
//   out to leave to (crash_safe_state.h).
// - The stop requests and the terminal's signals are open at all times once
//   the session runs: a handler may run between any two register accesses,
//   but a register sequence is never cut, because the flags are read only
//   between selections, before the exit sequence and in the waits.
// - Every wait that may block (input, output room, a pause) also watches
//   the wake-up pipe (wait_ready()), after the flags were read, so a signal that arrives between
//   the look at the flags and the wait still ends the wait at once.
//
// Ctrl-Z while lptmenu waits for a shared claim of the port: the terminal's
// signals (SIGTSTP, SIGWINCH, SIGCONT) are held until the session starts,
// so neither Ctrl-Z nor a resize can cut the wait short and have it taken
// for a busy port. A Ctrl-Z typed meanwhile is kept, and the program stops
// at its first prompt, after its start-up writes (data lines low, supply
// disabled). Ctrl-C and the other stop requests end the wait at once.
#pragma once

#include <signal.h>

#include <array>

namespace platform {

enum class SignalRole {
  // Asks the program to leave through its exit sequence; the exit status
  // is then 128 + the first one's number. Every real-time signal too
  // (SIGRTMIN is no constant, so they are not in the table).
  Stop_Request,
  // The operator's terminal: the window changed size, the program was
  // continued after a stop, Ctrl-Z. They never end the session.
  Terminal,
  // The kernel stops a background job that touches its terminal. Left at
  // that default until a stop request arrives; then held, so nothing can
  // stop the way to the safe state.
  Job_Control,
  // A closed output or a file-size limit must not kill the program before
  // the port is safe: the write fails and is dropped.
  Ignored,
  // A fault or abort: the last gasp makes the safe-state writes, then the
  // program dies of the same signal (crash_safe_state.h).
  Crash,
};

struct HandledSignal {
  int number;
  SignalRole role;
};

inline constexpr std::array<HandledSignal, 27> Handled_Signals{{
    {SIGINT, SignalRole::Stop_Request},    {SIGTERM, SignalRole::Stop_Request},
    {SIGHUP, SignalRole::Stop_Request},    {SIGQUIT, SignalRole::Stop_Request},
    {SIGUSR1, SignalRole::Stop_Request},   {SIGUSR2, SignalRole::Stop_Request},
    {SIGALRM, SignalRole::Stop_Request},   {SIGVTALRM, SignalRole::Stop_Request},
    {SIGPROF, SignalRole::Stop_Request},   {SIGXCPU, SignalRole::Stop_Request},
    {SIGPWR, SignalRole::Stop_Request},    {SIGIO, SignalRole::Stop_Request},
    {SIGSTKFLT, SignalRole::Stop_Request}, {SIGWINCH, SignalRole::Terminal},
    {SIGCONT, SignalRole::Terminal},       {SIGTSTP, SignalRole::Terminal},
    {SIGTTOU, SignalRole::Job_Control},    {SIGTTIN, SignalRole::Job_Control},
    {SIGPIPE, SignalRole::Ignored},        {SIGXFSZ, SignalRole::Ignored},
    {SIGSEGV, SignalRole::Crash},          {SIGBUS, SignalRole::Crash},
    {SIGILL, SignalRole::Crash},           {SIGFPE, SignalRole::Crash},
    {SIGABRT, SignalRole::Crash},          {SIGTRAP, SignalRole::Crash},
    {SIGSYS, SignalRole::Crash},
}};

// Installs the handlers of the stop requests and the terminal's signals,
// ignores the ignored ones and makes the wake-up pipe. The terminal's
// signals stay held until open_terminal_signals(). Ends the program with a
// message when a set-up call fails: without its signal handling it is not
// safe to drive the port.
void install_signal_handling();

// Lets the terminal's signals in; the session calls it once its terminal
// is set up.
void open_terminal_signals();

// The first stop request received, or 0. Reading it is all the
// per-selection check costs. Once stop_signal()
// has reported a request, SIGTTOU and SIGTTIN are held (one call, the first
// time), so whatever looked at it goes on to the safe state unstopped.
// Async-signal-safe.
int stop_signal();

// The input marks how many stop requests had arrived when it last handed
// out a selection (or its end); a stop request since then is one that came
// during the exit sequence, which cuts its pauses short.
void mark_stop_requests_seen();
bool stop_request_since_mark();

// Each reports whether its signal arrived since the last call.
bool take_window_change();
bool take_continue();
bool take_suspend_request();

// Stops the program as Ctrl-Z asks, and returns once it is continued. The
// kernel discards the stop in a process group that has no shell left to
// continue it; this then returns at once.
void suspend_as_asked();

// Waits until fd is ready for events (fd < 0: nothing to watch), a handled
// signal arrives, or timeout passes (nullptr: no limit). Look at the flags
// first: a signal that came before that look may already have been seen by
// an earlier wait. True when fd is ready.
bool wait_ready(int fd, short events, const timespec* timeout);

}  // namespace platform
