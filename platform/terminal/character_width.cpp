#include "platform/terminal/character_width.h"

#include <array>

namespace platform {
namespace {

struct Range {
  long first;
  long last;
};

bool in(long code_point, const Range& range) {
  return code_point >= range.first && code_point <= range.last;
}

// The wide and fullwidth blocks terminals agree on (Unicode's East Asian
// Width W and F).
constexpr std::array<Range, 28> Wide = {{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x26A1, 0x26A1},   {0x26BD, 0x26BE},   {0x2705, 0x2705},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
}};

// The blocks of combining marks (the diacritics of Latin, Greek, Cyrillic,
// Hebrew, Arabic and the Indic scripts' vowel signs among them), the joiners,
// variation selectors, emoji modifiers and tags: what a terminal draws in
// the cells of the character before.
constexpr std::array<Range, 24> Joining = {{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x05BF, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED},   {0x0900, 0x0903},   {0x093A, 0x094F},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},   {0x09BC, 0x09D7},   {0x0E31, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200C, 0x200D},   {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE01EF},
}};

bool is_in(int c, int first, int last) {
  return c >= first && c <= last;
}

}  // namespace

std::size_t character_length(int lead) {
  if (is_in(lead, 0xc2, 0xdf)) {
    return 2;
  }
  if (is_in(lead, 0xe0, 0xef)) {
    return 3;
  }
  if (is_in(lead, 0xf0, 0xf4)) {
    return 4;
  }
  return 1;
}

bool continues_character(int lead, std::size_t position, int c) {
  int low = 0x80;
  int high = 0xbf;
  if (position == 1) {
    low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : low;
    high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : high;
  }
  return is_in(c, low, high);
}

long code_point(std::string_view character) {
  if (character.empty()) {
    return -1;
  }
  const auto lead = static_cast<unsigned char>(character.front());
  const std::size_t length = character_length(lead);
  if (length == 1 && lead >= 0x80) {
    return -1;
  }
  if (character.size() != length) {
    return -1;
  }
  long value = length == 1   ? lead
               : length == 2 ? (lead & 0x1F)
               : length == 3 ? (lead & 0x0F)
                             : (lead & 0x07);
  for (std::size_t position = 1; position < length; ++position) {
    const auto byte = static_cast<unsigned char>(character[position]);
    if (!continues_character(lead, position, byte)) {
      return -1;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  return value;
}

int character_width(long code_point) {
  if (joins_previous(code_point)) {
    return 0;
  }
  for (const Range& range : Wide) {
    if (in(code_point, range)) {
      return 2;
    }
  }
  return 1;
}

bool joins_previous(long code_point) {
  for (const Range& range : Joining) {
    if (in(code_point, range)) {
      return true;
    }
  }
  return false;
}

}  // namespace platform
