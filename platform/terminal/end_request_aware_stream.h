// Reads and writes on the program's standard streams that an end request
// always gets past. Neither ever blocks in read(2) or write(2): a terminal or
// a pipe gets an open file description of the program's own, made
// non-blocking, so the shell's stays as it was; a regular file never blocks;
// anything else is polled before every read or write. Waits for input or for
// output room watch the signal wake-up too (handled_signals.h), so an end
// request ends them however it falls.
#pragma once

#include <time.h>

#include <cstddef>
#include <string_view>

namespace platform {

class EndRequestAwareInput {
 public:
  explicit EndRequestAwareInput(int fd);
  ~EndRequestAwareInput();
  EndRequestAwareInput(const EndRequestAwareInput&) = delete;
  EndRequestAwareInput& operator=(const EndRequestAwareInput&) = delete;

  // What is there now, at most size bytes, without waiting: the count, 0 at
  // end of input or on a read error (a hung-up terminal gives EIO), or -1
  // when nothing is there yet.
  long read_now(char* buffer, std::size_t size);
  // Waits until input may be there or a handled signal arrives. Look at the
  // signal flags before calling it.
  void wait();

 private:
  int fd_;
  int own_fd_;  // the program's own non-blocking description, or -1
  bool regular_file_;
};

class EndRequestAwareOutput {
 public:
  explicit EndRequestAwareOutput(int fd);
  ~EndRequestAwareOutput();
  EndRequestAwareOutput(const EndRequestAwareOutput&) = delete;
  EndRequestAwareOutput& operator=(const EndRequestAwareOutput&) = delete;

  // Writes all of bytes, waiting for room as long as it takes, except that
  // once an end request has arrived a write that would block is given up and
  // every later one dropped: the screen must not hold back the safe state.
  // Once the session is ending, output to a terminal whose foreground is
  // another process group (the program was stopped and is ended from the
  // shell, or runs in the background) is dropped too, whatever tostop says.
  // A failed write (closed pipe, hung-up terminal, file-size limit) is
  // dropped too. With a deadline (CLOCK_MONOTONIC) the wait for room ends
  // there, whatever is left unwritten. Returns how many bytes of bytes are
  // done with (written or dropped): fewer only when the deadline came.
  std::size_t write(std::string_view bytes, const timespec* deadline = nullptr);

 private:
  long write_now(std::string_view bytes);
  bool kept_from_terminal() const;

  int fd_;
  int own_fd_;  // the program's own non-blocking description, or -1
  bool regular_file_;
  bool terminal_;
  bool given_up_ = false;
};

// A message on standard error, written as the screen is (EndRequestAwareOutput):
// an end request ends a wait for room in it.
void write_standard_error(std::string_view text);

}  // namespace platform
