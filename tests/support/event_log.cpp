/*
 * Formats port, screen, input, sound and delay events as strings through free functions, so a test
 * can build its expected text with the same code that the recording doubles log with. Port
 * accesses are logged and passed on to the port behind, while terminal calls are only logged and
 * take their input from a string. MenuSession resets the port variables and attaches its doubles
 * on construction, so run() only has to start the menu.
 */
#include "support/event_log.h"

#include <cstdio>

#include "console/menu.h"
#include "console/screen.h"
#include "port/registers.h"

namespace testing_support {

namespace {

// Pads with zeros: address 0x61 with value 5 gives "out 061 05".
std::string Hex_Access(const char* kind, std::uint16_t address, std::uint8_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s %03X %02X", kind, address, value);
  return buffer;
}

}  // namespace

std::vector<std::string> EventLog::only(std::string_view prefix) const {
  std::vector<std::string> kept;
  for (const auto& event : events) {
    if (event.starts_with(prefix)) {
      kept.push_back(event);
    }
  }
  return kept;
}

std::string Out(std::uint16_t address, std::uint8_t value) {
  return Hex_Access("out", address, value);
}

std::string In(std::uint16_t address, std::uint8_t value) {
  return Hex_Access("in", address, value);
}

std::string Text(std::string_view text) {
  std::string shown = "text '";
  for (char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown + "'";
}

std::string Move(int column, int row) {
  return "gotoxy " + std::to_string(column) + " " + std::to_string(row);
}

std::string Read(unsigned char byte) {
  return std::string("read '") + static_cast<char>(byte) + "'";
}

std::string Sound(int hertz) {
  return "sound " + std::to_string(hertz);
}

std::string Delay(int milliseconds) {
  return "delay " + std::to_string(milliseconds);
}

int RecordingPort::raw_write(std::uint16_t address, std::uint8_t value) noexcept {
  log_.add(Out(address, value));
  return behind_.raw_write(address, value);
}

std::uint8_t RecordingPort::read(std::uint16_t address) {
  // The read comes first because its result is part of the event.
  const std::uint8_t value = behind_.read(address);
  log_.add(In(address, value));
  return value;
}

std::uint8_t ScriptedStatusPort::read(std::uint16_t) {
  // Wraps around: with two values, the third read returns the first again. The list must not be
  // empty, as its size is the divisor.
  const std::uint8_t value = status_.at(next_ % status_.size());
  ++next_;
  return value;
}

void RecordingTerminal::move_cursor(int column, int row) {
  log_.add(Move(column, row));
}

void RecordingTerminal::write_text(std::string_view text) {
  log_.add(Text(text));
}

int RecordingTerminal::read_byte() {
  if (next_ >= input_.size()) {
    log_.add(std::string(Read_End));
    return -1;
  }
  // Going through unsigned char keeps byte 0xFF at 255, distinct from the -1 that marks the end of
  // input.
  const auto byte = static_cast<unsigned char>(input_[next_++]);
  log_.add(Read(byte));
  return byte;
}

void Reset_Port_Variables() {
  PortData = 0;
  Input_PortData = 0;
  Out_PortData = 0;
  CP_Enable = 0;
  CP_Disable = 2;
}

MenuSession::MenuSession(std::string input) : terminal(log, std::move(input)) {
  Reset_Port_Variables();
  Port_Attach(port);
  Screen_Attach(terminal, speaker, clock);
}

int MenuSession::run() {
  return Menu_Main();
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added blank flushes the last word, which would otherwise be lost.
  for (char c : text + " ") {
    if (c == ' ' || c == '|') {
      if (!word.empty()) {
        words.push_back(word);
      }
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

}  // namespace testing_support
