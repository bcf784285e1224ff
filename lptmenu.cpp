// lptmenu: the operator menu driving the lab board on the real parallel
// port, through ppdev or by direct port I/O. Its exit statuses are in
// platform/process/exit_status.h. Nothing is written to the port or the screen
// before the port is ours.
#include <string>

#include "platform/process/program_name.h"
#include "platform/real_port/open_real_port.h"
#include "platform/session/session_state.h"
#include "platform/terminal/end_request_aware_stream.h"
#include "program_start.h"
#include "run_session.h"

int main(int argc, char** argv) {
  constexpr platform::ProgramIdentity Program{
      "lptmenu", "The operator menu for the MAX1733 lab board on the parallel port at 0x378."};
  if (const auto ended = Start_Program(argc, argv, Program)) {
    return *ended;
  }
  // A shared claim waits while another program holds the port; Ctrl-C and
  // the other end requests end that wait (see handled_signals.h for
  // Ctrl-Z then). An end request that arrives once the port is ours (the
  // claim itself writes the control register) ends the session through its
  // safe state like any other.
  const platform::RealPortOpening opening = platform::open_real_port();
  if (!opening.port) {
    if (platform::end_request_signal() == 0) {  // none while waiting for the port
      platform::write_standard_error(platform::program_prefix() + opening.message + "\n");
    }
    return platform::exit_status_unless_asked_to_end(opening.exit_status);
  }
  // The watcher's link goes to the session, which tells the watcher once
  // the exit sequence has finished (open_real_port.h).
  return Run_Session(*opening.port, opening.watcher);
}
