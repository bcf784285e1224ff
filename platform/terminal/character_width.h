// How many columns a terminal gives a character: East Asian wide and
// fullwidth characters (CJK, Hangul, fullwidth forms, most emoji) take two.
#pragma once

#include <string_view>

namespace platform {

// The code point of one whole UTF-8 character (as a screen cell holds it),
// or -1 when the bytes are not one.
long code_point(std::string_view character);

// 2 for a wide character, 1 for any other.
int character_width(long code_point);

}  // namespace platform
