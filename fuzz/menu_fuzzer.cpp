// libFuzzer target: arbitrary bytes as the operator's input to the whole menu,
// run in-process on the simulated bench with pauses that do not sleep.
//
// After every input it checks that the register accesses, tones and pauses
// are exactly those the selections call for, in order and interleaved with
// the reads of the input, and that the run leaves the bench safe: supply
// disabled, data lines low, speaker silent. The expected accesses come from
// an independent model of the menu kept in this file, not from the program's
// own variables. Any mismatch aborts, so libFuzzer reports the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_port.h"
#include "console/menu.h"
#include "console/screen.h"
#include "platform/clock.h"
#include "platform/port_access.h"
#include "platform/speaker.h"
#include "platform/terminal.h"
#include "port/registers.h"

namespace {

constexpr std::uint16_t Data_Register = 0x378;
constexpr std::uint16_t Status_Register = 0x379;
constexpr std::uint16_t Control_Register = 0x37A;
constexpr std::uint8_t Supply_On = 0x00;
constexpr std::uint8_t Supply_Off = 0x02;
constexpr std::uint8_t Status_Data_In = 0x20;
constexpr std::uint8_t Byte_Sent = 0x00;  // the write command always sends 0

// Everything the run does outside the screen, in one ordered log.
// Besides the devices' events, the log keeps two screen events that show how
// the menu took its input: the prompt (the cursor put after "Enter Your
// Selection:") and the invalid-selection message.
enum class Kind : std::uint8_t { Out, In, Tone, Silence, Pause, Read, Read_End, Prompt, Invalid };

struct Event {
  Kind kind;
  std::uint16_t address;  // Out, In
  int value;              // Out: byte written; In: byte read; Tone: Hz;
                          // Pause: ms; Read: input byte

  bool matches(const Event& expected) const {
    if (kind != expected.kind) {
      return false;
    }
    switch (kind) {
      case Kind::Out:
        return address == expected.address && value == expected.value;
      case Kind::In:
        return address == expected.address;  // the value is the bench's to choose
      case Kind::Silence:
      case Kind::Read_End:
      case Kind::Prompt:
      case Kind::Invalid:
        return true;
      case Kind::Tone:
      case Kind::Pause:
      case Kind::Read:
        return value == expected.value;
    }
    return false;
  }
};

std::string Describe(const Event& event) {
  char text[40];
  switch (event.kind) {
    case Kind::Out:
      std::snprintf(text, sizeof text, "out %03X %02X", event.address, event.value);
      break;
    case Kind::In:
      std::snprintf(text, sizeof text, "in %03X", event.address);
      break;
    case Kind::Tone:
      std::snprintf(text, sizeof text, "sound %d", event.value);
      break;
    case Kind::Silence:
      std::snprintf(text, sizeof text, "nosound");
      break;
    case Kind::Pause:
      std::snprintf(text, sizeof text, "delay %d", event.value);
      break;
    case Kind::Read:
      std::snprintf(text, sizeof text, "read 0x%02X", event.value);
      break;
    case Kind::Read_End:
      std::snprintf(text, sizeof text, "read end");
      break;
    case Kind::Prompt:
      std::snprintf(text, sizeof text, "prompt");
      break;
    case Kind::Invalid:
      std::snprintf(text, sizeof text, "invalid-selection message");
      break;
  }
  return text;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "menu_fuzzer: %s\n", what);
  std::abort();
}

// ---- Doubles for the platform layers --------------------------------------

class LoggingPort : public platform::PortAccess {
 public:
  LoggingPort(std::vector<Event>& log, bench::BenchPort& bench) : log_(log), bench_(bench) {}
  void write(std::uint16_t address, std::uint8_t value) override {
    log_.push_back({Kind::Out, address, value});
    bench_.write(address, value);
  }
  std::uint8_t read(std::uint16_t address) override {
    const std::uint8_t value = bench_.read(address);
    log_.push_back({Kind::In, address, value});
    return value;
  }

 private:
  std::vector<Event>& log_;
  bench::BenchPort& bench_;
};

