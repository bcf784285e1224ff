// libFuzzer target: arbitrary bytes as the operator's input to the whole menu,
// run in-process on the simulated bench with the recording doubles of the
// tests (pauses that do not sleep). The first byte says how the rest comes:
// even, as from a pipe or a file (read as it is); odd, as keys typed at a
// terminal, edited into lines by the terminal's line editing (Backspace,
// Ctrl-U, Ctrl-W, Ctrl-D, Ctrl-V, the line limit) before the menu reads them.
//
// After every input it checks that the register accesses, tones and pauses
// are exactly those the selections call for, in order and interleaved with
// the reads of the input, and that the run leaves the bench safe: supply
// disabled, data lines low, speaker silent. The expected events come from
// an independent model of the menu kept in this file, not from the program's
// own variables. Any mismatch aborts, so libFuzzer reports the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_port.h"
#include "console/menu.h"
#include "console/screen.h"
#include "platform/port_registers.h"
#include "platform/terminal/character_width.h"
#include "platform/terminal/line_editor.h"
#include "port/registers.h"
#include "support/event_log.h"

namespace {

using platform::Control_Register;
using platform::Data_Register;
using platform::Status_Register;
using testing_support::EventLog;

constexpr std::uint8_t Supply_On = 0x00;
constexpr std::uint8_t Supply_Off = 0x02;
constexpr std::uint8_t Status_Data_In = 0x20;
constexpr std::uint8_t Byte_Sent = 0x00;  // the write command always sends 0
constexpr int Screen_Columns = 80;
constexpr int Screen_Rows = 25;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "menu_fuzzer: %s\n", what);
  std::abort();
}

// The events compared with the model: everything the run does outside the
// screen as the doubles log it, a status read without the byte the bench
// chose ("in 379"), and two screen events that show how the menu took its
// input: the prompt (the cursor put after "Enter Your Selection:") and the
// invalid-selection message.
std::string_view Compared_Form(std::string_view event) {
  return event.starts_with("in ") ? event.substr(0, event.rfind(' ')) : event;
}

const std::string& Status_Read() {
  static const std::string event{Compared_Form(testing_support::In(Status_Register, 0))};
  return event;
}

constexpr int Prompt_Column = 28;
constexpr int Prompt_Row = 13;
constexpr std::string_view Invalid_Selection_Text = "Invalid Selection, try again               \n";

const std::string& Prompt() {
  static const std::string event = testing_support::Move(Prompt_Column, Prompt_Row);
  return event;
}

const std::string& Invalid_Selection() {
  static const std::string event = testing_support::Text(Invalid_Selection_Text);
  return event;
}

// A register access, as the port below keeps it besides the log.
struct Access {
  bool write;
  std::uint16_t address;
  std::uint8_t value;
};

// The recording port, keeping each access with its value for the checks
// that decode what was read and what the registers hold at the end.
class CheckedPort : public testing_support::RecordingPort {
 public:
  using RecordingPort::RecordingPort;

  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override {
    accesses.push_back({true, address, value});
    return RecordingPort::raw_write(address, value);
  }
  std::uint8_t read(std::uint16_t address) override {
    const std::uint8_t value = RecordingPort::read(address);
    accesses.push_back({false, address, value});
    return value;
  }

  std::vector<Access> accesses;
};

// The recording terminal, logging of the screen only the two events the
// model predicts (the rest would cost the fuzzer time for nothing), checking
// that the cursor stays on the 80 x 25 screen and keeping the numbers the
// read command shows.
class CheckedTerminal : public testing_support::RecordingTerminal {
 public:
  using RecordingTerminal::RecordingTerminal;

  void clear_screen() override {}
  void move_cursor(int column, int row) override {
    if (column < 1 || column > Screen_Columns || row < 1 || row > Screen_Rows) {
      Fail("cursor moved off the screen");
    }
    if (column == Prompt_Column && row == Prompt_Row) {
      RecordingTerminal::move_cursor(column, row);
    }
  }
  void clear_to_end_of_row() override {}
  void write_text(std::string_view text) override {
    if (number_follows_) {
      shown_numbers.emplace_back(text);
    }
    number_follows_ = text == "The Port input data is ";
    if (text == Invalid_Selection_Text) {
      RecordingTerminal::write_text(text);
    }
  }

