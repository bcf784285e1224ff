// The serial part on the lab board, as the bench simulates it. It holds one
// byte (0xA5 after every power-up) and speaks the board's frame protocol:
// - chip select falls: a frame begins;
// - a rising clock while chip select is low marks the frame as a read: once
//   chip select rises the part drives bit 7 of its byte on its output, and
//   the next bit after each further rising clock;
// - chip select rising with no clock edge in the frame makes it a write: the
//   part samples its data input on each of the next eight rising clocks,
//   most significant bit first, and then holds that byte.
// Unpowered, it loses its byte and its output floats high.
#pragma once

#include <cstdint>

namespace bench {

class BenchDevice {
 public:
  static constexpr std::uint8_t Power_Up_Byte = 0xA5;

  // Called after every change of the board's power or the device's lines.
  void update(bool powered, bool clock, bool chip_select, bool data_in);
  // The level of the device's output line (true = high).
  bool output() const;
  std::uint8_t held_byte() const { return byte_; }

 private:
  enum class Mode { Idle, Framing, Shifting_Out, Shifting_In };

  void on_chip_select_fall();
  void on_chip_select_rise();
  void on_clock_rise(bool data_in);

  bool powered_ = false;
  bool clock_ = false;
  bool chip_select_ = false;
  Mode mode_ = Mode::Idle;
  bool clocked_in_frame_ = false;
  int bit_ = 0;  // next bit to present or sample, 7 down to 0
  std::uint8_t byte_ = Power_Up_Byte;
  std::uint8_t incoming_ = 0;
};

}  // namespace bench
