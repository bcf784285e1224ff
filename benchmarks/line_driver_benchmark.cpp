// Cost of one byte transfer through the line driver, against a bare loop
// making the same register accesses through the same Port_Write/Port_Read,
// so the difference is what the line operations themselves add.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench/bench_port.h"
#include "benchmarks/null_port.h"
#include "port/registers.h"
#include "port/serial_lines.h"

namespace {

// The data-register values of Send_Out(0xA5) from PortData 0xFF.
constexpr std::array<std::uint8_t, 26> Send_Values = {
    0xFD, 0xFF, 0xFF, 0xFE, 0xFF, 0xFB, 0xFA, 0xFB, 0xFF, 0xFE, 0xFF, 0xFB, 0xFA,
    0xFB, 0xFB, 0xFA, 0xFB, 0xFF, 0xFE, 0xFF, 0xFB, 0xFA, 0xFB, 0xFF, 0xFE, 0xFF};

// Receive_In from PortData 0xFF: the frame start, then a clock pulse before
// each read but the first.
constexpr std::array<std::uint8_t, 4> Frame_Start = {0xFE, 0xFC, 0xFD, 0xFF};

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
    PortData = 0xFF;
    Send_Out(0xA5);
  }
  Label(state);
}

void Bm_Send_Bare_Loop(benchmark::State& state) {
  Port_Attach(Port_For(state));
  for (auto _ : state) {
    for (std::uint8_t value : Send_Values) {
      Port_Write(PortAddress, value);
    }
  }
  Label(state);
}

void Bm_Receive_In(benchmark::State& state) {
  Port_Attach(Port_For(state));
  for (auto _ : state) {
    PortData = 0xFF;
    benchmark::DoNotOptimize(Receive_In(0x379));
  }
  Label(state);
}

void Bm_Receive_Bare_Loop(benchmark::State& state) {
  Port_Attach(Port_For(state));
  for (auto _ : state) {
    for (std::uint8_t value : Frame_Start) {
      Port_Write(PortAddress, value);
    }
    int data = 0;
    for (int n = 7; n >= 0; --n) {
      if (n < 7) {
        Port_Write(PortAddress, 0xFE);
        Port_Write(PortAddress, 0xFF);
      }
      data |= ((Port_Read(StatusPort) & 0x20) >> 5) << n;
    }
    benchmark::DoNotOptimize(data);
  }
  Label(state);
}

BENCHMARK(Bm_Send_Out)->Arg(0)->Arg(1);
BENCHMARK(Bm_Send_Bare_Loop)->Arg(0)->Arg(1);
BENCHMARK(Bm_Receive_In)->Arg(0)->Arg(1);
BENCHMARK(Bm_Receive_Bare_Loop)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
