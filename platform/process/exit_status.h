// How lptmenu and lptmenu-sim end, as their exit status.
#pragma once

namespace platform {

// The session ran and ended through the menu's exit sequence ("9", or the
// end of input).
inline constexpr int Exit_Menu = 0;
// A register access failed mid-run (real port only).
inline constexpr int Exit_Port_Failed = 1;

// lptmenu could not have the port; nothing was written to any port.
inline constexpr int Exit_No_Port = 2;     // no port at the address, or no ppdev device for it
inline constexpr int Exit_Permission = 3;  // the ppdev device or direct I/O is not allowed
inline constexpr int Exit_Busy = 4;        // another program or driver holds the port
inline constexpr int Exit_Failed = 5;      // looking for the port or setting it up failed

// The program could not set itself up before looking for any port (its
// signal handling, its standard streams: sysexits.h's EX_OSERR); nothing
// was touched.
inline constexpr int Exit_Setup_Failed = 71;

// An argument the program does not take (sysexits.h's EX_USAGE); nothing
// was looked for or touched (platform/process/command_line.h).
inline constexpr int Exit_Usage = 64;
// The answer to --help or --version could not be written to standard
// output (sysexits.h's EX_IOERR): a full disk, /dev/full, a closed descriptor.
inline constexpr int Exit_Io_Error = 74;

// An end request ended the session (after its exit sequence), or the wait
// for the port.
constexpr int exit_status_for_signal(int signal_number) {
  return 128 + signal_number;
}

}  // namespace platform
