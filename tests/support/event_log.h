// Test doubles for the platform layers that write into one shared event log,
// so a test sees the exact interleaving of screen operations, register
// accesses, tones and pauses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_port.h"
#include "platform/pauses/clock.h"
#include "platform/port_access.h"
#include "platform/speaker.h"
#include "platform/terminal/terminal.h"

namespace testing_support {

// Events read as "out 378 FF", "in 379 7F", "clrscr", "gotoxy 28 13",
// "clreol", "text ' \n'" (line ends shown as \n), "read '1'", "read end",
// "input off", "sound 700", "nosound", "delay 1000".
struct EventLog {
  std::vector<std::string> events;
  void add(std::string event) { events.push_back(std::move(event)); }
  // The events that start with prefix, in order.
  std::vector<std::string> only(std::string_view prefix) const;
};

// "out 378 FF" for a data-register write of 0xFF, and so on.
std::string Out(std::uint16_t address, std::uint8_t value);
std::string In(std::uint16_t address, std::uint8_t value);
std::string Text(std::string_view text);
std::string Move(int column, int row);  // "gotoxy 28 13"
std::string Read(unsigned char byte);   // "read '1'", the byte as it is
std::string Sound(int hertz);           // "sound 700"
std::string Delay(int milliseconds);    // "delay 1000"
inline constexpr std::string_view Read_End = "read end";
inline constexpr std::string_view Silence = "nosound";
inline constexpr std::string_view Input_Off = "input off";

// Forwards every access to a bench and logs it.
class RecordingPort : public platform::PortAccess {
 public:
  RecordingPort(EventLog& log, platform::PortAccess& behind) : log_(log), behind_(behind) {}
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override;
  std::uint8_t read(std::uint16_t address) override;

 private:
  EventLog& log_;
  platform::PortAccess& behind_;
};

// A status register that answers from a fixed list of values, in turn.
class ScriptedStatusPort : public platform::PortAccess {
 public:
  explicit ScriptedStatusPort(std::vector<std::uint8_t> status) : status_(std::move(status)) {}
  int raw_write(std::uint16_t, std::uint8_t) noexcept override { return 0; }
  std::uint8_t read(std::uint16_t) override;

 private:
  std::vector<std::uint8_t> status_;
  std::size_t next_ = 0;
};

// Operator input from a string; logs every screen operation.
class RecordingTerminal : public platform::Terminal {
 public:
  RecordingTerminal(EventLog& log, std::string input) : log_(log), input_(std::move(input)) {}
  // Whether the whole input counts as arrived (byte_ready); by default no
  // byte is there before it is read.
  void arrive_at_once() { at_once_ = true; }
  bool byte_ready() override { return at_once_; }
  void clear_screen() override { log_.add("clrscr"); }
  void move_cursor(int column, int row) override;
  void clear_to_end_of_row() override { log_.add("clreol"); }
  void write_text(std::string_view text) override;
  int read_byte() override;
  void stop_input() override { log_.add(std::string(Input_Off)); }

 private:
  EventLog& log_;
  std::string input_;
  std::size_t next_ = 0;
  bool at_once_ = false;
};

class RecordingSpeaker : public platform::Speaker {
 public:
  explicit RecordingSpeaker(EventLog& log) : log_(log) {}
  void tone(int hertz) override { log_.add(Sound(hertz)); }
  void silence() override { log_.add(std::string(Silence)); }

 private:
  EventLog& log_;
};

class RecordingClock : public platform::Clock {
 public:
  explicit RecordingClock(EventLog& log) : log_(log) {}
  void pause(int milliseconds) override { log_.add(Delay(milliseconds)); }

 private:
  EventLog& log_;
};

// The whole program in-process: the menu on the bench with recording
// doubles attached, and the program-wide port variables back at their
// start-up values.
struct MenuSession {
  explicit MenuSession(std::string input);
  int run();

  EventLog log;
  bench::BenchPort bench;
  RecordingPort port{log, bench};
  RecordingTerminal terminal;
  RecordingSpeaker speaker{log};
  RecordingClock clock{log};
};

// Puts the program-wide port variables back to their start-up values.
void Reset_Port_Variables();

// The words of an expected access sequence written as "FF FE | FC": blanks
// and bars both separate, the bars only group the words for the reader.
std::vector<std::string> Words(const std::string& text);

}  // namespace testing_support
