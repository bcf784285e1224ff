// The watcher: a small process that lptmenu forks before the first change
// the port can see (through ppdev before the claim, which writes the
// control register; by direct I/O once the permission is granted, before
// any write) and that outlives it. Deaths the program cannot see (SIGKILL, the
// OOM killer, a crash whose last gasp could not finish) would otherwise
// leave the board powered; the watcher then puts the port in the safe state
// and silences the speaker.
//
// It learns of the end from two descriptors it keeps of all the program's:
// the read end of a pipe whose write end only the program holds, on which a
// finished exit sequence, a crash's finished last gasp, or a refusal of the
// port writes one byte (platform/session/watcher_link.h),
// and a pidfd of the program, readable once the program has ended and its
// files, with its claim on the port, are gone. It closes every other
// descriptor (a reader of `lptmenu | cat` still sees end of file, the
// terminal is not kept open), leaves the program's session and process
// group (setsid: a signal to the job does not reach it) and opens nothing
// while the program lives.
//
// After a death it takes the port through the program's own backend: under
// ppdev a descriptor of its own on the same /dev/parportN, claimed without
// waiting (a claim that would have to wait means another program has the
// port, which it then leaves alone); by direct I/O the port permission
// (ioperm) it inherited with the fork, used only once it holds the port
// lock and the kernel shows no driver on the port.
#pragma once

#include <memory>
#include <string>

#include "platform/port_access.h"
#include "platform/real_port/port_backends.h"

namespace platform {

enum class ProgramEnd {
  Finished,  // the exit sequence ran to its end: nothing to do
  Died,      // the program is gone without finishing it
  Unknown,   // the wait itself failed: the watcher cannot tell, and does nothing
};

// Waits until the program has ended: Finished once a byte arrives on
// done_fd, Died once pid_fd is readable with no byte sent. End of file on
// done_fd alone is no answer yet: the program's descriptors close one by
// one as it dies, and the port may still be claimed.
ProgramEnd wait_for_program_end(int done_fd, int pid_fd);

// The port once the program is gone, or nullptr when someone else has it:
// taken again as the backend's row says (port_backends.h).
std::unique_ptr<PortAccess> take_watched_port(const WatchedPort& port, PpdevCalls& ppdev,
                                              PortIoCalls& port_io);

// What the watcher does after a death, standing in for the system in tests.
class WatcherActions {
 public:
  virtual ~WatcherActions() = default;
  // The port, or nullptr when another program or a driver has it now.
  virtual std::unique_ptr<PortAccess> take_port() = 0;
  // Returns after Take_Again_Step_Milliseconds.
  virtual void wait_to_try_again() = 0;
  virtual void silence_speaker() = 0;
};

// A port refused after a death is tried again this often, this many times
// (5 s in all): a copy of the dead program's descriptor still open
// elsewhere (a child that inherited it, a debugger that took it) keeps its
// claim or its lock until that copy is closed too.
inline constexpr int Take_Again_Step_Milliseconds = 100;
inline constexpr int Take_Again_Tries = 50;

// After a death: the port taken (tried again while refused, see above), the
// safe-state writes in order, each tried even when the one before failed,
// then the port given back and the speaker silenced.
// After a finished exit sequence: nothing at all.
void act_on_program_end(ProgramEnd end, WatcherActions& actions);

// Forks the watcher for port (its console, when empty, is the terminal on
// standard output, if any), before the port is taken. Returns the
// descriptor on which the program tells it that it has nothing to do
// (watcher_link.h), or -1 when no watcher could be started; the program
// goes on either way.
int start_port_watcher(const WatchedPort& port);

// The watcher has nothing to do (the port was refused after all): it
// leaves without touching anything, and the link is closed.
void watcher_finished(int done_fd);

}  // namespace platform
