// What both programs do once they hold a port: attach the operator's
// terminal, the speaker and the clock, run the menu, and turn the way it
// ended into the exit status.
#pragma once

#include "platform/port_access.h"

// Exit status: the menu's own (0), 128 + the signal number when a stop
// signal ended the run, or 1 when a register access failed.
int Run_Session(platform::PortAccess& port);
