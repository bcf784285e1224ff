// Time per byte transfer through the line driver against the bare loop
// (benchmarks/transfers.h), on the do-nothing port and on the bench.
#include <benchmark/benchmark.h>

#include "bench/bench_port.h"
#include "benchmarks/null_port.h"
#include "benchmarks/transfers.h"
#include "port/registers.h"

namespace {

platform::PortAccess& Port_For(const benchmark::State& state) {
  static bench::BenchPort bench;
  return state.range(0) == 0 ? Make_Null_Port() : bench;
}

void Label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "null port" : "bench");
  state.SetItemsProcessed(state.iterations());
}

void Bm_Send_Out(benchmark::State& state) {
  Port_Attach(Port_For(state));
  for (auto _ : state) {
    Driver_Send();
  }
  Label(state);
}

void Bm_Send_Bare_Loop(benchmark::State& state) {
  Port_Attach(Port_For(state));
  for (auto _ : state) {
    Bare_Send();
  }
  Label(state);
}

void Bm_Receive_In(benchmark::State& state) {
  Port_Attach(Port_For(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Driver_Receive());
  }
  Label(state);
}

void Bm_Receive_Bare_Loop(benchmark::State& state) {
  Port_Attach(Port_For(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Bare_Receive());
  }
  Label(state);
}

BENCHMARK(Bm_Send_Out)->Arg(0)->Arg(1);
BENCHMARK(Bm_Send_Bare_Loop)->Arg(0)->Arg(1);
BENCHMARK(Bm_Receive_In)->Arg(0)->Arg(1);
BENCHMARK(Bm_Receive_Bare_Loop)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
