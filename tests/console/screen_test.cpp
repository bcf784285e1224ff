#include "console/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/event_log.h"

namespace {

using testing_support::EventLog;
using testing_support::RecordingClock;
using testing_support::RecordingSpeaker;
using testing_support::RecordingTerminal;
using testing_support::Text;

struct Screen {
  explicit Screen(std::string input) : terminal(log, std::move(input)) {
    Screen_Attach(terminal, speaker, clock);
  }
  EventLog log;
  RecordingTerminal terminal;
  RecordingSpeaker speaker{log};
  RecordingClock clock{log};
};

TEST(ReadSelection, SkipsWhiteSpaceAndReportsTheEndOfInput) {
  Screen screen(" \t\r\n\v\fx\n\n y");
  EXPECT_EQ(Read_Selection(), 'x');
  EXPECT_EQ(Read_Selection(), 'y');
  EXPECT_EQ(Read_Selection(), No_Selection);
  EXPECT_EQ(Read_Selection(), No_Selection);
}

TEST(ReadSelection, TakesAnyOtherByteAsIs) {
  Screen screen(std::string("\0\x7f\xff", 3));
  EXPECT_EQ(Read_Selection(), 0);
  EXPECT_EQ(Read_Selection(), 0x7F);
  EXPECT_EQ(Read_Selection(), 0xFF);
}

TEST(WriteNumber, IsPlainDecimal) {
  Screen screen("");
  for (int value : {0, 7, 165, 255, -5, 32767, -32768}) {
    Write_Number(static_cast<std::int16_t>(value));
  }
  EXPECT_EQ(screen.log.events,
            (std::vector<std::string>{Text("0"), Text("7"), Text("165"), Text("255"), Text("-5"),
                                      Text("32767"), Text("-32768")}));
}

}  // namespace
