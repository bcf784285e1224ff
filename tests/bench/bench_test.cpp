#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "bench/bench_port.h"
#include "port/registers.h"
#include "port/serial_lines.h"
#include "support/event_log.h"

namespace {

using testing_support::MenuSession;

// The values the read command showed, in order.
std::vector<int> Values_Read(const MenuSession& session) {
  std::vector<int> values;
  const auto& events = session.log.events;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    if (events[i] == testing_support::Text("The Port input data is ")) {
      const std::string& shown = events[i + 1];  // text 'NNN'
      values.push_back(std::stoi(shown.substr(6, shown.size() - 7)));
    }
  }
  return values;
}

struct BenchCase {
  const char* name;
  const char* selections;
  std::vector<int> shown;
};

void PrintTo(const BenchCase& c, std::ostream* out) {
  *out << c.name;
}

class BenchScenario : public ::testing::TestWithParam<BenchCase> {};

TEST_P(BenchScenario, ReadCommandShows) {
  MenuSession session(std::string(GetParam().selections) + "\n9\n");
  session.run();
  EXPECT_EQ(Values_Read(session), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Bench, BenchScenario,
                         ::testing::Values(
                             // Unpowered, the device's output floats high.
                             BenchCase{"UnpoweredReadsAllOnes", "4", {255}},
                             BenchCase{"PowerUpHoldsA5", "1 7 4", {165}},
                             BenchCase{"SupplyFirstThenPortPower", "7 1 4", {165}},
                             BenchCase{"PortPowerWithoutSupply", "1 4", {255}},
                             // A read after "0" must keep D3 to D7 low: the board stays off.
                             BenchCase{"PowerDownThenReadFloatsHigh", "1 7 0 4", {255}},
                             BenchCase{"WriteStoresZero", "1 7 4 5 4", {165, 0}},
                             BenchCase{"ReadsDoNotChangeTheByte", "1 7 4 4 4", {165, 165, 165}},
                             BenchCase{"PortPowerCycleRestoresA5", "1 7 5 4 0 1 4", {0, 165}},
                             BenchCase{"SupplyCycleRestoresA5", "1 7 5 8 4 7 4", {255, 165}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(BenchPort, PowerNeedsD3ToD7HighAndControlBit1Clear) {
  struct Case {
    std::uint8_t data;
    std::uint8_t control;
    bool powered;
  };
  for (const Case c : {Case{0xF8, 0x00, true}, Case{0xFF, 0xFD, true}, Case{0xF7, 0x00, false},
                       Case{0x7F, 0x00, false}, Case{0xFF, 0x02, false}, Case{0x00, 0x00, false}}) {
    bench::BenchPort bench;
    bench.write(0x378, c.data);
    bench.write(0x37A, c.control);
    EXPECT_EQ(bench.board_powered(), c.powered) << int(c.data) << " " << int(c.control);
  }
}

// Bytes other than 0 and 0xA5 prove the device samples every bit in order.
TEST(BenchDevice, HoldsWhatWasClockedIn) {
  for (int byte : {0x00, 0x01, 0x80, 0x5A, 0xFF, 0x3C}) {
    bench::BenchPort bench;
    Port_Attach(bench);
    PortData = 0xFF;
    Port_Write(PortAddress, PortData);
    Port_Write(ControlPort, CP_Enable);
    Send_Out(static_cast<std::int16_t>(byte));
    EXPECT_EQ(bench.device().held_byte(), byte);
    EXPECT_EQ(Receive_In(static_cast<std::int16_t>(StatusPort)), byte);
  }
}

TEST(BenchPort, StatusIdlePatternWithDeviceOnBit5) {
  bench::BenchPort bench;
  EXPECT_EQ(bench.read(0x379), bench::BenchPort::Idle_Status | 0x20);
  EXPECT_EQ(bench.raw_write(0x379, 0x00), -EINVAL);  // read-only, as on the real port
  EXPECT_EQ(bench.data(), 0x00);
  EXPECT_EQ(bench.control(), 0x02);
}

}  // namespace
