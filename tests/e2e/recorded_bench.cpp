// lptmenu-sim-recorded: the bench program with every register access
// appended to the file named on its command line, so an end-to-end test can
// see from outside what the port went through. Test-only, never installed.
//
// Each access is one line, written with a single write(2) as it happens, so
// the file is complete however the program ends:
//   "W 378 FF" (a write of 0xFF to the data register),
//   "R 379 7F" (a read of the status register that answered 0x7F).
//
// A second argument N makes the N-th access fail, as a port that goes away
// mid-run would: it throws platform::PortFailure and is not recorded. "N+"
// makes it and every access after it fail, as a port that stays gone.
//
// The record stands in for the port in a crash too: the last-gasp handler's
// safe-state writes are recorded as "W" lines like any other. The tones are
// recorded too, as "S" lines: "S 2BC 00" a tone of 700 Hz, "S 000 00" silence.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_port.h"
#include "platform/port_access.h"
#include "platform/process/standard_streams.h"
#include "platform/session/handled_signals.h"
#include "platform/speaker/session_speaker.h"
#include "run_session.h"

namespace {

// Appends one record line with a single write(2): the kind, the address in
// at least three hex digits, the value in two. Formatted by hand, without
// the C library, so the crash handler can record its writes with it too.
void Record(int record_fd, char kind, std::uint16_t address, std::uint8_t value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  char line[10];
  std::size_t length = 0;
  line[length++] = kind;
  line[length++] = ' ';
  if (address > 0xFFF) {
    line[length++] = Digits[(address >> 12) & 0xF];
  }
  line[length++] = Digits[(address >> 8) & 0xF];
  line[length++] = Digits[(address >> 4) & 0xF];
  line[length++] = Digits[address & 0xF];
  line[length++] = ' ';
  line[length++] = Digits[(value >> 4) & 0xF];
  line[length++] = Digits[value & 0xF];
  line[length++] = '\n';
  [[maybe_unused]] const ssize_t ignored = ::write(record_fd, line, length);
}

class RecordedPort : public platform::PortAccess {
 public:
  RecordedPort(platform::PortAccess& behind, int record_fd, long failing_access, bool keeps_failing)
      : behind_(behind),
        fd_(record_fd),
        failing_access_(failing_access),
        keeps_failing_(keeps_failing) {}

  // Async-signal-safe, as a crash's last gasp needs: counts, records.
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override {
    if (fails(address)) {
      return -EIO;
    }
    const int result = behind_.raw_write(address, value);
    Record(fd_, 'W', address, value);
    return result;
  }

  std::string write_failure(std::uint16_t address, int /*error*/) const override {
    return failure_text(address);
  }

  std::uint8_t read(std::uint16_t address) override {
    if (fails(address)) {
      throw platform::PortFailure(failure_text(address));
    }
    const std::uint8_t value = behind_.read(address);
    Record(fd_, 'R', address, value);
    return value;
  }

 private:
  bool fails(std::uint16_t address) noexcept {
    ++accesses_;
    const bool failing = accesses_ == failing_access_ ||
                         (keeps_failing_ && failing_access_ > 0 && accesses_ > failing_access_);
    if (failing) {
      failed_access_[address % 4] = accesses_;
    }
    return failing;
  }

  std::string failure_text(std::uint16_t address) const {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%03X", static_cast<unsigned>(address));
    return "access " + std::to_string(failed_access_[address % 4]) + " at " + hex +
           " failed on the test bench";
  }

  platform::PortAccess& behind_;
  int fd_;
  long failing_access_;
  bool keeps_failing_;
  long accesses_ = 0;
  // The latest failed access at each register, for its message.
  long failed_access_[4] = {};
};

// The tones as records too, "S 2BC 00" for 700 Hz, "S 000 00" for silence,
// in their place among the accesses.
class RecordedSpeaker : public platform::SessionSpeaker {
 public:
  explicit RecordedSpeaker(int record_fd) : fd_(record_fd) {}
  void sound(int hertz) override { Record(fd_, 'S', static_cast<std::uint16_t>(hertz), 0); }
  void silence() override { Record(fd_, 'S', 0, 0); }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::keep_standard_streams_taken();
  platform::install_signal_handling();
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s RECORD-FILE [FAILING-ACCESS[+]]\n",
                 argc > 0 ? argv[0] : "lptmenu-sim-recorded");
    return 2;
  }
  const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  bench::BenchPort bench;
  char* failing_end = nullptr;
  const long failing = argc == 3 ? std::strtol(argv[2], &failing_end, 10) : 0;
  RecordedPort recorded(bench, fd, failing, argc == 3 && *failing_end == '+');
  const int status = Run_Session(recorded, {}, std::make_unique<RecordedSpeaker>(fd));
  ::close(fd);
  return status;
}
