#include "platform/terminal/character_width.h"

#include <array>

namespace platform {
namespace {

struct Range {
  long first;
  long last;
};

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

}  // namespace

long code_point(std::string_view character) {
  if (character.empty()) {
    return -1;
  }
  const auto lead = static_cast<unsigned char>(character.front());
  std::size_t length = 1;
  long value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0x80) {
    return -1;
  }
  if (character.size() != length) {
    return -1;
  }
  for (const char c : character.substr(1)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) {
      return -1;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  return value;
}

int character_width(long code_point) {
  for (const Range& range : Wide) {
    if (code_point >= range.first && code_point <= range.last) {
      return 2;
    }
  }
  return 1;
}

}  // namespace platform
