#include "console/screen.h"

#include <string>

#include "platform/clock.h"
#include "platform/speaker.h"
#include "platform/terminal.h"

namespace {

platform::Terminal* Attached_Terminal = nullptr;
platform::Speaker* Attached_Speaker = nullptr;
platform::Clock* Attached_Clock = nullptr;

bool Is_White_Space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void Screen_Attach(platform::Terminal& terminal, platform::Speaker& speaker,
                   platform::Clock& clock) {
  Attached_Terminal = &terminal;
  Attached_Speaker = &speaker;
  Attached_Clock = &clock;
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
  int c = Attached_Terminal->read_byte();
  while (c != No_Selection && Is_White_Space(c)) {
    c = Attached_Terminal->read_byte();
  }
  return c;
}

void sound(int frequency) {
  Attached_Speaker->tone(frequency);
}
void nosound() {
  Attached_Speaker->silence();
}
void delay(int milliseconds) {
  Attached_Clock->pause(milliseconds);
}
