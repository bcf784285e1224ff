// The 80 x 25 text screen as an undisturbed terminal of exactly that size
// shows it: the program's texts, cursor moves and clears, and the echo of
// every line the program has read that held a selection. Kept so that the
// whole screen can be drawn again when the real window lost it (it was
// too small, the program was stopped, something else wrote on it).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform {

// The control sequence that puts the cursor on column, row (both from 1).
std::string cursor_move_sequence(int column, int row);

class ScreenModel {
 public:
  static constexpr int Columns = 80;
  static constexpr int Rows = 25;

  void clear();  // every cell blank, cursor at (1, 1)
  void move_cursor(int column, int row);
  void clear_to_end_of_row();
  // The program's text: characters at the cursor, "\n" to column 1 of the
  // next row (the terminal adds the carriage return), scrolling at the
  // bottom. A combining mark (or a joiner, a variation selector) goes into
  // the cell of the character before it, as long as that cell has room.
  void write(std::string_view text);

  // True when the real terminal may show something else than this model:
  // a text ran past the last column, the screen scrolled, or the screen is
  // to be drawn again (a form feed typed, a window change, a continue).
  bool repaint_wanted() const { return repaint_wanted_; }
  void want_repaint() { repaint_wanted_ = true; }
  // Control sequences that draw the whole screen and put the cursor back,
  // touching nothing outside the 80 x 25 area's rows; clears repaint_wanted.
  std::string render();

  // Row text without trailing blanks, for tests and diagnostics.
  std::string row_text(int row) const;
  int cursor_column() const;
  int cursor_row() const { return row_; }
  // Whether the cursor's row is blank from the cursor to its end.
  bool blank_from_cursor() const;

 private:
  // One cell holds one character: a byte, or up to four bytes of UTF-8. A
  // wide character (two columns) is followed by a cell that holds nothing.
  using Cell = std::array<char, 4>;
  static constexpr Cell Blank = {' ', 0, 0, 0};
  static constexpr Cell Wide_Right = {0, 0, 0, 0};

  void put(char c);
  void append_to_previous_cell(char c);
  void join_previous_cell(std::size_t length);
  void line_end();

  std::array<std::array<Cell, Columns>, Rows> cells_ = blank_screen();
  int column_ = 1;  // Columns + 1: the last column is written, the next character is clipped
  int row_ = 1;
  bool repaint_wanted_ = false;
  bool last_clipped_ = false;  // the last character put fell past the last column

  static std::array<std::array<Cell, Columns>, Rows> blank_screen();
};

}  // namespace platform
