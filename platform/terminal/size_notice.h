// The notice shown instead of the menu while the window is too small for
// it, laid out for the window it is shown in.
#pragma once

#include <string>
#include <vector>

#include "platform/terminal/window_size.h"

namespace platform {

// The words as rows of at most columns characters, broken between words
// only (a word wider than the window is cut), each row ending in CR LF. A
// word may hold blanks of its own ("80 x 25"): it is kept whole.
std::string wrap_words(const std::vector<std::string>& words, int columns);

// The notice for a window of this size. While the session waits for a
// larger window: the size it needs, the size it has and how to leave. Once
// the session is ending: that it is, and what it does to the board. A
// shorter text where the long one does not fit, the most important words
// first; in a window too small even for that, the rows that fit. It never
// scrolls the window: when it reaches the last row, that row has no line
// end; every other row ends in CR LF. The ending session's notice leaves
// the last row free for the shell's prompt (in a window of two rows or
// more), so it stays whole after the program.
std::string size_notice(WindowSize window, bool ending);

}  // namespace platform
