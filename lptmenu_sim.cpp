// lptmenu-sim: the operator menu driving the simulated bench instead of a
// real parallel port.
#include "bench/bench_port.h"
#include "program_start.h"
#include "run_session.h"

int main(int argc, char** argv) {
  constexpr platform::ProgramIdentity Program{
      "lptmenu-sim",
      "The lptmenu operator menu on a simulated bench: no hardware, no permissions."};
  if (const auto ended = Start_Program(argc, argv, Program)) {
    return *ended;
  }
  bench::BenchPort bench;
  return Run_Session(bench);
}
