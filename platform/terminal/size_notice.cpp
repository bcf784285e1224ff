#include "platform/terminal/size_notice.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/terminal/screen_model.h"

namespace platform {
namespace {

std::string size_text(int columns, int rows) {
  return std::to_string(columns) + " x " + std::to_string(rows);
}

}  // namespace

std::string wrap_words(const std::vector<std::string>& words, int columns) {
  const auto width = static_cast<std::size_t>(std::max(columns, 1));
  std::string rows;
  std::string row;
  const auto end_row = [&] {
    rows += row;
    rows += "\r\n";
    row.clear();
  };
  for (const std::string& word : words) {
    if (!row.empty() && row.size() + 1 + word.size() > width) {
      end_row();
    }
    if (!row.empty()) {
      row += ' ';
    }
    std::string_view rest = word;
    while (row.size() + rest.size() > width) {
      const std::size_t fits = width - row.size();
      row += rest.substr(0, fits);
      rest.remove_prefix(fits);
      end_row();
      if (rest.starts_with(' ')) {
        rest.remove_prefix(1);  // a blank of the word's own, at the cut
      }
    }
    row += rest;
  }
  if (!row.empty()) {
    end_row();
  }
  return rows;
}

std::string size_notice(WindowSize window, bool ending) {
  if (ending) {
    return wrap_words({"Ending", "the", "session:", "disabling", "the", "supply", "and", "powering",
                       "down", "the", "port."},
                      window.columns);
  }
  // Three short lines, so that each reads whole in most windows.
  return wrap_words({"The", "menu", "needs", "a", "window", "of",
                     size_text(ScreenModel::Columns, ScreenModel::Rows) + "."},
                    window.columns) +
         wrap_words({"This", "one", "is", size_text(window.columns, window.rows) + ":", "make",
                     "it", "larger,"},
                    window.columns) +
         wrap_words({"or", "press", "Ctrl-C", "or", "Ctrl-D", "to", "leave."}, window.columns);
}

}  // namespace platform
