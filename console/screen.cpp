#include "console/screen.h"

#include <string>

#include "platform/pauses/clock.h"
#include "platform/session/handled_signals.h"
#include "platform/speaker/speaker.h"
#include "platform/terminal/terminal.h"

namespace {

platform::Terminal* Attached_Terminal = nullptr;
platform::Speaker* Attached_Speaker = nullptr;
platform::Clock* Attached_Clock = nullptr;

// A byte read past the end of a key sequence, kept for the next read.
constexpr int No_Byte = -2;
int Held_Byte = No_Byte;

constexpr int Escape = 0x1b;

bool Is_In(int c, int first, int last) {
  return c >= first && c <= last;
}

int Next_Byte() {
  if (Held_Byte != No_Byte) {
    const int c = Held_Byte;
    Held_Byte = No_Byte;
    return c;
  }
  return Attached_Terminal->read_byte();
}

// Keeps a byte that does not belong to the key sequence (or the end of
// input) for the next read.
void Hold(int c) {
  Held_Byte = c;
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

}  // namespace

void Screen_Attach(platform::Terminal& terminal, platform::Speaker& speaker,
                   platform::Clock& clock) {
  Attached_Terminal = &terminal;
  Attached_Speaker = &speaker;
  Attached_Clock = &clock;
  Held_Byte = No_Byte;
}

void clrscr() {
  Attached_Terminal->clear_screen();
}
void gotoxy(int column, int row) {
  Attached_Terminal->move_cursor(column, row);
}
void clreol() {
  Attached_Terminal->clear_to_end_of_row();
}
void Write_Text(const char* text) {
  Attached_Terminal->write_text(text);
}
void Write_Number(std::int16_t value) {
  Attached_Terminal->write_text(std::to_string(value));
}

int Read_Selection() {
  Attached_Terminal->flush();
  int c = Next_Byte();
  while (platform::is_selection_white_space(c)) {
    c = Next_Byte();
  }
  // A whole key sequence is one keystroke, never on the menu: its ESC is
  // the selection.
  if (c == Escape) {
    Skip_Key_Sequence();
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
  Attached_Clock->pause(milliseconds);
}
