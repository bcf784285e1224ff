// The line the operator is typing at the prompt, edited by the program
// itself: the terminal runs without its own line editing and echo, so that
// every character on the screen is one the program drew and knows. It
// honours the editing characters the terminal was set up with (stty's
// erase, kill, werase, eof, eol, eol2, lnext, rprnt), and erases by what the
// screen shows: a character with the marks drawn on it, a joined emoji
// sequence, a control character shown as ^X, a tab's blanks, each at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The terminal's editing characters; -1 where one is switched off.
struct EditingKeys {
  int erase = 0x7f;         // Backspace (^?)
  int kill = 0x15;          // Ctrl-U
  int word_erase = 0x17;    // Ctrl-W
  int end_of_file = 0x04;   // Ctrl-D
  int line_end = -1;        // eol
  int line_end_2 = -1;      // eol2
  int literal_next = 0x16;  // Ctrl-V
  int reprint = 0x12;       // Ctrl-R
};

class LineEditor {
 public:
  // The most a line holds, in bytes. What is typed past it (before the
  // line's end) is dropped: none of it runs.
  static constexpr std::size_t Limit = 4096;

  enum class Step {
    Editing,       // the line goes on
    Ended,         // a line end (Enter, eol, eol2), or eof within a line: line() is complete
    End_Of_Input,  // eof at the start of a line
  };

  void set_keys(const EditingKeys& keys) { keys_ = keys; }
  // One byte as the terminal delivers it. After Ended or End_Of_Input the
  // next byte starts a new line.
  Step take(unsigned char byte);
  // The line typed so far, or the one just ended, without its line end.
  const std::string& line() const { return line_; }
  // Forgets the line (and a literal next under way).
  void clear();
  // Whether reprint was typed since the last call.
  bool take_reprint();

  // The line as the screen shows it when it starts at start_column: control
  // characters as ^X, a tab as blanks to the next tab stop (every eighth
  // column), bytes that form no character (and C1 controls) as U+FFFD.
  // Only whole characters up to last_column: the rest of the line is kept
  // but not drawn.
  std::string shown(int start_column, int last_column) const;

 private:
  void erase_last_character();
  void erase_last_word();
  void add(unsigned char byte);

  EditingKeys keys_;
  std::string line_;
  bool ended_ = false;
  bool literal_ = false;  // the next byte goes into the line as it is
  bool full_ = false;     // a character did not fit: the rest of the line is dropped
  bool reprint_ = false;
};

// Where each character the screen shows starts in line: a character and
// the marks, selectors and joined characters drawn with it are one; a byte
// that forms no character is one on its own.
std::size_t last_shown_character(std::string_view line);

}  // namespace platform
