// lptmenu-sim: the operator menu driving the simulated bench instead of a
// real parallel port.
#include "bench/bench_port.h"
#include "platform/process/command_line.h"
#include "platform/process/program_name.h"
#include "platform/process/standard_streams.h"
#include "platform/session/handled_signals.h"
#include "run_session.h"

int main(int argc, char** argv) {
  constexpr platform::ProgramIdentity Program{
      "lptmenu-sim",
      "The lptmenu operator menu on a simulated bench: no hardware, no permissions."};
  platform::set_program_name(Program.name);
  platform::keep_standard_streams_taken();
  // Help, the version or a usage error, before the session touches anything.
  if (const auto answered = platform::answer_arguments(argc, argv, Program)) {
    return *answered;
  }
  platform::install_signal_handling();
  bench::BenchPort bench;
  return Run_Session(bench);
}
