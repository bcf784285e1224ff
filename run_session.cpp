#include "run_session.h"

#include <unistd.h>

#include <string>

#include "console/menu.h"
#include "console/screen.h"
#include "platform/pauses/sleep_clock.h"
#include "platform/process/exit_status.h"
#include "platform/process/program_name.h"
#include "platform/real_port/watcher_link.h"
#include "platform/session/crash_safe_state.h"
#include "platform/session/handled_signals.h"
#include "platform/session/session_state.h"
#include "platform/speaker/pc_speaker.h"
#include "platform/terminal/ansi_terminal.h"
#include "platform/terminal/end_request_aware_stream.h"
#include "platform/terminal/terminal_modes.h"
#include "port/registers.h"

int Run_Session(platform::PortAccess& port, const platform::WatcherLink& watcher,
                std::unique_ptr<platform::SessionSpeaker> speaker) {
  platform::open_terminal_signals();
  platform::AnsiTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  if (!speaker) {
    speaker = platform::open_pc_speaker(platform::Pcspkr_Device, STDOUT_FILENO);
  }
  // From here to the end of the session a crash's last gasp reaches them.
  const platform::CrashRegistration crash({&port, speaker.get(), platform::restore_terminal_modes,
                                           watcher.fd(), platform::tell_watcher_finished});
  platform::SleepClock clock;
  clock.wake_for_terminal([&terminal] { terminal.look_during_pause(); });
  // A message is on the screen before the register write it announces
  // (console/screen.cpp takes that step before the access).
  Port_Attach(port);
  Screen_Attach(terminal, *speaker, clock);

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
                port.write_failure(retry.address, retry.error) + "\n  " +
                platform::Switch_Off_By_Hand + "\n";
    }
    platform::write_standard_error(report);
    // Told only when the retry's writes were made; otherwise the watcher
    // tries them again once the program is gone.
    platform::set_watcher_replacement(nullptr);
    if (retry.made) {
      watcher.tell_finished();
    }
    return platform::Exit_Port_Failed;
  }
  speaker->silence();
  // "Finished" is what the board was last given, not where the menu
  // returned: an exit sequence that left anything but the safe state
  // leaves it to the watcher.
  platform::set_watcher_replacement(nullptr);  // a watcher that leaves now is not replaced
  if (Port_Left_Safe()) {
    watcher.tell_finished();
  }
  terminal.leave();
  return platform::exit_status_unless_asked_to_end(platform::Exit_Menu);
}
