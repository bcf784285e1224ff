// Every signal that would end the program by default and that a process can
// catch asks it to stop: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT and the
// real-time signals. The handler only records the request; the menu then
// leaves through its normal exit sequence. Outside the waits below these
// signals stay blocked, so a register sequence is never cut in half and a
// request can never slip in unnoticed.
#pragma once

#include <signal.h>

#include <functional>

namespace platform {

// Installs the handlers, blocks the stop signals and ignores SIGPIPE and
// SIGXFSZ (a closed output or a file-size limit on it must not kill the
// program before the port is safe: the write fails and is dropped).
void install_stop_signals();

// Ends the program with a message naming what failed when a signal set-up
// call (result not 0) fails: without its signal handling it is not safe to
// drive the port.
void must_succeed(int result, const char* what);

// Runs work with the stop signals open, for a wait that must stay
// interruptible (a claim of a port another program holds): a stop signal
// meanwhile is recorded like any other and ends such a wait early (EINTR).
void with_stop_signals_open(const std::function<void()>& work);

// The first stop signal received, or 0.
int stop_signal();
// How many stop signals have arrived so far.
unsigned stop_signal_count();

// Lets any stop signal that is pending in now, without waiting; true when a
// stop signal has arrived (now or before). A wait that finds its descriptor
// ready returns without taking pending signals, so this is how the program
// looks before acting on input that is already there.
bool look_for_stop_signals();

// Signal mask for ppoll(): the program's mask with the stop signals open.
const sigset_t* stop_signal_wait_mask();

}  // namespace platform