  std::vector<std::string> shown_numbers;

 private:
  bool number_follows_ = false;
};

// Keys typed at a terminal: the terminal's line editing turns them into
// lines, each handed to the menu whole with its line end, as the program's
// terminal does; a selection may look at the rest of its line. The end of
// the keys, or Ctrl-D at the start of a line, ends the input.
class KeyedTerminal : public CheckedTerminal {
 public:
  KeyedTerminal(EventLog& log, std::string keys)
      : CheckedTerminal(log, ""), log_(log), keys_(std::move(keys)) {}

  int read_byte() override {
    if (next_ == line_.size() && !ended_) {
      next_line();
    }
    if (next_ == line_.size()) {
      log_.add(std::string(testing_support::Read_End));
      return -1;
    }
    const auto byte = static_cast<unsigned char>(line_[next_++]);
    log_.add(testing_support::Read(byte));
    return byte;
  }
  bool byte_ready() override { return ended_ || next_ < line_.size(); }

 private:
  void next_line() {
    line_.clear();
    next_ = 0;
    while (next_key_ < keys_.size()) {
      const auto step = editor_.take(static_cast<unsigned char>(keys_[next_key_++]));
      if (step == platform::LineEditor::Step::End_Of_Input) {
        break;
      }
      if (step == platform::LineEditor::Step::Ended) {
        line_ = editor_.line() + "\n";
        return;
      }
    }
    ended_ = true;
  }

  EventLog& log_;
  std::string keys_;
  std::size_t next_key_ = 0;
  platform::LineEditor editor_;
  std::string line_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

// The menu on the bench with the recording doubles attached.
std::unique_ptr<CheckedTerminal> Terminal_For(EventLog& log, std::string input, bool keyed) {
  if (keyed) {
    return std::make_unique<KeyedTerminal>(log, std::move(input));
  }
  return std::make_unique<CheckedTerminal>(log, std::move(input));
}

struct Run {
  Run(std::string input, bool keyed) : terminal(Terminal_For(log, std::move(input), keyed)) {
    Port_Attach(port);
    Screen_Attach(*terminal, speaker, clock);
  }

  EventLog log;
  bench::BenchPort bench;
  CheckedPort port{log, bench};
  std::unique_ptr<CheckedTerminal> terminal;
  testing_support::RecordingSpeaker speaker{log};
  testing_support::RecordingClock clock{log};
};

// An event with the bytes outside printable ASCII shown as \xNN.
std::string Describe(std::string_view event) {
  std::string shown;
  for (const char c : event) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// ---- The model: what the menu must do for a given input ---------------------

class Model {
 public:
  explicit Model(std::vector<std::string>& expected) : expected_(expected) {}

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
        expected_.push_back(Invalid_Selection());
        break;
    }
  }

  void exit_sequence() {
    // The exit sequence takes no more input before its first text.
    expected_.emplace_back(testing_support::Input_Off);
    out(Control_Register, Supply_Off);
    tone(700);
    pause(1000);
    data_ = 0;
    out(Data_Register, 0);
    tone(900);
    pause(1000);
    tone(1100);
    pause(1000);
    expected_.emplace_back(testing_support::Silence);
  }

  std::uint8_t data() const { return data_; }

 private:
  void out(std::uint16_t address, std::uint8_t value) {
    expected_.push_back(testing_support::Out(address, value));
  }
  void tone(int hertz) { expected_.push_back(testing_support::Sound(hertz)); }
  void pause(int milliseconds) { expected_.push_back(testing_support::Delay(milliseconds)); }
  void line(std::uint8_t bit, bool high) {
    data_ = static_cast<std::uint8_t>(high ? (data_ | bit) : (data_ & ~bit));
    out(Data_Register, data_);
  }
  void clock_low() { line(0x01, false); }
  void clock_high() { line(0x01, true); }
  void select_low() { line(0x02, false); }
  void select_high() { line(0x02, true); }
  void status_read() { expected_.push_back(Status_Read()); }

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

  std::vector<std::string>& expected_;
  std::uint8_t data_ = 0;
};

