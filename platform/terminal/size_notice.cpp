#include "platform/terminal/size_notice.h"

#include <algorithm>
#include <cstddef>

#include "platform/terminal/screen_model.h"
#include "platform/word_wrap.h"

namespace platform {
namespace {

std::string size_text(int columns, int rows) {
  return std::to_string(columns) + " x " + std::to_string(rows);
}

}  // namespace

std::string wrap_words(const std::vector<std::string>& words, int columns) {
  const auto width = static_cast<std::size_t>(std::max(columns, 1));
  std::string rows;
  for (const std::string& row : break_into_lines(words, width, width, LongWords::Cut)) {
    rows += row;
    rows += "\r\n";
  }
  return rows;
}

namespace {

// A notice laid out for the window: paragraphs of words, each starting on
// a row of its own.
using Paragraphs = std::vector<std::vector<std::string>>;

std::size_t row_count(const std::string& rows) {
  std::size_t count = 0;
  for (std::size_t at = rows.find("\r\n"); at != std::string::npos;
       at = rows.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

// The first of the texts (longest first) whose rows all fit in the window,
// or as many rows of the last as fit. A notice that reaches the window's
// last row leaves that row without its line end, so it never scrolls.
std::string fitted(const std::vector<Paragraphs>& texts, WindowSize window) {
  const auto rows = static_cast<std::size_t>(std::max(window.rows, 1));
  std::string laid_out;
  for (const Paragraphs& text : texts) {
    laid_out.clear();
    for (const std::vector<std::string>& words : text) {
      laid_out += wrap_words(words, window.columns);
    }
    if (row_count(laid_out) <= rows) {
      break;
    }
  }
  std::size_t end = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t at = laid_out.find("\r\n", end);
    if (at == std::string::npos) {
      return laid_out;
    }
    end = at + 2;
  }
  return laid_out.substr(0, end - 2);
}

}  // namespace

std::string size_notice(WindowSize window, bool ending) {
  const std::string needed = size_text(ScreenModel::Columns, ScreenModel::Rows);
  const std::string window_is = size_text(window.columns, window.rows);
  if (ending) {
    // The shell's prompt comes next, on the window's last row: the notice
    // keeps above it where the window has a row to spare, so that it stays
    // whole once the program has ended.
    WindowSize above_the_prompt = window;
    above_the_prompt.rows = std::max(window.rows - 1, 1);
    std::string notice = fitted({{{"Ending", "the", "session:", "disabling", "the", "supply", "and",
                                   "powering", "down", "the", "port."}},
                                 {{"Ending:", "supply", "and", "port", "off."}},
                                 {{"Ending:", "in", "progress."}},
                                 {{"Ending."}}},
                                above_the_prompt);
    if (window.rows > 1 && !notice.ends_with("\r\n")) {
      notice += "\r\n";
    }
    return notice;
  }
  // Three short lines, so that each reads whole in most windows; shorter
  // texts for smaller windows, each with the size the menu needs first.
  return fitted(
      {{{"The", "menu", "needs", "a", "window", "of", needed + "."},
        {"This", "one", "is", window_is + ":", "make", "it", "larger,"},
        {"or", "press", "Ctrl-C", "or", "Ctrl-D", "to", "leave."}},
       {{"The", "menu", "needs", needed + ";", "this", "window", "is", window_is + ".", "Make",
         "it", "larger,", "or", "press", "Ctrl-C", "or", "Ctrl-D", "to", "leave."}},
       {{"Needs", needed + ";", "this", "window", "is", window_is + ".", "Make", "it", "larger,",
         "or", "press", "Ctrl-C", "or", "Ctrl-D", "to", "leave."}},
       {{"Needs", needed + ".", "Is", window_is + "."}}},
      window);
}

}  // namespace platform
