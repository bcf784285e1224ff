#include "platform/speaker/pc_speaker.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>

namespace platform {
namespace {

class SilentSpeaker : public SessionSpeaker {
 public:
  void sound(int) override {}
  void silence() override {}
};

// Tones through the input event interface of the pcspkr driver; value 0
// stops the tone.
class InputEventSpeaker final : public SessionSpeaker {
 public:
  explicit InputEventSpeaker(int fd) : fd_(fd) {}
  ~InputEventSpeaker() override {
    silence();
    ::close(fd_);
  }
  InputEventSpeaker(const InputEventSpeaker&) = delete;
  InputEventSpeaker& operator=(const InputEventSpeaker&) = delete;

  void sound(int hertz) override { send(hertz); }
  void silence() override { send(0); }

 private:
  void send(int hertz) { send_event(fd_, hertz); }

  // One write(2): async-signal-safe, for a crash's last gasp too.
  static void send_event(int fd, int hertz) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hertz;
    // A lost tone is not worth stopping for; the port matters more.
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &event, sizeof event);
  }

  int fd_;
};

// KIOCSOUND takes the count of the 1193182 Hz timer that feeds the speaker.
class ConsoleToneSpeaker final : public SessionSpeaker {
 public:
  explicit ConsoleToneSpeaker(int fd) : fd_(fd) {}
  ~ConsoleToneSpeaker() override { silence(); }
  ConsoleToneSpeaker(const ConsoleToneSpeaker&) = delete;
  ConsoleToneSpeaker& operator=(const ConsoleToneSpeaker&) = delete;

  void sound(int hertz) override { set(hertz > 0 ? 1193182 / hertz : 0); }
  void silence() override { set(0); }

 private:
  // One ioctl: async-signal-safe.
  void set(int count) { ::ioctl(fd_, KIOCSOUND, count); }

  int fd_;
};

constexpr unsigned Bits_Per_Long = sizeof(unsigned long) * CHAR_BIT;

// Whether the device reports code among its codes of type (type 0: the
// event types it takes), from the bit array EVIOCGBIT fills for codes 0 to
// Max: longs, low bit first.
template <unsigned Max>
bool reports(int fd, unsigned type, unsigned code) {
  std::array<unsigned long, Max / Bits_Per_Long + 1> bits{};
  return ::ioctl(fd, EVIOCGBIT(type, sizeof bits), bits.data()) >= 0 &&
         ((bits[code / Bits_Per_Long] >> (code % Bits_Per_Long)) & 1UL) != 0;
}

// An input device that sounds tones: a character device whose driver takes
// sound events, the tone among them. Whatever else sits at the path (a
// regular file, a terminal, a link to another device) is never written.
bool sounds_tones(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && reports<EV_MAX>(fd, 0, EV_SND) &&
         reports<SND_MAX>(fd, EV_SND, SND_TONE);
}

}  // namespace

std::unique_ptr<SessionSpeaker> open_pc_speaker(const char* input_device, int terminal_fd) {
  const int fd = ::open(input_device, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    if (sounds_tones(fd)) {
      return std::make_unique<InputEventSpeaker>(fd);
    }
    ::close(fd);
  }
  // Silencing is a harmless probe: it succeeds only on a virtual console
  // the program may sound.
  if (::ioctl(terminal_fd, KIOCSOUND, 0) == 0) {
    return std::make_unique<ConsoleToneSpeaker>(terminal_fd);
  }
  return std::make_unique<SilentSpeaker>();
}

}  // namespace platform
