// Words laid out in lines, the one way the program breaks its text: the
// size notice for the window it shows in (terminal/size_notice.h) and a
// refused port's message for standard error (real_port/port_refusals.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

enum class LongWords {
  Cut,        // a word wider than its line is cut where the line ends
  Kept_Whole  // it stands whole on a line of its own (a long path)
};

// The words in lines of as many words as fit, one blank between two: at
// most first_width characters on the first line and width on each other
// (no fewer than one). A word may hold blanks of its own ("80 x 25"): it is
// one word, and where it is cut a blank at the cut is dropped. No words,
// no lines.
std::vector<std::string> break_into_lines(const std::vector<std::string>& words,
                                          std::size_t first_width, std::size_t width,
                                          LongWords long_words);

}  // namespace platform
