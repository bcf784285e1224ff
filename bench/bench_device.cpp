#include "bench/bench_device.h"

namespace bench {

void BenchDevice::update(bool powered, bool clock, bool chip_select, bool data_in) {
  if (!powered) {
    powered_ = false;
    return;
  }
  if (!powered_) {
    // Power-up: the part starts idle with its default byte, taking the
    // lines' present levels as they are (no edge is seen at power-up).
    powered_ = true;
    byte_ = Power_Up_Byte;
    mode_ = Mode::Idle;
    clock_ = clock;
    chip_select_ = chip_select;
    return;
  }
  const bool clock_rose = clock && !clock_;
  const bool chip_select_fell = !chip_select && chip_select_;
  const bool chip_select_rose = chip_select && !chip_select_;
  clock_ = clock;
  chip_select_ = chip_select;

  if (chip_select_fell) {
    on_chip_select_fall();
  }
  if (clock_rose) {
    on_clock_rise(data_in);
  }
  if (chip_select_rose) {
    on_chip_select_rise();
  }
}

void BenchDevice::on_chip_select_fall() {
  mode_ = Mode::Framing;
  clocked_in_frame_ = false;
}

void BenchDevice::on_chip_select_rise() {
  if (mode_ != Mode::Framing) {
    return;
  }
  mode_ = clocked_in_frame_ ? Mode::Shifting_Out : Mode::Shifting_In;
  bit_ = 7;
  incoming_ = 0;
}

void BenchDevice::on_clock_rise(bool data_in) {
  switch (mode_) {
    case Mode::Framing:
      clocked_in_frame_ = true;
      break;
    case Mode::Shifting_Out:
      --bit_;
      if (bit_ < 0) {
        mode_ = Mode::Idle;
      }
      break;
    case Mode::Shifting_In:
      if (data_in) {
        incoming_ = static_cast<std::uint8_t>(incoming_ | (1U << bit_));
      }
      --bit_;
      if (bit_ < 0) {
        byte_ = incoming_;
        mode_ = Mode::Idle;
      }
      break;
    case Mode::Idle:
      break;
  }
}

bool BenchDevice::output() const {
  if (!powered_ || mode_ != Mode::Shifting_Out) {
    return true;  // not driving: the line floats high
  }
  return ((byte_ >> bit_) & 1U) != 0;
}

}  // namespace bench
