// Runs one benchmark workload a given number of times and nothing else, for
// counting instructions under valgrind's callgrind (scripts/bench): the
// count of a run of 2N transfers less that of N is exactly N transfers,
// whatever the start-up costs.
//
// Usage: transfer_loop WORKLOAD PORT COUNT
//   WORKLOAD: driver-send, bare-send, driver-receive or bare-receive
//   PORT:     null or bench
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_port.h"
#include "benchmarks/null_port.h"
#include "benchmarks/transfers.h"
#include "port/registers.h"

namespace {

// Keeps the received bytes live so the loop cannot be dropped.
volatile std::int16_t Sink = 0;

using Workload = void (*)();

void Run_Driver_Receive() {
  Sink = Driver_Receive();
}

void Run_Bare_Receive() {
  Sink = Bare_Receive();
}

Workload Workload_Named(const char* name) {
  if (std::strcmp(name, "driver-send") == 0) {
    return Driver_Send;
  }
  if (std::strcmp(name, "bare-send") == 0) {
    return Bare_Send;
  }
  if (std::strcmp(name, "driver-receive") == 0) {
    return Run_Driver_Receive;
  }
  if (std::strcmp(name, "bare-receive") == 0) {
    return Run_Bare_Receive;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const Workload workload = argc == 4 ? Workload_Named(argv[1]) : nullptr;
  const bool bench_port = argc == 4 && std::strcmp(argv[2], "bench") == 0;
  const bool null_port = argc == 4 && std::strcmp(argv[2], "null") == 0;
  if (workload == nullptr || !(bench_port || null_port)) {
    std::fprintf(stderr,
                 "usage: transfer_loop driver-send|bare-send|driver-receive|bare-receive "
                 "null|bench COUNT\n");
    return 2;
  }
  static bench::BenchPort bench;
  Port_Attach(bench_port ? static_cast<platform::PortAccess&>(bench) : Make_Null_Port());
  const long count = std::strtol(argv[3], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    workload();
  }
  return 0;
}
