// What both programs do first, before anything else is opened: their name
// for the messages, descriptors 0 to 2 taken, the command line answered,
// and every signal's disposition set.
#pragma once

#include <optional>

#include "platform/process/command_line.h"

// Nothing when the session is to start; otherwise the exit status, the
// command line answered (help, the version, a usage error) with nothing
// looked for or touched. Ends the program itself when it cannot set itself
// up (Exit_Setup_Failed).
std::optional<int> Start_Program(int argc, char** argv, const platform::ProgramIdentity& program);