// Operator input from the fuzzer's bytes. Keeps the numbers the read command
// shows, and checks the cursor stays on the 80 x 25 screen.
class InputTerminal : public platform::Terminal {
 public:
  InputTerminal(std::vector<Event>& log, const std::uint8_t* data, std::size_t size)
      : log_(log), data_(data), size_(size) {}

  void clear_screen() override {}
  void move_cursor(int column, int row) override {
    if (column < 1 || column > 80 || row < 1 || row > 25) {
      Fail("cursor moved off the screen");
    }
    if (column == 28 && row == 13) {
      log_.push_back({Kind::Prompt, 0, 0});
    }
  }
  void clear_to_end_of_row() override {}
  void write_text(std::string_view text) override {
    if (number_follows_) {
      shown_numbers.emplace_back(text);
    }
    number_follows_ = text == "The Port input data is ";
    if (text == "Invalid Selection, try again               \n") {
      log_.push_back({Kind::Invalid, 0, 0});
    }
  }
  int read_byte() override {
    if (ended_) {
      Fail("input read again after it had ended");
    }
    if (next_ >= size_) {
      ended_ = true;
      log_.push_back({Kind::Read_End, 0, -1});
      return -1;
    }
    const int c = data_[next_++];
    log_.push_back({Kind::Read, 0, c});
    return c;
  }

  std::vector<std::string> shown_numbers;

 private:
  std::vector<Event>& log_;
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  bool ended_ = false;
  bool number_follows_ = false;
};

class LoggingSpeaker : public platform::Speaker {
 public:
  explicit LoggingSpeaker(std::vector<Event>& log) : log_(log) {}
  void tone(int hertz) override {
    log_.push_back({Kind::Tone, 0, hertz});
    sounding = true;
  }
  void silence() override {
    log_.push_back({Kind::Silence, 0, 0});
    sounding = false;
  }

  bool sounding = false;

 private:
  std::vector<Event>& log_;
};

// Logs the pause and returns at once.
class InstantClock : public platform::Clock {
 public:
  explicit InstantClock(std::vector<Event>& log) : log_(log) {}
  void pause(int milliseconds) override { log_.push_back({Kind::Pause, 0, milliseconds}); }

 private:
  std::vector<Event>& log_;
};

// ---- The model: what the menu must do for a given input ---------------------

class Model {
 public:
  explicit Model(std::vector<Event>& expected) : expected_(expected) {}

  void start_up() {
    out(Data_Register, 0);
    out(Control_Register, Supply_Off);
  }

  // The effect of one non-blank selection character.
  void selection(std::uint8_t c) {
    switch (c) {
      case '1':
        data_ = 0xFF;
        out(Data_Register, data_);
        break;
      case '0':
        data_ = 0x00;
        out(Data_Register, data_);
        break;
      case '7':
        out(Control_Register, Supply_On);
        break;
      case '8':
        out(Control_Register, Supply_Off);
        break;
      case '4':
        receive_frame();
        break;
      case '5':
        send_frame(Byte_Sent);
        break;
      case '9':
        break;  // the loop ends; the exit sequence follows
      default:
        expected_.push_back({Kind::Invalid, 0, 0});
        break;
    }
  }

  void exit_sequence() {
    out(Control_Register, Supply_Off);
    expected_.push_back({Kind::Tone, 0, 700});
    expected_.push_back({Kind::Pause, 0, 1000});
    data_ = 0;
    out(Data_Register, 0);
    expected_.push_back({Kind::Tone, 0, 900});
    expected_.push_back({Kind::Pause, 0, 1000});
    expected_.push_back({Kind::Tone, 0, 1100});
    expected_.push_back({Kind::Pause, 0, 1000});
    expected_.push_back({Kind::Silence, 0, 0});
  }

  std::uint8_t data() const { return data_; }

 private:
  void out(std::uint16_t address, std::uint8_t value) {
    expected_.push_back({Kind::Out, address, value});
  }
  void line(std::uint8_t bit, bool high) {
    data_ = static_cast<std::uint8_t>(high ? (data_ | bit) : (data_ & ~bit));
    out(Data_Register, data_);
  }
  void clock_low() { line(0x01, false); }
  void clock_high() { line(0x01, true); }
  void select_low() { line(0x02, false); }
  void select_high() { line(0x02, true); }
  void status_read() { expected_.push_back({Kind::In, Status_Register, 0}); }

