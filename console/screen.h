// Console, speaker and pause operations the menu is written in.
#pragma once

#include <cstdint>

namespace platform {
class Terminal;
class Speaker;
class Clock;
}  // namespace platform

void clrscr();
void gotoxy(int column, int row);
void clreol();
void Write_Text(const char* text);
void Write_Number(std::int16_t value);

// Returned by Read_Selection once no further selection can be read.
constexpr int No_Selection = -1;
// Puts everything written on the screen, skips white space and returns the
// next input character, or No_Selection when input has ended, failed or the
// program was told to terminate. A key that sends an escape sequence (a
// function or cursor key) counts as one character, its ESC (0x1B); so does
// a character of several bytes (UTF-8), its first byte. Bytes that form
// no character are one selection each. What is drawn with a character (a
// combining mark, a variation selector, a character joined on by a zero
// width joiner) is part of it: that character with them is one selection,
// the first byte of the first of them (never one on the menu).
int Read_Selection();
// No selection is read any more: the exit sequence begins, the session
// enters its ending phase (job control can no longer stop it), and keys
// pressed from now on are neither shown nor run, now or after the program
// ends.
void Stop_Input();

void sound(int frequency);
void nosound();
void delay(int milliseconds);  // after putting everything written on the screen

// The devices behind the operations above; the session sets them once
// (Run_Session).
void Screen_Attach(platform::Terminal& terminal, platform::Speaker& speaker,
                   platform::Clock& clock);