bool Is_Blank(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The input as the menu must read it: every byte once, in order, and the
// end once. Bytes read past the end of a key sequence or of a broken
// character are read again as usual, without being read from the input
// again.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size, std::vector<std::string>& expected)
      : data_(data), size_(size), expected_(expected) {}

  int get() {
    if (!again_.empty()) {
      const int c = again_.front();
      again_.erase(again_.begin());
      return c;
    }
    if (next_ == size_) {
      expected_.emplace_back(testing_support::Read_End);
      again_.push_back(-1);  // the end stays the end
      return -1;
    }
    const std::uint8_t c = data_[next_++];
    expected_.push_back(testing_support::Read(c));
    return c;
  }
  // bytes, in order, come before anything not yet read again.
  void read_again(const std::vector<int>& bytes) {
    again_.insert(again_.begin(), bytes.begin(), bytes.end());
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::vector<std::string>& expected_;
  std::size_t next_ = 0;
  std::vector<int> again_;
};

bool Between(int c, int first, int last) {
  return c >= first && c <= last;
}

// A UTF-8 character (RFC 3629) is one selection, its first byte: C2-DF
// lead one more byte, E0-EF two, F0-F4 three, each 80-BF, but the second
// after E0 is A0-BF, after ED 80-9F, after F0 90-BF and after F4 80-8F.
// When a byte breaks the character, the lead stands alone and every byte
// read after it is read again.
void Skip_Character_Rest(Input& input, int lead) {
  const int more = Between(lead, 0xc2, 0xdf)   ? 1
                   : Between(lead, 0xe0, 0xef) ? 2
                   : Between(lead, 0xf0, 0xf4) ? 3
                                               : 0;
  std::vector<int> read;
  for (int position = 1; position <= more; ++position) {
    const int c = input.get();
    read.push_back(c);
    int low = 0x80;
    int high = 0xbf;
    if (position == 1) {
      low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : low;
      high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : high;
    }
    if (!Between(c, low, high)) {
      input.read_again(read);
      return;
    }
  }
}

// ---- The model of the terminal's line editing --------------------------------

// The bytes of one UTF-8 character starting at at (RFC 3629, as above), or 1
// for a byte that starts none or is cut; its code point in code (-1 then).
std::size_t Unit(const std::string& line, std::size_t at, long& code) {
  const int lead = static_cast<std::uint8_t>(line[at]);
  const std::size_t more = Between(lead, 0xc2, 0xdf)   ? 1
                           : Between(lead, 0xe0, 0xef) ? 2
                           : Between(lead, 0xf0, 0xf4) ? 3
                                                       : 0;
  code = lead < 0x80 ? lead : -1;
  if (more == 0 || at + more >= line.size()) {
    return 1;
  }
  long value = lead & (more == 1 ? 0x1f : more == 2 ? 0x0f : 0x07);
  for (std::size_t position = 1; position <= more; ++position) {
    const int c = static_cast<std::uint8_t>(line[at + position]);
    int low = 0x80;
    int high = 0xbf;
    if (position == 1) {
      low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : low;
      high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : high;
    }
    if (!Between(c, low, high)) {
      return 1;
    }
    value = (value << 6) | (c & 0x3f);
  }
  code = value;
  return more + 1;
}

bool Is_Control(long code) {
  return Between(static_cast<int>(code), 0, 0x1f) || code == 0x7f;
}

// Where each character the screen shows starts: a character with the marks
// after it, or joined on after a zero width joiner, is one.
std::vector<std::size_t> Shown_Starts(const std::string& line) {
  std::vector<std::size_t> starts;
  bool after_joiner = false;
  for (std::size_t at = 0; at < line.size();) {
    long code = -1;
    const std::size_t length = Unit(line, at, code);
    const bool joins =
        !starts.empty() && (after_joiner ? code > 0x20 && !Is_Control(code)
                                         : code >= 0 && platform::joins_previous(code));
    if (!joins) {
      starts.push_back(at);
    }
    after_joiner = code == 0x200d;
    at += length;
  }
  return starts;
}

// The lines the menu reads from keys typed at a terminal with the usual
// editing characters, each with its line end, one after the other.
std::string Edited_Lines(const std::uint8_t* keys, std::size_t size) {
  std::string lines;
  std::string line;
  bool literal = false;
  bool full = false;
  const auto add = [&](std::uint8_t c) {
    const std::size_t needed = Between(c, 0xc2, 0xdf)   ? 2
                               : Between(c, 0xe0, 0xef) ? 3
                               : Between(c, 0xf0, 0xf4) ? 4
                                                        : 1;
    if (full || line.size() + needed > platform::LineEditor::Limit) {
      full = true;
      return;
    }
    line += static_cast<char>(c);
  };
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = keys[i];
    if (literal) {
      literal = false;
      add(c);
    } else if (c == '\r' || c == '\n' || (c == 0x04 && !line.empty())) {
      lines += line + "\n";
      line.clear();
      full = false;
    } else if (c == 0x04) {
      return lines;
    } else if (c == 0x7f) {
      const std::vector<std::size_t> starts = Shown_Starts(line);
      line.erase(starts.empty() ? 0 : starts.back());
      full = false;
    } else if (c == 0x15) {
      line.clear();
      full = false;
    } else if (c == 0x17) {
      const std::vector<std::size_t> starts = Shown_Starts(line);
      std::size_t kept = starts.size();
      const auto blank = [&](std::size_t index) {
        return line[starts[index]] == ' ' || line[starts[index]] == '\t';
      };
      while (kept > 0 && blank(kept - 1)) {
        --kept;
      }
      while (kept > 0 && !blank(kept - 1)) {
        --kept;
      }
      line.erase(kept < starts.size() ? starts[kept] : line.size());
      full = false;
    } else if (c == 0x16) {
      literal = true;
    } else if (c != 0x12) {
      add(c);
    }
  }
  return lines;  // a line not ended never reaches the menu
}

