// lptmenu-sim-recorded: the bench program with every register access
// appended to the file named on its command line, so an end-to-end test can
// see from outside what the port went through. Test-only, never installed.
//
// Each access is one line, written with a single write(2) as it happens, so
// the file is complete however the program ends:
//   "W 378 FF" (a write of 0xFF to the data register),
//   "R 379 7F" (a read of the status register that answered 0x7F).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "platform/bench_port.h"
#include "platform/port_access.h"
#include "platform/stop_signals.h"
#include "run_session.h"

namespace {

class RecordedPort : public platform::PortAccess {
 public:
  RecordedPort(platform::PortAccess& behind, int record_fd) : behind_(behind), fd_(record_fd) {}

  void write(std::uint16_t address, std::uint8_t value) override {
    behind_.write(address, value);
    record('W', address, value);
  }

  std::uint8_t read(std::uint16_t address) override {
    const std::uint8_t value = behind_.read(address);
    record('R', address, value);
    return value;
  }

 private:
  void record(char kind, std::uint16_t address, std::uint8_t value) {
    char line[16];
    const int length = std::snprintf(line, sizeof line, "%c %03X %02X\n", kind,
                                     static_cast<unsigned>(address), static_cast<unsigned>(value));
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, line, static_cast<std::size_t>(length));
  }

  platform::PortAccess& behind_;
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::install_stop_signals();
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD-FILE\n", argc > 0 ? argv[0] : "lptmenu-sim-recorded");
    return 2;
  }
  const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  platform::BenchPort bench;
  RecordedPort recorded(bench, fd);
  const int status = Run_Session(recorded);
  ::close(fd);
  return status;
}