  // Clock low, select low, clock high, select high, first read; then one
  // clock pulse before each of the seven further reads: 18 writes, 8 reads.
  void receive_frame() {
    clock_low();
    select_low();
    clock_high();
    select_high();
    status_read();
    for (int bit = 6; bit >= 0; --bit) {
      clock_low();
      clock_high();
      status_read();
    }
  }

  // A select pulse, then per bit (most significant first) the data line,
  // clock low, clock high: 26 writes.
  void send_frame(std::uint8_t byte) {
    select_low();
    select_high();
    for (int bit = 7; bit >= 0; --bit) {
      line(0x04, ((byte >> bit) & 1U) != 0);
      clock_low();
      clock_high();
    }
  }

  std::vector<Event>& expected_;
  std::uint8_t data_ = 0;
};

bool Is_Blank(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The input as the menu must read it: every byte once, in order, and the
// end once. A byte read past the end of a key sequence starts the next
// selection without being read again.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size, std::vector<Event>& expected)
      : data_(data), size_(size), expected_(expected) {}

  int get() {
    if (held_ != Nothing_Held) {
      const int c = held_;
      held_ = Nothing_Held;
      return c;
    }
    if (next_ == size_) {
      expected_.push_back({Kind::Read_End, 0, -1});
      held_ = -1;  // the end stays the end
      return -1;
    }
    const int c = data_[next_++];
    expected_.push_back({Kind::Read, 0, c});
    return c;
  }
  void hold(int c) { held_ = c; }

 private:
  static constexpr int Nothing_Held = -2;
  const std::uint8_t* data_;
  std::size_t size_;
  std::vector<Event>& expected_;
  std::size_t next_ = 0;
  int held_ = Nothing_Held;
};

bool Between(int c, int first, int last) {
  return c >= first && c <= last;
}

// The next selection, -1 at the end. ESC starts a key sequence that counts
// as the one character ESC: "ESC [" parameters (0x30-0x3F), intermediates
// (0x20-0x2F) and a final byte (0x40-0x7E); the Linux console's "ESC [ ["
// and a letter; "ESC O" and a byte; or ESC and one byte 0x20-0x7E.
int Next_Selection(Input& input) {
  int c = input.get();
  while (c != -1 && Is_Blank(static_cast<std::uint8_t>(c))) {
    c = input.get();
  }
  if (c != 0x1b) {
    return c;
  }
  int next = input.get();
  bool ends_it = false;
  if (next == '[') {
    next = input.get();
    if (next == '[') {
      next = input.get();
    } else {
      while (Between(next, 0x30, 0x3f)) {
        next = input.get();
      }
      while (Between(next, 0x20, 0x2f)) {
        next = input.get();
      }
    }
    ends_it = Between(next, 0x40, 0x7e);
  } else {
    if (next == 'O') {
      next = input.get();
    }
    ends_it = Between(next, 0x20, 0x7e);
  }
  if (!ends_it) {
    input.hold(next);
  }
  return c;
}

// Builds the expected log for the input; returns how many "4" commands run.
std::size_t Expect(const std::uint8_t* data, std::size_t size, std::vector<Event>& expected) {
  Model model(expected);
  Input input(data, size, expected);
  std::size_t reads = 0;
  model.start_up();
  // The prompt comes before each selection is read, not before each blank
  // skipped on the way to it.
  expected.push_back({Kind::Prompt, 0, 0});
  for (;;) {
    const int c = Next_Selection(input);
    if (c == -1) {
      break;
    }
    model.selection(static_cast<std::uint8_t>(c));
    if (c == '9') {
      break;
    }
    expected.push_back({Kind::Prompt, 0, 0});
    if (c == '4') {
      ++reads;
    }
  }
  model.exit_sequence();
  return reads;
}

