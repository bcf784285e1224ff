// lptmenu-sim: the operator menu driving the simulated bench instead of a
// real parallel port.
#include "bench/bench_port.h"
#include "platform/handled_signals.h"
#include "platform/standard_streams.h"
#include "run_session.h"

int main() {
  platform::keep_standard_streams_taken();
  platform::install_signal_handling();
  bench::BenchPort bench;
  return Run_Session(bench);
}
