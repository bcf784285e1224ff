#include "platform/terminal/line_editor.h"

#include <vector>

#include "platform/terminal/character_width.h"

namespace platform {
namespace {

// One character of the line, or one byte that forms none (code -1).
struct Unit {
  std::size_t length;
  long code;
};

Unit unit_at(std::string_view line, std::size_t at) {
  const auto lead = static_cast<unsigned char>(line[at]);
  const std::size_t length = character_length(lead);
  if (length > 1 && at + length <= line.size()) {
    const long code = code_point(line.substr(at, length));
    if (code >= 0) {
      return {length, code};
    }
  }
  return {1, lead < 0x80 ? static_cast<long>(lead) : -1};
}

bool is_control(long code) {
  return (code >= 0 && code < 0x20) || code == 0x7f;
}

// A C1 control (U+0080 to U+009F), or bytes that form no character: never
// sent to the terminal as they are, which could take them for a control
// sequence.
bool shown_as_replacement(long code) {
  return code < 0 || (code >= 0x80 && code < 0xa0);
}

constexpr std::string_view Replacement = "\xef\xbf\xbd";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Calls each(start, end) for every character the screen shows, in order.
template <typename Each>
void for_each_shown(std::string_view line, Each each) {
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = at;
    const Unit first = unit_at(line, at);
    at += first.length;
    bool join_next = first.code == Zero_Width_Joiner;
    while (at < line.size()) {
      const Unit next = unit_at(line, at);
      const bool joined = join_next ? next.code > 0x20 && !is_control(next.code)
                                    : next.code >= 0 && joins_previous(next.code);
      if (!joined) {
        break;
      }
      at += next.length;
      join_next = next.code == Zero_Width_Joiner;
    }
    each(start, at);
  }
}

std::vector<std::size_t> shown_starts(std::string_view line) {
  std::vector<std::size_t> starts;
  for_each_shown(line, [&](std::size_t start, std::size_t) { starts.push_back(start); });
  return starts;
}

}  // namespace

std::size_t last_shown_character(std::string_view line) {
  std::size_t last = 0;
  for_each_shown(line, [&](std::size_t start, std::size_t) { last = start; });
  return last;
}

LineEditor::Step LineEditor::take(unsigned char byte) {
  if (ended_) {
    clear();
  }
  const int c = byte;
  if (literal_) {
    literal_ = false;
    add(byte);
    return Step::Editing;
  }
  if (c == '\n' || c == '\r' || c == keys_.line_end || c == keys_.line_end_2) {
    ended_ = true;
    return Step::Ended;
  }
  if (c == keys_.end_of_file) {
    ended_ = true;
    return line_.empty() ? Step::End_Of_Input : Step::Ended;
  }
  if (c == keys_.erase) {
    erase_last_character();
  } else if (c == keys_.kill) {
    line_.clear();
    full_ = false;
  } else if (c == keys_.word_erase) {
    erase_last_word();
  } else if (c == keys_.literal_next) {
    literal_ = true;
  } else if (c == keys_.reprint) {
    reprint_ = true;
  } else {
    add(byte);
  }
  return Step::Editing;
}

void LineEditor::clear() {
  line_.clear();
  ended_ = false;
  literal_ = false;
  full_ = false;
}

bool LineEditor::take_reprint() {
  const bool asked = reprint_;
  reprint_ = false;
  return asked;
}

// A character of several bytes goes in only when all of it fits.
void LineEditor::add(unsigned char byte) {
  if (full_) {
    return;
  }
  const std::size_t needed = byte >= 0xc0 ? character_length(byte) : 1;
  if (line_.size() + needed > Limit) {
    full_ = true;
    return;
  }
  line_ += static_cast<char>(byte);
}

void LineEditor::erase_last_character() {
  line_.erase(last_shown_character(line_));
  full_ = false;
}

// The blanks at the end, then the word before them.
void LineEditor::erase_last_word() {
  const std::vector<std::size_t> starts = shown_starts(line_);
  std::size_t index = starts.size();
  while (index > 0 && is_blank(line_[starts[index - 1]])) {
    --index;
  }
  while (index > 0 && !is_blank(line_[starts[index - 1]])) {
    --index;
  }
  line_.erase(index < starts.size() ? starts[index] : line_.size());
  full_ = false;
}

std::string LineEditor::shown(int start_column, int last_column) const {
  std::string out;
  int column = start_column;
  bool room = true;
  for_each_shown(line_, [&](std::size_t start, std::size_t end) {
    if (!room) {
      return;
    }
    const std::string_view character = std::string_view(line_).substr(start, end - start);
    const Unit first = unit_at(character, 0);
    std::string drawn;
    int width = 0;
    if (first.code == '\t') {
      width = ((column - 1) / 8 + 1) * 8 + 1 - column;
      drawn.assign(static_cast<std::size_t>(width), ' ');
    } else if (is_control(first.code)) {
      width = 2;
      drawn = {'^', static_cast<char>(first.code ^ 0x40)};
    } else if (shown_as_replacement(first.code)) {
      width = 1;
      drawn = Replacement;
    } else {
      width = character_width(first.code);
      drawn = character.substr(0, first.length);
    }
    // What is drawn with it: marks in its cells, joined characters (which
    // many terminals draw each in cells of their own) after it.
    std::size_t at = first.length;
    bool after_joiner = first.code == Zero_Width_Joiner;
    while (at < character.size()) {
      const Unit next = unit_at(character, at);
      if (after_joiner) {
        width += character_width(next.code);
      }
      drawn += character.substr(at, next.length);
      after_joiner = next.code == Zero_Width_Joiner;
      at += next.length;
    }
    if (column + width - 1 > last_column) {
      room = false;
      return;
    }
    out += drawn;
    column += width;
  });
  return out;
}

}  // namespace platform
