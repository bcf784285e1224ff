#include "console/screen.h"

#include <array>
#include <cstddef>
#include <string>

#include "platform/pauses/clock.h"
#include "platform/session/handled_signals.h"
#include "platform/speaker.h"
#include "platform/terminal/character_width.h"
#include "platform/terminal/terminal.h"
#include "port/registers.h"

namespace {

platform::Terminal* Attached_Terminal = nullptr;
platform::Speaker* Attached_Speaker = nullptr;
platform::Clock* Attached_Clock = nullptr;

// Bytes read past the end of a key sequence or a character, kept for the
// next reads; the last one held is the next one read.
std::array<int, 4> Held_Bytes{};
std::size_t Held_Count = 0;

constexpr int Escape = 0x1b;

bool Is_In(int c, int first, int last) {
  return c >= first && c <= last;
}

int Next_Byte() {
  if (Held_Count > 0) {
    return Held_Bytes[--Held_Count];
  }
  return Attached_Terminal->read_byte();
}

// Keeps a byte that does not belong to the key sequence or character (or
// the end of input) for the next read.
void Hold(int c) {
  if (Held_Count < Held_Bytes.size()) {
    Held_Bytes[Held_Count++] = c;
  }
}

// Function and cursor keys send ESC and a sequence (ECMA-48): a control
// sequence "ESC [" with parameter bytes (0x30 to 0x3F), intermediate bytes
// (0x20 to 0x2F) and one final byte (0x40 to 0x7E); "ESC O" and one byte;
// or ESC and one other byte (Alt with a key). Reads the rest of the
// sequence after its ESC, so that none of its digits counts as a
// selection. A byte that cannot belong to it ends it and is read as usual.
void Skip_Key_Sequence() {
  int c = Next_Byte();
  if (c == '[') {
    c = Next_Byte();
    if (c == '[') {
      // The Linux console sends F1 to F5 as "ESC [ [" and one more letter.
      c = Next_Byte();
      if (!Is_In(c, 0x40, 0x7e)) {
        Hold(c);
      }
      return;
    }
    while (Is_In(c, 0x30, 0x3f)) {
      c = Next_Byte();
    }
    while (Is_In(c, 0x20, 0x2f)) {
      c = Next_Byte();
    }
    if (!Is_In(c, 0x40, 0x7e)) {
      Hold(c);
    }
    return;
  }
  if (c == 'O') {
    c = Next_Byte();
  }
  if (!Is_In(c, 0x20, 0x7e)) {
    Hold(c);
  }
}

// A character of several bytes is what the operator typed: one keystroke,
// read whole after its first byte. Bytes that do not form a character are
// one each: the first byte stands alone and the ones read after it are
// held, to be read as usual.
void Skip_Rest_Of_Character(int lead) {
  const std::size_t length = platform::character_length(lead);
  std::array<int, 3> taken{};
  std::size_t count = 0;
  for (std::size_t position = 1; position < length; ++position) {
    const int c = Next_Byte();
    if (!platform::continues_character(lead, position, c)) {
      Hold(c);
      while (count > 0) {
        Hold(taken[--count]);
      }
      return;
    }
    taken[count++] = c;
  }
}

// The character that follows, read whole as far as it has arrived: its
// bytes into taken, its code point returned (-1 for the end of input, bytes
// that form none, or a character not yet complete).
long Next_Character(std::array<int, 4>& taken, std::size_t& count) {
  count = 0;
  const int lead = Next_Byte();
  taken[count++] = lead;
  if (lead < 0) {
    return -1;
  }
  const std::size_t length = platform::character_length(lead);
  std::string character(1, static_cast<char>(lead));
  for (std::size_t position = 1; position < length; ++position) {
    if (Held_Count == 0 && !Attached_Terminal->byte_ready()) {
      return -1;  // the rest has not arrived: this is no character yet
    }
    const int c = Next_Byte();
    taken[count++] = c;
    if (!platform::continues_character(lead, position, c)) {
      return -1;
    }
    character += static_cast<char>(c);
  }
  return platform::code_point(character);
}

void Give_Back(const std::array<int, 4>& taken, std::size_t count) {
  while (count > 0) {
    Hold(taken[--count]);
  }
}

// What is drawn with the character just read belongs to it: combining
// marks (an accent typed after its letter), variation selectors, skin
// tones, and a character joined on by a zero width joiner. Reads them and
// returns the first byte of the first one, or 0 when none follows: a
// character with a mark on it is no longer the one on the menu.
int Skip_What_Joins_It() {
  int first = 0;
  bool after_joiner = false;
  for (;;) {
    // Only within what has arrived: a selection never waits for the key
    // after it.
    if (Held_Count == 0 && !Attached_Terminal->byte_ready()) {
      return first;
    }
    std::array<int, 4> taken{};
    std::size_t count = 0;
    const long code = Next_Character(taken, count);
    const bool joins =
        after_joiner ? code > 0x20 && code != 0x7f : code >= 0 && platform::joins_previous(code);
    if (!joins) {
      Give_Back(taken, count);
      return first;
    }
    if (first == 0) {
      first = taken[0];
    }
    after_joiner = code == platform::Zero_Width_Joiner;
  }
}

// A write toward the board's safe state waits at most this long for a
// terminal that holds its output; a write that powers the board waits as
// long as it takes, so its message is always up first.
constexpr int Safe_Write_Screen_Wait_Ms = 300;

void Show_Screen_First(bool toward_safe_state) {
  Attached_Terminal->flush_within(toward_safe_state ? Safe_Write_Screen_Wait_Ms : -1);
}

// What was just written must be on the screen before the next access.
void Screen_Before_Access() {
  Before_Next_Access = Show_Screen_First;
}

}  // namespace

void Screen_Attach(platform::Terminal& terminal, platform::Speaker& speaker,
                   platform::Clock& clock) {
  Attached_Terminal = &terminal;
  Attached_Speaker = &speaker;
  Attached_Clock = &clock;
  Held_Count = 0;
  Before_Next_Access = nullptr;
}

void clrscr() {
  Attached_Terminal->clear_screen();
  Screen_Before_Access();
}
void gotoxy(int column, int row) {
  Attached_Terminal->move_cursor(column, row);
  Screen_Before_Access();
}
void clreol() {
  Attached_Terminal->clear_to_end_of_row();
  Screen_Before_Access();
}
void Write_Text(const char* text) {
  Attached_Terminal->write_text(text);
  Screen_Before_Access();
}
void Write_Number(std::int16_t value) {
  Attached_Terminal->write_text(std::to_string(value));
  Screen_Before_Access();
}

int Read_Selection() {
  Attached_Terminal->flush();
  Before_Next_Access = nullptr;
  int c = Next_Byte();
  while (platform::is_selection_white_space(c)) {
    c = Next_Byte();
  }
  // A whole key sequence is one keystroke, never on the menu: its ESC is
  // the selection. So is a character of several bytes: its first byte.
  if (c == Escape) {
    Skip_Key_Sequence();
  } else if (c != No_Selection) {
    Skip_Rest_Of_Character(c);
    const int joined = Skip_What_Joins_It();
    if (joined != 0) {
      return joined;
    }
  }
  return c;
}

void Stop_Input() {
  platform::enter_ending();
  Attached_Terminal->stop_input();
}

void sound(int frequency) {
  Attached_Speaker->tone(frequency);
}
void nosound() {
  Attached_Speaker->silence();
}
void delay(int milliseconds) {
  Attached_Terminal->flush();
  Before_Next_Access = nullptr;
  Attached_Clock->pause(milliseconds);
}
