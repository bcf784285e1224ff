// The watcher: a small process that lptmenu forks before the first change
// the port can see (when exactly, each backend's row says: port_backends.h)
// and that outlives it. Deaths the program cannot see (SIGKILL, the
// OOM killer, a crash whose last gasp could not finish) would otherwise
// leave the board powered; the watcher then puts the port in the safe state
// and silences the speaker.
//
// It makes the safe state through what the program already holds: the
// program hands it the port's descriptor over their link
// (platform/real_port/watcher_link.h). Through ppdev the claim belongs to
// the open file, so the watcher's copy keeps the claim after the program's
// death. Its writes are refused by the kernel when the program never had
// the claim (a death while waiting for the port): it then lets the file go,
// which takes the request off the kernel's list, and since the kernel may
// have granted it first, leaving the supply enabled, it claims the port
// afresh and makes the safe state, unless another program holds the port
// by then (ppdev_port.h). That is the one claim of its own, and only for
// a port its program had asked for; it never asks a claim again on the
// program's file (a second claim on a file whose request is still queued
// damages the kernel's wait list, ppdev_port.cpp). By direct I/O the
// watcher shares the port permission (ioperm, inherited with the fork)
// and, with the lock file's descriptor, the lock.
//
// It learns of the end from the link, on which a session that left the
// registers in the safe state, a crash's finished last gasp or a refusal
// of the port writes "D", and from
// a pidfd of the program, readable once the program has ended. It closes
// every other descriptor (a reader of `lptmenu | cat` still sees end of
// file, the terminal is not kept open), leaves the program's session and
// process group (setsid: a signal to the job does not reach it), ignores
// every signal it can, is named lptmenu-watch, and writes nothing while the
// program lives.
#pragma once

#include <memory>

#include "platform/port_access.h"
#include "platform/real_port/port_backends.h"
#include "platform/real_port/watcher_link.h"

namespace platform {

enum class ProgramEnd {
  Finished,  // the exit sequence ran to its end: nothing to do
  Died,      // the program is gone without finishing it
  Unknown,   // the wait itself failed: the watcher cannot tell, and does nothing
};

struct WatchedEnd {
  ProgramEnd how = ProgramEnd::Unknown;
  int port_fd = -1;  // the last descriptor handed over, or -1
};

// Waits until the program has ended: Finished once "D" arrives on link,
// Died once pid_fd is readable with no "D" sent, taking each descriptor
// handed over meanwhile (closing the one it replaces).
WatchedEnd wait_for_program_end(int link, int pid_fd);

// The port through the descriptor the program handed over, as the
// backend's row makes it (port_backends.h).
std::unique_ptr<PortAccess> watched_port(const WatchedPort& port, int fd, PpdevCalls& ppdev,
                                         PortIoCalls& port_io);

// What the watcher does after a death, standing in for the system in tests.
class WatcherActions {
 public:
  virtual ~WatcherActions() = default;
  // The port through fd, which it then owns.
  virtual std::unique_ptr<PortAccess> port_from(int fd) = 0;
  // The port had afresh once the writes through fd were refused and fd let
  // go (port_backends.h), or nullptr.
  virtual std::unique_ptr<PortAccess> port_afresh() = 0;
  virtual void silence_speaker() = 0;
};

// After a death with the port's descriptor: the safe-state writes in
// order, each tried even when the one before failed, and the descriptor
// closed. When they were refused (through ppdev: the program never had the
// claim it asked for, which the kernel may have granted since), the same
// writes through the port had afresh, if it is to be had. Then the speaker
// silenced. Otherwise: nothing at all (a descriptor held is closed).
void act_on_program_end(const WatchedEnd& end, WatcherActions& actions);

// Every descriptor but the link and the pidfd closed, whichever is lower,
// then the standard streams opened on /dev/null, so that a stray write of
// the watcher's goes nowhere.
void close_all_descriptors_but(int link, int pid_fd);

// Forks the watcher for port (its console, when empty, is the terminal on
// standard output, if any), at the backend's first hand-over of the port's
// descriptor or earlier where its rule says (port_backends.h). Returns the
// link (watcher_link.h; the opening owns it as a WatcherLink), or -1 when
// no watcher could be started; the program goes on either way. The
// watcher is kept from then on: when it ends while
// the program lives (noticed through SIGCHLD, session_state.h's
// keep_watcher()), another is forked, its link put on the same descriptor
// number, and handed the descriptor given to keep_watching() last (the
// claim or the lock the program holds).
int start_port_watcher(const WatchedPort& port);
// The descriptor handed over on link, to hand a replacement watcher.
void keep_watching(int link, int fd);
// No watcher is started any more: the session is over ("finished" is told
// next, or the program is about to end).
void stop_replacing_watcher();

}  // namespace platform
