// send-out-recorded BYTE: the line driver's write frame for any byte, for the
// timing diagrams. The write command always sends 0, whose frame looks the
// same whichever order the bits go out in; a byte with both levels in an
// asymmetric pattern shows the order. Test-only, never installed.
//
// With the port powered (PortData 0xFF, as after selection "1"), it sends
// BYTE through Send_Out on the bench and prints each register access on
// standard output as lptmenu-sim-recorded records it: "W 378 FD".
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_port.h"
#include "platform/port_access.h"
#include "port/registers.h"
#include "port/serial_lines.h"

namespace {

class PrintedPort : public platform::PortAccess {
 public:
  explicit PrintedPort(platform::PortAccess& behind) : behind_(behind) {}

  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override {
    const int result = behind_.raw_write(address, value);
    std::printf("W %03X %02X\n", static_cast<unsigned>(address), static_cast<unsigned>(value));
    return result;
  }

  std::uint8_t read(std::uint16_t address) override {
    const std::uint8_t value = behind_.read(address);
    std::printf("R %03X %02X\n", static_cast<unsigned>(address), static_cast<unsigned>(value));
    return value;
  }

 private:
  platform::PortAccess& behind_;
};

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long byte = argc == 2 ? std::strtol(argv[1], &end, 0) : -1;
  if (argc != 2 || *end != '\0' || byte < 0 || byte > 0xFF) {
    std::fprintf(stderr, "usage: %s BYTE (0 to 255, decimal or 0x hexadecimal)\n",
                 argc > 0 ? argv[0] : "send-out-recorded");
    return 2;
  }
  // Port power on before the frame, unprinted: only the frame is the output.
  bench::BenchPort bench;
  PortData = 0xFF;
  bench.raw_write(PortAddress, static_cast<std::uint8_t>(PortData));
  PrintedPort printed(bench);
  Port_Attach(printed);
  Send_Out(static_cast<std::int16_t>(byte));
  return std::fflush(stdout) == 0 ? 0 : 1;
}
