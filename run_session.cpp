#include "run_session.h"

#include <unistd.h>

#include <cstdio>

#include "console/menu.h"
#include "console/screen.h"
#include "platform/ansi_terminal.h"
#include "platform/pc_speaker.h"
#include "platform/sleep_clock.h"
#include "platform/stop_signals.h"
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

}  // namespace

int Run_Session(platform::PortAccess& port) {
  platform::AnsiTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  const auto speaker = platform::open_pc_speaker(platform::Pcspkr_Device, STDOUT_FILENO);
  platform::SleepClock clock;
  Port_Attach(port);
  Screen_Attach(terminal, *speaker, clock);

  int status = 0;
  try {
    status = Menu_Main();
  } catch (const platform::PortFailure& failure) {
    speaker->silence();
    std::fprintf(stderr, "\nlptmenu: %s\n", failure.what());
    Try_Safe_State(port);
    return 1;
  }
  speaker->silence();
  if (platform::stop_signal() != 0) {
    return 128 + platform::stop_signal();
  }
  return status;
}
