#include "platform/word_wrap.h"

#include <algorithm>
#include <string_view>

namespace platform {

std::vector<std::string> break_into_lines(const std::vector<std::string>& words,
                                          std::size_t first_width, std::size_t width,
                                          LongWords long_words) {
  std::vector<std::string> lines(1);
  std::size_t room = std::max<std::size_t>(first_width, 1);
  const auto next_line = [&] {
    lines.emplace_back();
    room = std::max<std::size_t>(width, 1);
  };
  for (const std::string& word : words) {
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > room) {
      next_line();
    }
    if (!lines.back().empty()) {
      lines.back() += ' ';
    }
    std::string_view rest = word;
    while (long_words == LongWords::Cut && lines.back().size() + rest.size() > room) {
      const std::size_t fits = room - lines.back().size();
      lines.back() += rest.substr(0, fits);
      rest.remove_prefix(fits);
      next_line();
      if (rest.starts_with(' ')) {
        rest.remove_prefix(1);  // a blank of the word's own, at the cut
      }
    }
    lines.back() += rest;
  }
  if (lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

}  // namespace platform
