#include "platform/pc_speaker.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/crash_safe_state.h"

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
  explicit InputEventSpeaker(int fd) : fd_(fd) { last_gasp_speaker(send_silence, fd_); }
  ~InputEventSpeaker() override {
    silence();
    last_gasp_forget_speaker(fd_);
    ::close(fd_);
  }
  InputEventSpeaker(const InputEventSpeaker&) = delete;
  InputEventSpeaker& operator=(const InputEventSpeaker&) = delete;

  void tone(int hertz) override { send(hertz); }
  void silence() override { send(0); }

 private:
  void send(int hertz) { send_event(fd_, hertz); }

  // Async-signal-safe, for a crash's last gasp too.
  static void send_event(int fd, int hertz) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hertz;
    // A lost tone is not worth stopping for; the port matters more.
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &event, sizeof event);
  }
  static void send_silence(int fd) { send_event(fd, 0); }

  int fd_;
};

// KIOCSOUND takes the count of the 1193182 Hz timer that feeds the speaker.
class ConsoleToneSpeaker final : public Speaker {
 public:
  explicit ConsoleToneSpeaker(int fd) : fd_(fd) { last_gasp_speaker(set_silence, fd_); }
  ~ConsoleToneSpeaker() override {
    silence();
    last_gasp_forget_speaker(fd_);
  }
  ConsoleToneSpeaker(const ConsoleToneSpeaker&) = delete;
  ConsoleToneSpeaker& operator=(const ConsoleToneSpeaker&) = delete;

  void tone(int hertz) override { set(hertz > 0 ? 1193182 / hertz : 0); }
  void silence() override { set(0); }

 private:
  void set(int count) { ::ioctl(fd_, KIOCSOUND, count); }
  static void set_silence(int fd) { ::ioctl(fd, KIOCSOUND, 0); }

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
