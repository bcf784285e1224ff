// A crash (the signals platform/session/handled_signals.h lists as crashes) leaves
// no normal way out that could bring the board to its safe state. Its last
// gasp makes the safe state (make_safe_state(), through the port's raw
// write), silences the speaker, puts back the terminal modes the program
// found and tells the watcher the work is done (only when both writes were
// made); the crash handler (handled_signals.cpp) then lets the program die
// of the same signal. This module knows nothing of signals.
//
// What the last gasp reaches is one registry, set for the length of a
// session by one CrashRegistration (run_session.cpp) and cleared when it
// ends. Everything it calls runs inside the signal handler and must be
// async-signal-safe (an ioctl, outb, write, tcsetattr). A death before the
// session has registered anything is the watcher's to answer.
#pragma once

namespace platform {

class PortAccess;
class Speaker;

struct CrashRegistry {
  PortAccess* port = nullptr;    // its raw_write() makes the safe state
  Speaker* speaker = nullptr;    // its silence() stops the tone
  void (*terminal)() = nullptr;  // puts the found terminal modes back
  int watcher_link = -1;         // the watcher's link (real_port/watcher_link.h)
  // Tells the watcher on its link that it has nothing to do; async-signal-
  // safe (tell_watcher_finished(), real_port/watcher_link.h). The session
  // knows nothing of the watcher's protocol: whoever started it says how.
  void (*tell_watcher_finished)(int link) = nullptr;
};

// Sets the registry on construction, clears it on destruction.
class CrashRegistration {
 public:
  explicit CrashRegistration(const CrashRegistry& registry);
  ~CrashRegistration();
  CrashRegistration(const CrashRegistration&) = delete;
  CrashRegistration& operator=(const CrashRegistration&) = delete;
};

// From inside the crash handler, once only: what is registered now, if
// anything, made safe.
void last_gasp();

}  // namespace platform
