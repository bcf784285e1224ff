// What both programs do once they hold a port: attach the operator's
// terminal, the speaker and the clock, run the menu, and turn the way it
// ended into the exit status.
#pragma once

#include <functional>

#include "platform/port_access.h"

// The exit status (platform/exit_status.h): the menu's own, the one for a
// stop signal, or the one for a failed register access.
// exit_sequence_done, when given, is called once the exit sequence has
// finished (its writes and its tones), and only then.
int Run_Session(platform::PortAccess& port, const std::function<void()>& exit_sequence_done = {});
