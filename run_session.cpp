#include "run_session.h"

#include <unistd.h>

#include <string>

#include "console/menu.h"
#include "console/screen.h"
#include "platform/cut_short_speaker.h"
#include "platform/exit_status.h"
#include "platform/handled_signals.h"
#include "platform/pc_speaker.h"
#include "platform/sleep_clock.h"
#include "platform/terminal/ansi_terminal.h"
#include "platform/terminal/stop_aware_stream.h"
#include "port/registers.h"

namespace {

// Every register access waits until the screen shows what the program
// wrote before it, so a message is up before the write it announces. Most
// accesses find nothing to show (a transfer's 26 follow each other), and
// that costs them a look at the terminal, no call.
class ScreenFirstPort final : public platform::PortAccess {
 public:
  ScreenFirstPort(platform::PortAccess& behind, platform::AnsiTerminal& terminal)
      : behind_(behind), terminal_(terminal) {}
  void write(std::uint16_t address, std::uint8_t value) override {
    show_screen();
    behind_.write(address, value);
  }
  std::uint8_t read(std::uint16_t address) override {
    show_screen();
    return behind_.read(address);
  }

 private:
  void show_screen() {
    if (terminal_.flush_pending()) {
      terminal_.flush();
    }
  }

  platform::PortAccess& behind_;
  platform::AnsiTerminal& terminal_;
};

}  // namespace

int Run_Session(platform::PortAccess& port, const std::function<void()>& exit_sequence_done) {
  platform::open_terminal_signals();
  platform::AnsiTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  const auto speaker = platform::open_pc_speaker(platform::Pcspkr_Device, STDOUT_FILENO);
  platform::SleepClock clock;
  clock.wake_for_terminal([&terminal] { terminal.look_during_pause(); });
  platform::CutShortSpeaker tones(*speaker, clock);
  ScreenFirstPort screen_first(port, terminal);
  Port_Attach(screen_first);
  Screen_Attach(terminal, tones, clock);

  int status = 0;
  try {
    status = Menu_Main();
  } catch (const platform::PortFailure& failure) {
    // The safe state first: standard error may be a terminal that holds
    // its output.
    speaker->silence();
    const std::string retry_failed = platform::write_safe_state(port);
    terminal.flush();
    std::string report = "\nlptmenu: " + std::string(failure.what()) + "\n";
    if (!retry_failed.empty()) {
      report += "  the safe state could not be made either:\n  " + retry_failed +
                "\n  The board may still be powered: switch it off by hand.\n";
    }
    platform::write_standard_error(report);
    return platform::Exit_Port_Failed;
  }
  speaker->silence();
  if (exit_sequence_done) {
    exit_sequence_done();
  }
  terminal.leave();
  if (platform::stop_signal() != 0) {
    return platform::exit_status_for_signal(platform::stop_signal());
  }
  return status;
}
