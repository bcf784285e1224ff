#include "platform/terminal/ansi_terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  std::string drain() {
    close_write();
    std::string all;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) all.append(buffer, size_t(got));
    return all;
  }
  int fds[2] = {-1, -1};
};

// Redirected to a file or pipe, the session stays readable: the text
// arrives unchanged and no control sequence is mixed into it.
TEST(AnsiTerminal, OutputThatIsNotATerminalGetsPlainText) {
  Pipe input;
  Pipe output;
  {
    // The terminal holds a description of the pipe of its own until it ends.
    platform::AnsiTerminal terminal(input.fds[0], output.fds[1]);
    terminal.clear_screen();
    terminal.write_text("---> Enter a menu number <---");
    terminal.move_cursor(28, 13);
    terminal.clear_to_end_of_row();
    terminal.write_text(" \nok\n");
    terminal.flush();
  }
  EXPECT_EQ(output.drain(), "---> Enter a menu number <--- \nok\n");
}

TEST(AnsiTerminal, ReadsEveryQueuedByteThenReportsTheEnd) {
  Pipe input;
  Pipe output;
  const std::string typed = "17\n\xff";
  ASSERT_EQ(::write(input.fds[1], typed.data(), typed.size()), ssize_t(typed.size()));
  input.close_write();
  platform::AnsiTerminal terminal(input.fds[0], output.fds[1]);
  for (char c : typed) EXPECT_EQ(terminal.read_byte(), static_cast<unsigned char>(c));
  EXPECT_EQ(terminal.read_byte(), -1);
  EXPECT_EQ(terminal.read_byte(), -1);
}

TEST(AnsiTerminal, ABrokenOutputOrInputNeverStopsTheProgram) {
  ::signal(SIGPIPE, SIG_IGN);  // as the programs set it up
  Pipe output;
  output.close_read();
  platform::AnsiTerminal terminal(999, output.fds[1]);  // no such descriptor
  terminal.write_text("nobody reads this\n");
  terminal.move_cursor(1, 1);
  EXPECT_EQ(terminal.read_byte(), -1);  // no input at all counts as ended
}

}  // namespace