// What is drawn with the character just read, at a terminal, belongs to it
// (marks, selectors, a character joined on after a zero width joiner): read
// with it, the first byte of the first of them returned, 0 when none
// follows. Whatever does not join is read again.
int Skip_Joined(Input& input) {
  int first = 0;
  bool after_joiner = false;
  for (;;) {
    std::vector<int> read;
    const int lead = input.get();
    read.push_back(lead);
    long code = -1;
    if (lead != -1) {
      std::string character(1, static_cast<char>(lead));
      const int more = Between(lead, 0xc2, 0xdf)   ? 1
                       : Between(lead, 0xe0, 0xef) ? 2
                       : Between(lead, 0xf0, 0xf4) ? 3
                                                   : 0;
      // Read as far as the character goes: a byte that breaks it is the
      // last one read.
      bool whole = true;
      for (int position = 1; position <= more && whole; ++position) {
        const int c = input.get();
        read.push_back(c);
        int low = 0x80;
        int high = 0xbf;
        if (position == 1) {
          low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : low;
          high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : high;
        }
        whole = Between(c, low, high);
        character += static_cast<char>(c);
      }
      if (whole && Unit(character + " ", 0, code) != character.size()) {
        code = -1;
      }
    }
    const bool joins = after_joiner ? code > 0x20 && !Is_Control(code)
                                    : code >= 0 && platform::joins_previous(code);
    if (!joins) {
      input.read_again(read);
      return first;
    }
    if (first == 0) {
      first = lead;
    }
    after_joiner = code == 0x200d;
  }
}

// The next selection, -1 at the end. A character of several bytes counts as
// its first byte. ESC starts a key sequence that counts
// as the one character ESC: "ESC [" parameters (0x30-0x3F), intermediates
// (0x20-0x2F) and a final byte (0x40-0x7E); the Linux console's "ESC [ ["
// and a letter; "ESC O" and a byte; or ESC and one byte 0x20-0x7E.
int Next_Selection(Input& input, bool keyed) {
  int c = input.get();
  while (c != -1 && Is_Blank(static_cast<std::uint8_t>(c))) {
    c = input.get();
  }
  if (c != 0x1b) {
    Skip_Character_Rest(input, c);
    const int joined = keyed && c != -1 ? Skip_Joined(input) : 0;
    return joined != 0 ? joined : c;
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
    input.read_again({next});
  }
  return c;
}

