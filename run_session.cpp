#include "run_session.h"

#include <unistd.h>

#include <cstdio>

#include "console/menu.h"
#include "console/screen.h"
#include "platform/cut_short_speaker.h"
#include "platform/pc_speaker.h"
#include "platform/sleep_clock.h"
#include "platform/stop_signals.h"
#include "platform/terminal/ansi_terminal.h"
#include "platform/terminal/terminal_signals.h"
#include "port/registers.h"

namespace {

// After a failed register access: one more attempt at the safe state
// (supply disabled, data lines low), each write on its own.
void Try_Safe_State(platform::PortAccess& port) {
  try {
    port.write(ControlPort, static_cast<std::uint8_t>(CP_Disable));
  } catch (const platform::PortFailure&) {
  }
  try {
    port.write(PortAddress, 0);
  } catch (const platform::PortFailure&) {
  }
}

// Every register access waits until the screen shows what the program
// wrote before it, so a message is up before the write it announces.
class ScreenFirstPort : public platform::PortAccess {
 public:
  ScreenFirstPort(platform::PortAccess& behind, platform::Terminal& terminal)
      : behind_(behind), terminal_(terminal) {}
  void write(std::uint16_t address, std::uint8_t value) override {
    terminal_.flush();
    behind_.write(address, value);
  }
  std::uint8_t read(std::uint16_t address) override {
    terminal_.flush();
    return behind_.read(address);
  }

 private:
  platform::PortAccess& behind_;
  platform::Terminal& terminal_;
};

}  // namespace

int Run_Session(platform::PortAccess& port) {
  platform::install_terminal_signals();
  platform::AnsiTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  const auto speaker = platform::open_pc_speaker(platform::Pcspkr_Device, STDOUT_FILENO);
  platform::SleepClock clock;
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
    Try_Safe_State(port);
    terminal.flush();
    std::fprintf(stderr, "\nlptmenu: %s\n", failure.what());
    return 1;
  }
  speaker->silence();
  terminal.leave();
  if (platform::stop_signal() != 0) {
    return 128 + platform::stop_signal();
  }
  return status;
}
