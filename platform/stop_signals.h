// SIGINT, SIGTERM and SIGHUP ask the program to stop. The handler only
// records the request; the menu then leaves through its normal exit sequence.
// Outside the waits below these signals stay blocked, so a register sequence
// is never cut in half and a request can never slip in unnoticed.
#pragma once

#include <signal.h>

namespace platform {

// Installs the handlers, blocks the three signals and ignores SIGPIPE (a
// closed output must not kill the program before the port is safe).
void install_stop_signals();

// The first stop signal received, or 0.
int stop_signal();
// How many stop signals have arrived so far.
unsigned stop_signal_count();

// Signal mask for ppoll(): the program's mask with the stop signals open.
const sigset_t* stop_signal_wait_mask();

}  // namespace platform
