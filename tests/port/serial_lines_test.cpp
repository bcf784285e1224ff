#include "port/serial_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "port/registers.h"
#include "support/event_log.h"

namespace {

using testing_support::EventLog;
using testing_support::RecordingPort;
using testing_support::ScriptedStatusPort;
using testing_support::Words;

// Data-register writes as two-digit hex, status reads as "in".
std::vector<std::string> Accesses(const EventLog& log) {
  std::vector<std::string> shown;
  shown.reserve(log.events.size());
  for (const auto& event : log.events) {
    shown.push_back(event.starts_with("out 378 ") ? event.substr(8) : event.substr(0, 2));
  }
  return shown;
}

struct TransferCase {
  const char* name;
  std::int16_t port_data;
  std::function<void()> call;
  const char* accesses;  // "in" for a status read
  std::int16_t port_data_after;
};

void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string Receive_Frame = "FE FC FD FF in" + [] {
  std::string rest;
  for (int bit = 0; bit < 7; ++bit) {
    rest += " FE FF in";
  }
  return rest;
}();

class Transfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfer, MakesExactlyTheseAccesses) {
  const TransferCase& c = GetParam();
  EventLog log;
  ScriptedStatusPort status({0x20});
  RecordingPort port(log, status);
  Port_Attach(port);
  PortData = c.port_data;

  c.call();

  EXPECT_EQ(Accesses(log), Words(c.accesses));
  EXPECT_EQ(PortData, c.port_data_after);
  // A transfer never switches the port power: bits 3 to 7 stay as they were.
  for (const auto& event : log.only("out")) {
    EXPECT_EQ(std::stoi(event.substr(8), nullptr, 16) & 0xF8, c.port_data & 0xF8) << event;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineDriver, Transfer,
    ::testing::Values(
        TransferCase{"SendA5PoweredUp", 0xFF, [] { Send_Out(0xA5); },
                     "FD FF | FF FE FF | FB FA FB | FF FE FF | FB FA FB | FB FA FB | FF FE FF | "
                     "FB FA FB | FF FE FF",
                     0xFF},
        TransferCase{"SendA5PoweredDown", 0x00, [] { Send_Out(0xA5); },
                     "00 02 | 06 06 07 | 03 02 03 | 07 06 07 | 03 02 03 | 03 02 03 | 07 06 07 | "
                     "03 02 03 | 07 06 07",
                     0x07},
        TransferCase{"SendIgnoresBitsAbove7", 0xFF, [] { Send_Out(0x1A5); },
                     "FD FF | FF FE FF | FB FA FB | FF FE FF | FB FA FB | FB FA FB | FF FE FF | "
                     "FB FA FB | FF FE FF",
                     0xFF},
        // 0xC4 (1100 0100) is not its own mirror image, so it shows the bit order.
        TransferCase{"SendC4MostSignificantBitFirst", 0xFF, [] { Send_Out(0xC4); },
                     "FD FF | FF FE FF | FF FE FF | FB FA FB | FB FA FB | FB FA FB | FF FE FF | "
                     "FB FA FB | FB FA FB",
                     0xFB},
        TransferCase{"SendZero", 0xFF, [] { Send_Out(0); },
                     "FD FF | FB FA FB | FB FA FB | FB FA FB | FB FA FB | FB FA FB | FB FA FB | "
                     "FB FA FB | FB FA FB",
                     0xFB},
        TransferCase{"ReceivePoweredUp", 0xFF, [] { Receive_In(0x379); }, Receive_Frame.c_str(),
                     0xFF},
        TransferCase{"ReceiveLeavesDataOutAlone", 0x04, [] { Receive_In(0x379); },
                     "04 04 05 07 in 06 07 in 06 07 in 06 07 in 06 07 in 06 07 in 06 07 in 06 07 "
                     "in",
                     0x07},
        TransferCase{"LineAlreadyHighStillWrites", 0x01, [] { CLK_High(); }, "01", 0x01},
        TransferCase{"EachLineOperation", 0x00,
                     [] {
                       CLK_High();
                       CS_High();
                       Data_High();
                       CLK_Low();
                       CS_Low();
                       Data_Low();
                     },
                     "01 03 07 06 04 00", 0x00}),
    [](const auto& row) { return std::string(row.param.name); });

struct StatusCase {
  const char* name;
  std::vector<std::uint8_t> status;  // one value per read, bit 7 first
  std::int16_t expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

class ReceiveResult : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ReceiveResult, AssemblesStatusBit5MostSignificantFirst) {
  EventLog log;
  ScriptedStatusPort status(GetParam().status);
  RecordingPort port(log, status);
  Port_Attach(port);
  PortData = 0xFF;

  EXPECT_EQ(Receive_In(static_cast<std::int16_t>(StatusPort)), GetParam().expected);
  for (const auto& read : log.only("in")) {
    EXPECT_EQ(read.substr(0, 6), "in 379");
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineDriver, ReceiveResult,
    ::testing::Values(
        StatusCase{"Bit5AlwaysHigh", {0x20}, 255}, StatusCase{"Bit5AlwaysLow", {0x00}, 0},
        StatusCase{"OtherBitsAlwaysHigh", {0xDF}, 0}, StatusCase{"AllBitsHigh", {0xFF}, 255},
        StatusCase{"MixedWithNoise", {0x20, 0xDF, 0x3F, 0x80, 0x47, 0xE0, 0x1F, 0x28}, 0xA5},
        StatusCase{"OnlyLastBit", {0, 0, 0, 0, 0, 0, 0, 0x20}, 1},
        StatusCase{"NotItsOwnMirrorImage", {0x20, 0x20, 0, 0, 0, 0x20, 0, 0}, 0xC4}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
