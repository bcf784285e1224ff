// The PC speaker on Linux, in order of preference: the pcspkr input device
// (EV_SND/SND_TONE), the console tone ioctl when the program's terminal is a
// Linux virtual console, or silence when neither can be had.
#pragma once

#include <memory>

#include "platform/speaker/session_speaker.h"

namespace platform {

// The pcspkr driver's input device; udev names it by its platform path.
inline constexpr const char* Pcspkr_Device = "/dev/input/by-path/platform-pcspkr-event-spkr";

// Opens the best speaker available; terminal_fd is where the console tone
// ioctl is tried.
std::unique_ptr<SessionSpeaker> open_pc_speaker(const char* input_device, int terminal_fd);

}  // namespace platform
