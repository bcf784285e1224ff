#include "port/registers.h"

#include <gtest/gtest.h>

#include "support/event_log.h"

namespace {

using testing_support::EventLog;
using testing_support::Out;
using testing_support::RecordingPort;
using testing_support::ScriptedStatusPort;

TEST(PortMap, StatusAndControlFollowTheBase) {
  EXPECT_EQ(PortAddress, 0x378);
  EXPECT_EQ(StatusPort, 0x379);
  EXPECT_EQ(ControlPort, 0x37A);
  EXPECT_EQ(CP_Enable, 0);
  EXPECT_EQ(CP_Disable, 2);
}

TEST(PortWrite, WritesTheLowByteOnlyAndNeverMergesRepeats) {
  EventLog log;
  ScriptedStatusPort nothing({0});
  RecordingPort port(log, nothing);
  Port_Attach(port);

  Port_Write(PortAddress, 0x1A5);
  Port_Write(PortAddress, -1);
  Port_Write(ControlPort, 2);
  Port_Write(ControlPort, 2);

  EXPECT_EQ(log.events, (std::vector<std::string>{Out(0x378, 0xA5), Out(0x378, 0xFF),
                                                  Out(0x37A, 0x02), Out(0x37A, 0x02)}));
}

TEST(PortRead, ReadsTheRegisterAfreshEachCall) {
  EventLog log;
  ScriptedStatusPort status({0x20, 0x7F, 0x00});
  RecordingPort port(log, status);
  Port_Attach(port);

  EXPECT_EQ(Port_Read(StatusPort), 0x20);
  EXPECT_EQ(Port_Read(StatusPort), 0x7F);
  EXPECT_EQ(Port_Read(StatusPort), 0x00);
  EXPECT_EQ(log.events.size(), 3U);
}

}  // namespace
