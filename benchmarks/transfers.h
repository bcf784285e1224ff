// The four workloads the benchmarks measure: one byte transfer through the
// line driver, and a bare loop making the same register accesses through
// the same Port_Write/Port_Read, so that the difference between the two is
// what the line operations themselves add. Each runs on whatever port is
// attached.
#pragma once

#include <cstdint>

void Driver_Send();
void Bare_Send();
std::int16_t Driver_Receive();
std::int16_t Bare_Receive();
