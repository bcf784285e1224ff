// Descriptors 0, 1 and 2 must be taken before the program opens anything:
// a program started with one of them closed (`lptmenu >&-`, a careless
// service unit) would otherwise get the port device or another file there,
// and every screen write or selection read would go to it.
#pragma once

namespace platform {

// Opens /dev/null onto each of the three that is closed (a closed input
// then reads as end of input). When /dev/null cannot be opened the program
// says so on standard error, if it can, and exits with Exit_Setup_Failed.
void keep_standard_streams_taken();

}  // namespace platform
