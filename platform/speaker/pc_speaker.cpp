#include "platform/speaker/pc_speaker.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

class SilentSpeaker : public Speaker {
 public:
  void tone(int) override {}
  void silence() override {}
};

// Tones through the input event interface of the pcspkr driver; value 0
// stops the tone.
class InputEventSpeaker final : public Speaker {
 public:
  explicit InputEventSpeaker(int fd) : fd_(fd) {}
  ~InputEventSpeaker() override {
    silence();
    ::close(fd_);
  }
  InputEventSpeaker(const InputEventSpeaker&) = delete;
  InputEventSpeaker& operator=(const InputEventSpeaker&) = delete;

  void tone(int hertz) override { send(hertz); }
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
class ConsoleToneSpeaker final : public Speaker {
 public:
  explicit ConsoleToneSpeaker(int fd) : fd_(fd) {}
  ~ConsoleToneSpeaker() override { silence(); }
  ConsoleToneSpeaker(const ConsoleToneSpeaker&) = delete;
  ConsoleToneSpeaker& operator=(const ConsoleToneSpeaker&) = delete;

  void tone(int hertz) override { set(hertz > 0 ? 1193182 / hertz : 0); }
  void silence() override { set(0); }

 private:
  // One ioctl: async-signal-safe.
  void set(int count) { ::ioctl(fd_, KIOCSOUND, count); }

  int fd_;
};

}  // namespace

std::unique_ptr<Speaker> open_pc_speaker(const char* input_device, int terminal_fd) {
  const int fd = ::open(input_device, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    return std::make_unique<InputEventSpeaker>(fd);
  }
  // Silencing is a harmless probe: it succeeds only on a virtual console
  // the program may sound.
  if (::ioctl(terminal_fd, KIOCSOUND, 0) == 0) {
    return std::make_unique<ConsoleToneSpeaker>(terminal_fd);
  }
  return std::make_unique<SilentSpeaker>();
}

}  // namespace platform
