// How many columns a terminal gives a character: East Asian wide and
// fullwidth characters (CJK, Hangul, fullwidth forms, most emoji) take two;
// a combining mark, a joiner or a variation selector takes none and belongs
// to the character before it.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// How many bytes the UTF-8 character that starts with lead has: 1 for a
// byte that starts none (ASCII, a stray continuation byte, C0, C1, F5 to FF).
std::size_t character_length(int lead);

// Whether c is a byte that only continues a character (10xxxxxx).
constexpr bool is_continuation_byte(unsigned char c) {
  return c >= 0x80 && c < 0xc0;
}

// Whether c can be the byte at position (from 1) of a character that starts
// with lead. The second byte is narrower after E0, ED, F0 and F4, so that
// no character has two encodings, none is a surrogate and none lies past
// U+10FFFF (RFC 3629).
bool continues_character(int lead, std::size_t position, int c);

// The code point of one whole UTF-8 character (as a screen cell holds it),
// or -1 when the bytes are not one.
long code_point(std::string_view character);

// 2 for a wide character, 0 for one that joins the character before it
// (joins_previous), 1 for any other.
int character_width(long code_point);

// A combining mark (an accent typed after its letter), a variation selector,
// an emoji modifier (skin tone) or tag, or the zero width joiner: drawn with
// the character before it, in the same cells.
bool joins_previous(long code_point);

// The zero width joiner: the character after it is drawn with the one
// before it (a family emoji is several joined).
inline constexpr long Zero_Width_Joiner = 0x200D;

}  // namespace platform
