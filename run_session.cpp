#include "run_session.h"

#include <unistd.h>

#include <string>

#include "console/menu.h"
#include "console/screen.h"
#include "platform/pauses/sleep_clock.h"
#include "platform/process/exit_status.h"
#include "platform/process/program_name.h"
#include "platform/session/crash_safe_state.h"
#include "platform/session/handled_signals.h"
#include "platform/session/session_state.h"
#include "platform/session/watcher_link.h"
#include "platform/speaker/cut_short_speaker.h"
#include "platform/speaker/pc_speaker.h"
#include "platform/terminal/ansi_terminal.h"
#include "platform/terminal/stop_aware_stream.h"
#include "platform/terminal/terminal_modes.h"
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
  int raw_write(std::uint16_t address, std::uint8_t value) noexcept override {
    show_screen();
    return behind_.raw_write(address, value);
  }
  std::string write_failure(std::uint16_t address, int error) const override {
    return behind_.write_failure(address, error);
  }
  std::uint8_t read(std::uint16_t address) override {
    show_screen();
    return behind_.read(address);
  }

 private:
  void show_screen() noexcept {
    if (terminal_.flush_pending()) {
      terminal_.flush();
    }
  }

  platform::PortAccess& behind_;
  platform::AnsiTerminal& terminal_;
};

}  // namespace

int Run_Session(platform::PortAccess& port, int watcher_done_fd,
                std::unique_ptr<platform::Speaker> speaker) {
  platform::open_terminal_signals();
  platform::AnsiTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  if (!speaker) {
    speaker = platform::open_pc_speaker(platform::Pcspkr_Device, STDOUT_FILENO);
  }
  // From here to the end of the session a crash's last gasp reaches them.
  const platform::CrashRegistration crash(
      {&port, speaker.get(), platform::restore_terminal_modes, watcher_done_fd});
  platform::SleepClock clock;
  clock.wake_for_terminal([&terminal] { terminal.look_during_pause(); });
  platform::CutShortSpeaker tones(*speaker, clock);
  ScreenFirstPort screen_first(port, terminal);
  Port_Attach(screen_first);
  Screen_Attach(terminal, tones, clock);

  try {
    Menu_Main();
  } catch (const platform::PortFailure& failure) {
    // The safe state first, the speaker silent: standard error may be a
    // terminal that holds its output.
    speaker->silence();
    const platform::SafeStateResult retry = platform::make_safe_state(port);
    terminal.flush();
    std::string report = "\n" + platform::program_prefix() + failure.what() + "\n";
    if (!retry.made) {
      report += "  the safe state could not be made either:\n  " +
                port.write_failure(retry.address, retry.error) +
                "\n  The board may still be powered: switch it off by hand.\n";
    }
    platform::write_standard_error(report);
    // The watcher is not told: it makes the safe state again once the
    // program is gone.
    return platform::Exit_Port_Failed;
  }
  speaker->silence();
  platform::tell_watcher_finished(watcher_done_fd);
  terminal.leave();
  return platform::stop_request_status().value_or(platform::Exit_Menu);
}
