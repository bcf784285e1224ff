// What both programs do once they hold a port: attach the operator's
// terminal, the speaker and the clock, run the menu, and turn the way it
// ended into the exit status.
#pragma once

#include <memory>

#include "platform/port_access.h"
#include "platform/real_port/watcher_link.h"
#include "platform/speaker/session_speaker.h"

// The exit status (platform/process/exit_status.h): the menu's own, the one for a
// end request, or the one for a failed register access.
// watcher, when one runs, is told "finished" once the session is
// over and only when the last values written to the data and control
// registers are the safe state's (Port_Left_Safe()): after the exit
// sequence, after a failed access whose safe-state retry was made, or by a
// crash's last gasp whose writes were made.
// speaker, when given, sounds the tones instead of the PC speaker (the
// recorded bench records them).
int Run_Session(platform::PortAccess& port, const platform::WatcherLink& watcher = {},
                std::unique_ptr<platform::SessionSpeaker> speaker = nullptr);
