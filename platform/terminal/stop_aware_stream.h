// Reads and writes on the operator's streams that a stop signal always gets
// past. Neither ever blocks in read(2) or write(2): input is read only when
// it is there, and waits for input or for output room happen in ppoll() with
// the stop signals open. A terminal gets an open file description of the
// program's own, made non-blocking, so the shell's stays as it was; a pipe
// or another file is polled before every read or write instead.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

class StopAwareInput {
 public:
  explicit StopAwareInput(int fd);
  ~StopAwareInput();
  StopAwareInput(const StopAwareInput&) = delete;
  StopAwareInput& operator=(const StopAwareInput&) = delete;

  // Waits for input and reads what is there, at most size bytes: the count,
  // or 0 at end of input, on a read error (a hung-up terminal gives EIO) or
  // once a stop signal has arrived. Pending stop signals are taken first,
  // before every read.
  std::size_t read(char* buffer, std::size_t size);

 private:
  long read_available(char* buffer, std::size_t size);

  int fd_;
  int own_fd_;  // the program's own non-blocking description, or -1
};

class StopAwareOutput {
 public:
  explicit StopAwareOutput(int fd);
  ~StopAwareOutput();
  StopAwareOutput(const StopAwareOutput&) = delete;
  StopAwareOutput& operator=(const StopAwareOutput&) = delete;

  // Writes all of bytes, waiting for room as long as it takes, except that
  // once a stop signal has arrived a write that would block is given up and
  // every later one dropped: the screen must not hold back the safe state.
  // A failed write (closed pipe, hung-up terminal, file-size limit) is
  // dropped too.
  void write(std::string_view bytes);

 private:
  long write_now(std::string_view bytes);

  int fd_;
  int own_fd_;  // the program's own non-blocking description, or -1
  bool given_up_ = false;
};

}  // namespace platform
