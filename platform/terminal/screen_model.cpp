#include "platform/terminal/screen_model.h"

#include <algorithm>

#include "platform/terminal/character_width.h"

namespace platform {

std::string cursor_move_sequence(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::array<std::array<ScreenModel::Cell, ScreenModel::Columns>, ScreenModel::Rows>
ScreenModel::blank_screen() {
  std::array<std::array<Cell, Columns>, Rows> cells{};
  for (auto& row : cells) {
    row.fill(Blank);
  }
  return cells;
}

void ScreenModel::clear() {
  cells_ = blank_screen();
  column_ = 1;
  row_ = 1;
}

void ScreenModel::move_cursor(int column, int row) {
  column_ = std::clamp(column, 1, Columns);
  row_ = std::clamp(row, 1, Rows);
}

void ScreenModel::clear_to_end_of_row() {
  // cppcheck-suppress constVariableReference ; the fill writes through it
  auto& row = cells_[static_cast<std::size_t>(row_ - 1)];
  std::fill(row.begin() + std::min(column_, Columns) - 1, row.end(), Blank);
}

void ScreenModel::write(std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      line_end();
    } else if (c == '\r') {
      column_ = 1;
    } else if (is_continuation_byte(static_cast<unsigned char>(c))) {
      append_to_previous_cell(c);
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      put(c);
    }
  }
}

void ScreenModel::put(char c) {
  if (column_ > Columns) {
    // A real terminal would wrap here and scroll the menu away; the model
    // keeps the row clipped and the whole screen gets drawn again.
    repaint_wanted_ = true;
    last_clipped_ = true;
    return;
  }
  last_clipped_ = false;
  auto& row = cells_[static_cast<std::size_t>(row_ - 1)];
  const auto at = static_cast<std::size_t>(column_ - 1);
  // Half a wide character overwritten takes the other half with it.
  if (row[at] == Wide_Right && at > 0) {
    row[at - 1] = Blank;
  }
  if (at + 1 < row.size() && row[at + 1] == Wide_Right) {
    row[at + 1] = Blank;
  }
  row[at] = Cell{c, 0, 0, 0};
  ++column_;
}

// A wide character takes the cell after its own too; where only one column
// is left the terminal wraps it to the next row instead, as it would a
// character past the last column.
void ScreenModel::append_to_previous_cell(char c) {
  if (column_ == 1 || last_clipped_) {
    return;
  }
  auto& row = cells_[static_cast<std::size_t>(row_ - 1)];
  Cell& cell = row[static_cast<std::size_t>(column_ - 2)];
  const auto used =
      static_cast<std::size_t>(std::find(cell.begin(), cell.end(), '\0') - cell.begin());
  if (used == cell.size()) {
    return;
  }
  cell[used] = c;
  const int width = character_width(code_point(std::string_view(cell.data(), used + 1)));
  if (width == 0) {
    join_previous_cell(used + 1);
    return;
  }
  if (width < 2) {
    return;
  }
  if (column_ > Columns) {
    cell = Blank;
    repaint_wanted_ = true;
    return;
  }
  const auto right = static_cast<std::size_t>(column_ - 1);
  if (right + 1 < row.size() && row[right + 1] == Wide_Right) {
    row[right + 1] = Blank;
  }
  row[right] = Wide_Right;
  ++column_;
}

// The character just completed in the cell before the cursor is drawn in
// the cell of the one before it (the left half of a wide one): moved there
// where it fits, dropped where it does not, its own cell freed.
void ScreenModel::join_previous_cell(std::size_t length) {
  auto& row = cells_[static_cast<std::size_t>(row_ - 1)];
  auto own = static_cast<std::size_t>(column_ - 2);
  if (own == 0) {
    return;  // at the start of a row: nothing to join
  }
  std::size_t base = own - 1;
  if (row[base] == Wide_Right && base > 0) {
    --base;
  }
  Cell& into = row[base];
  const auto used =
      static_cast<std::size_t>(std::find(into.begin(), into.end(), '\0') - into.begin());
  if (used + length <= into.size()) {
    std::copy_n(row[own].begin(), length, into.begin() + static_cast<std::ptrdiff_t>(used));
  }
  row[own] = Blank;
  --column_;
}

void ScreenModel::line_end() {
  column_ = 1;
  if (row_ < Rows) {
    ++row_;
    return;
  }
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(Blank);
  repaint_wanted_ = true;
}

std::string ScreenModel::render() {
  std::string out;
  for (int row = 1; row <= Rows; ++row) {
    out += cursor_move_sequence(1, row);
    // Erase before writing: a full row leaves the cursor on its last
    // column, where an erase would take that character with it. Below the
    // last row (a taller window) everything is erased too.
    out += row < Rows ? "\x1b[K" : "\x1b[J";
    out += row_text(row);
  }
  out += cursor_move_sequence(cursor_column(), row_);
  repaint_wanted_ = false;
  return out;
}

std::string ScreenModel::row_text(int row) const {
  std::string text;
  for (const Cell& cell : cells_[static_cast<std::size_t>(row - 1)]) {
    for (const char c : cell) {
      if (c == '\0') {
        break;
      }
      text += c;
    }
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool ScreenModel::blank_from_cursor() const {
  const auto& row = cells_[static_cast<std::size_t>(row_ - 1)];
  return std::all_of(row.begin() + std::min(column_, Columns) - 1, row.end(),
                     [](const Cell& cell) { return cell == Blank; });
}

int ScreenModel::cursor_column() const {
  return std::min(column_, Columns);
}

}  // namespace platform
