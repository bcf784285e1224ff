// lptmenu: the operator menu driving the lab board on the real parallel
// port at 0x378, through ppdev or by direct port I/O.
//
// Exit statuses besides the session's own (see run_session.h): 2 when there
// is no port at 0x378 to use, 3 when permission is refused, 4 when another
// program or driver holds the port, 5 when looking for the port or setting
// it up fails (see platform/real_port/open_real_port.h).
// Nothing is written to the port or the screen before the port is ours.
#include <cstdio>

#include "platform/real_port/open_real_port.h"
#include "platform/standard_streams.h"
#include "platform/stop_signals.h"
#include "run_session.h"

int main() {
  platform::keep_standard_streams_taken();
  // The port is opened before the stop signals are taken over: a shared
  // claim waits while another program holds the port, and Ctrl-C must still
  // end that wait. Until the session starts a signal ends the program the
  // ordinary way, with nothing written and the claim dropped by the kernel.
  platform::RealPortOpening opening = platform::open_real_port();
  if (!opening.port) {
    std::fprintf(stderr, "lptmenu: %s\n", opening.message.c_str());
    return opening.exit_status;
  }
  platform::install_stop_signals();
  return Run_Session(*opening.port);
}
