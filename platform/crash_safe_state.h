// A crash (the signals platform/handled_signals.h lists as crashes) leaves
// no normal way out that could bring the board to its safe state. The
// last-gasp handler makes the safe-state writes (Safe_State_Writes in
// platform/port_registers.h), silences the speaker, and lets the program die
// of the same signal.
//
// The backends that hold the port and the speaker register how to reach
// them for as long as they hold them (the ports from their constructors to
// their destructors); what they register runs inside the signal handler and
// must use async-signal-safe calls only (an ioctl, outb, write). The
// handlers are installed with the first registration.
#pragma once

#include <cstdint>

namespace platform {

// Writes value to the register at address (one of platform/port_registers.h)
// through handle (a descriptor, or whatever the backend needs).
using LastGaspPortWrite = void (*)(int handle, std::uint16_t address, std::uint8_t value);
// Stops the speaker's tone through handle.
using LastGaspSilence = void (*)(int handle);
// Tells whoever waits on the program (the port watcher) through handle that
// the last gasp has done its work.
using LastGaspDone = void (*)(int handle);

void last_gasp_port(LastGaspPortWrite write, int handle);
// Forgets the port when it was registered with this handle.
void last_gasp_forget_port(int handle);

void last_gasp_speaker(LastGaspSilence silence, int handle);
// Forgets the speaker when it was registered with this handle.
void last_gasp_forget_speaker(int handle);

// Called last, once the writes and the silence are done.
void last_gasp_done(LastGaspDone done, int handle);
// Forgets it when it was registered with this handle.
void last_gasp_forget_done(int handle);

}  // namespace platform