// Builds the expected events for the input; returns how many "4" commands
// run.
std::size_t Expect(const std::uint8_t* data, std::size_t size, bool keyed,
                   std::vector<std::string>& expected) {
  Model model(expected);
  Input input(data, size, expected);
  std::size_t reads = 0;
  model.start_up();
  // The prompt comes before each selection is read, not before each blank
  // skipped on the way to it.
  expected.push_back(Prompt());
  for (;;) {
    const int c = Next_Selection(input, keyed);
    if (c == -1) {
      break;
    }
    model.selection(static_cast<std::uint8_t>(c));
    if (c == '9') {
      break;
    }
    expected.push_back(Prompt());
    if (c == '4') {
      ++reads;
    }
  }
  model.exit_sequence();
  return reads;
}

// The run's events against the model's.
void Compare(const EventLog& log, const std::vector<std::string>& expected) {
  std::size_t compared = 0;
  for (const std::string& event : log.events) {
    const std::string_view actual = Compared_Form(event);
    if (compared < expected.size() && actual != expected[compared]) {
      std::fprintf(stderr, "menu_fuzzer: event %zu is \"%s\", expected \"%s\"\n", compared,
                   Describe(actual).c_str(), Describe(expected[compared]).c_str());
      Fail("unexpected register access, tone, pause or input read");
    }
    ++compared;
  }
  if (compared != expected.size()) {
    std::fprintf(stderr, "menu_fuzzer: %zu events, expected %zu\n", compared, expected.size());
    Fail(compared > expected.size() ? "extra events after the exit sequence"
                                    : "the run stopped short of the exit sequence");
  }
}

// The bytes each read command took in, decoded from status bit 5 of its
// eight reads (most significant bit first), must be what it showed.
void Check_Shown_Bytes(const std::vector<Access>& accesses, const std::vector<std::string>& shown,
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
  for (const Access& access : accesses) {
    if (access.write) {
      continue;
    }
    byte = (byte << 1) | ((access.value & Status_Data_In) != 0 ? 1 : 0);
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

void Check_Safe_End(const Run& run) {
  int last_control = -1;
  int last_data = -1;
  for (const Access& access : run.port.accesses) {
    if (access.write && access.address == Control_Register) {
      last_control = access.value;
    }
    if (access.write && access.address == Data_Register) {
      last_data = access.value;
    }
  }
  if (last_control != Supply_Off || run.bench.control() != Supply_Off ||
      run.bench.supply_enabled()) {
    Fail("the supply is not disabled at the end");
  }
  if (last_data != 0 || run.bench.data() != 0 || run.bench.board_powered()) {
    Fail("the data lines are not low at the end");
  }
  const auto last_tone =
      std::find_if(run.log.events.rbegin(), run.log.events.rend(), [](const std::string& event) {
        return event.starts_with("sound ") || event == testing_support::Silence;
      });
  if (last_tone != run.log.events.rend() && *last_tone != testing_support::Silence) {
    Fail("the speaker is still sounding at the end");
  }
  if (PortData != 0) {
    Fail("PortData is not 0 at the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The program-wide port variables at their start-up values. The constants
  // are checked, not reset: nothing in the program may change them.
  PortData = 0;
  Input_PortData = 0;
  if (CP_Enable != 0 || CP_Disable != 2 || Out_PortData != 0) {
    Fail("CP_Enable, CP_Disable or Out_PortData changed");
  }

  const bool keyed = size > 0 && (data[0] & 1U) != 0;
  const std::uint8_t* input = size > 0 ? data + 1 : data;
  const std::size_t input_size = size > 0 ? size - 1 : 0;
  Run run(std::string(reinterpret_cast<const char*>(input), input_size), keyed);
  if (Menu_Main() != 0) {
    Fail("the menu returned a non-zero status");
  }
  if (std::count(run.log.events.begin(), run.log.events.end(), testing_support::Read_End) > 1) {
    Fail("input read again after it had ended");
  }

  std::vector<std::string> expected;
  std::size_t read_commands = 0;
  if (keyed) {
    const std::string lines = Edited_Lines(input, input_size);
    read_commands =
        Expect(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size(), true, expected);
  } else {
    read_commands = Expect(input, input_size, false, expected);
  }
  Compare(run.log, expected);
  Check_Shown_Bytes(run.port.accesses, run.terminal->shown_numbers, read_commands);
  Check_Safe_End(run);
  if (CP_Enable != 0 || CP_Disable != 2 || Out_PortData != 0) {
    Fail("CP_Enable, CP_Disable or Out_PortData changed");
  }
  return 0;
}