void Compare(const std::vector<Event>& actual, const std::vector<Event>& expected) {
  const std::size_t common = actual.size() < expected.size() ? actual.size() : expected.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (!actual[i].matches(expected[i])) {
      std::fprintf(stderr, "menu_fuzzer: event %zu is \"%s\", expected \"%s\"\n", i,
                   Describe(actual[i]).c_str(), Describe(expected[i]).c_str());
      Fail("unexpected register access, tone, pause or input read");
    }
  }
  if (actual.size() != expected.size()) {
    std::fprintf(stderr, "menu_fuzzer: %zu events, expected %zu\n", actual.size(), expected.size());
    Fail(actual.size() > expected.size() ? "extra events after the exit sequence"
                                         : "the run stopped short of the exit sequence");
  }
}

// The bytes each read command took in, decoded from status bit 5 of its
// eight reads (most significant bit first), must be what it showed.
void Check_Shown_Bytes(const std::vector<Event>& actual, const std::vector<std::string>& shown,
                       std::size_t read_commands) {
  if (shown.size() != read_commands) {
    Fail("the read command did not show one number per read");
  }
  if (read_commands == 0 && Input_PortData != 0) {
    Fail("Input_PortData changed without a read command");
  }
  std::size_t command = 0;
  int bits = 0;
  int byte = 0;
  for (const auto& event : actual) {
    if (event.kind != Kind::In) {
      continue;
    }
    byte = (byte << 1) | ((event.value & Status_Data_In) != 0 ? 1 : 0);
    if (++bits == 8) {
      if (shown[command] != std::to_string(byte)) {
        std::fprintf(stderr, "menu_fuzzer: read command %zu showed \"%s\", took in %d\n", command,
                     shown[command].c_str(), byte);
        Fail("the read command showed a different byte than it took in");
      }
      if (command + 1 == read_commands && Input_PortData != byte) {
        Fail("Input_PortData does not hold the last byte read");
      }
      ++command;
      bits = 0;
      byte = 0;
    }
  }
}

void Check_Safe_End(const std::vector<Event>& actual, const bench::BenchPort& bench,
                    const LoggingSpeaker& speaker) {
  int last_control = -1;
  int last_data = -1;
  for (const auto& event : actual) {
    if (event.kind == Kind::Out && event.address == Control_Register) {
      last_control = event.value;
    }
    if (event.kind == Kind::Out && event.address == Data_Register) {
      last_data = event.value;
    }
  }
  if (last_control != Supply_Off || bench.control() != Supply_Off || bench.supply_enabled()) {
    Fail("the supply is not disabled at the end");
  }
  if (last_data != 0 || bench.data() != 0 || bench.board_powered()) {
    Fail("the data lines are not low at the end");
  }
  if (speaker.sounding) {
    Fail("the speaker is still sounding at the end");
  }
  if (PortData != 0) {
    Fail("PortData is not 0 at the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<Event> actual;
  static std::vector<Event> expected;
  actual.clear();
  expected.clear();

  // The program-wide port variables at their start-up values. The constants
  // are checked, not reset: nothing in the program may change them.
  PortData = 0;
  Input_PortData = 0;
  if (CP_Enable != 0 || CP_Disable != 2 || Out_PortData != 0) {
    Fail("CP_Enable, CP_Disable or Out_PortData changed");
  }

  bench::BenchPort bench;
  LoggingPort port(actual, bench);
  InputTerminal terminal(actual, data, size);
  LoggingSpeaker speaker(actual);
  InstantClock clock(actual);
  Port_Attach(port);
  Screen_Attach(terminal, speaker, clock);

  if (Menu_Main() != 0) {
    Fail("the menu returned a non-zero status");
  }

  const std::size_t read_commands = Expect(data, size, expected);
  Compare(actual, expected);
  Check_Shown_Bytes(actual, terminal.shown_numbers, read_commands);
  Check_Safe_End(actual, bench, speaker);
  if (CP_Enable != 0 || CP_Disable != 2 || Out_PortData != 0) {
    Fail("CP_Enable, CP_Disable or Out_PortData changed");
  }
  return 0;
}
