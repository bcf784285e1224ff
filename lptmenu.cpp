// lptmenu: the operator menu driving the lab board on the real parallel
// port, through ppdev or by direct port I/O. Its exit statuses are in
// platform/process/exit_status.h. Nothing is written to the port or the screen
// before the port is ours.
#include <string>

#include "platform/process/command_line.h"
#include "platform/process/exit_status.h"
#include "platform/process/program_name.h"
#include "platform/process/standard_streams.h"
#include "platform/real_port/open_real_port.h"
#include "platform/session/handled_signals.h"
#include "platform/session/session_state.h"
#include "platform/terminal/stop_aware_stream.h"
#include "run_session.h"

int main(int argc, char** argv) {
  constexpr platform::ProgramIdentity Program{
      "lptmenu", "The operator menu for the MAX1733 lab board on the parallel port at 0x378."};
  platform::set_program_name(Program.name);
  platform::keep_standard_streams_taken();
  // Help, the version or a usage error, before the session touches anything.
  if (const auto answered = platform::answer_arguments(argc, argv, Program)) {
    return *answered;
  }
  platform::install_signal_handling();
  // A shared claim waits while another program holds the port; Ctrl-C and
  // the other stop requests end that wait (see handled_signals.h for
  // Ctrl-Z then). A stop signal that arrives once the port is ours (the
  // claim itself writes the control register) ends the session through its
  // safe state like any other.
  const platform::RealPortOpening opening = platform::open_real_port();
  if (!opening.port) {
    if (platform::stop_signal() != 0) {
      return platform::exit_status_for_signal(
          platform::stop_signal());  // asked to stop while waiting
    }
    platform::write_standard_error(platform::program_prefix() + opening.message + "\n");
    return opening.exit_status;
  }
  // The watcher was started before the port could see anything: from here
  // until the exit sequence has finished, a death the program cannot see
  // still ends in the safe state.
  return Run_Session(*opening.port, opening.watcher_done_fd);
}
