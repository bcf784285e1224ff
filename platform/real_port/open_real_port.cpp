#include "platform/real_port/open_real_port.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/port_registers.h"
#include "platform/real_port/kernel_file.h"
#include "platform/session_state.h"

namespace platform {
namespace {

// "0x378", and the port as the messages name it.
std::string port_address() {
  return hex_address(Data_Register);
}
std::string the_port() {
  return "the parallel port at " + port_address();
}

// The name of the group owning path, from the group file, or "" when it
// cannot be told. The group file is read directly: the groups that own
// device files are local system groups, and a statically linked lptmenu has
// no name service to ask.
std::string owning_group(const std::string& path, const std::string& group_file) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return "";
  }
  std::ifstream groups(group_file);
  std::string line;
  while (std::getline(groups, line)) {
    // name:password:gid:members
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    const auto third = line.find(':', second + 1);
    const std::string gid = line.substr(
        second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (!gid.empty() && gid == std::to_string(status.st_gid)) {
      return line.substr(0, first);
    }
  }
  return "";
}

// The level in brackets of the kernel's lockdown file ("none [integrity]
// confidentiality"), or "" when the file cannot be read.
std::string lockdown_level(const std::string& path) {
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto open = text.find('[');
  const auto close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    return "";
  }
  return text.substr(open + 1, close - open - 1);
}

// text cut between words into lines of at most Message_Width columns, the
// first starting at column (after what stands before it on the line), the
// others indented by four. Leading blanks are the text's own indent. A word
// longer than a line (a long path) keeps a line of its own.
std::string wrapped(const std::string& text, std::size_t column) {
  const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
  std::string result(text, 0, indent);
  column += indent;
  bool line_empty = true;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (!line_empty && column + 1 + word.size() > Message_Width) {
      result += "\n    ";
      column = 4;
      line_empty = true;
    }
    if (!line_empty) {
      result += ' ';
      ++column;
    }
    result += word;
    column += word.size();
    line_empty = false;
  }
  return result;
}

constexpr int Busy_Retry_Step_Milliseconds = 50;

// The port as the watcher takes it again: ppdev_device "" for direct I/O.
WatchedPort watched_port(const std::string& ppdev_device, const RealPortPlaces& places) {
  WatchedPort watched;
  watched.ppdev_device = ppdev_device;
  watched.lock = places.lock;
  watched.ioports = places.ioports;
  return watched;
}

constexpr const char* Without_Board = "to try the menu without the board, use lptmenu-sim.";

// A refusal as the operator reads it: what happened, the evidence (one
// line for each thing looked at), and what to do.
struct Refusal {
  int status;
  std::string headline;
  std::vector<std::string> evidence;
  std::string remedy;     // "" when only the simulator is left to suggest
  bool run_again = true;  // the remedy is followed by "and run lptmenu again"
};

RealPortOpening refuse(const Refusal& refusal) {
  std::string ending = refusal.remedy;
  if (!ending.empty()) {
    ending += refusal.run_again ? " and run lptmenu again; " : "; ";
  }
  ending += Without_Board;

  const std::size_t prefix = std::strlen(Message_Prefix);
  std::string message = wrapped(refusal.headline, prefix);
  for (const std::string& line : refusal.evidence) {
    message += "\n" + wrapped("  " + line, 0);
  }
  message += "\n" + wrapped("  " + ending, 0);

  RealPortOpening opening;
  opening.exit_status = refusal.status;
  opening.message = std::move(message);
  return opening;
}

// A command for the remedies: as it is for root, through sudo otherwise.
std::string as_admin(bool as_root, const std::string& command) {
  return as_root ? command : "sudo " + command;
}

std::string parport_modules(bool as_root) {
  return "the parport_pc and ppdev modules (" + as_admin(as_root, "modprobe -a parport_pc ppdev") +
         ")";
}

// Direct I/O is not allowed to this user: root, or the kernel's driver.
std::string privileged_remedy(bool as_root) {
  const std::string who = as_root ? "Run lptmenu as root with all its capabilities (not in a "
                                    "container that drops them)"
                                  : "Run lptmenu as root (sudo lptmenu)";
  return who + ", or load " + parport_modules(as_root) + " and use it through ppdev";
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}
constexpr const char* Raise_The_Limit = "Raise the limit on open files (ulimit -n)";

// Something on the way could not be read: no answer, so no port is touched.
RealPortOpening unknown(const std::string& line, int error) {
  return refuse({Exit_Failed,
                 "could not tell whether " + the_port() + " may be used.",
                 {line},
                 out_of_descriptors(error) ? Raise_The_Limit : "Mend what the line above names"});
}

RealPortOpening no_ppdev_device(const std::string& held_by, std::vector<std::string> evidence,
                                bool as_root) {
  return refuse({Exit_No_Port,
                 the_port() + " is " + held_by +
                     " of the kernel's parport driver, but there is no ppdev device for it, and "
                     "lptmenu never drives a port under the kernel's driver.",
                 std::move(evidence),
                 "Load the ppdev module (" + as_admin(as_root, "modprobe ppdev") + ")"});
}

RealPortOpening ppdev_refusal(const PpdevOpening& ppdev, const std::string& device,
                              const RealPortPlaces& places, bool as_root) {
  std::vector<std::string> evidence{"ppdev: " + ppdev.reason};
  switch (ppdev.refusal) {
    case PpdevRefusal::Permission: {
      const std::string group = owning_group(device, places.group_file);
      const std::string join =
          group.empty() ? "Join the group that owns " + device + " (ls -l " + device + " names it)"
                        : "Join the group that owns " + device + ", " + group + " (" +
                              as_admin(as_root, "usermod -aG " + group + " \"$(id -un)\"") + ")";
      return refuse({Exit_Permission, "permission refused for " + the_port() + ".",
                     std::move(evidence), join + " and log in again", false});
    }
    case PpdevRefusal::Busy:
      return refuse({Exit_Busy, the_port() + " is busy, held by another program.",
                     std::move(evidence), "Stop the program that holds " + device});
    default: {
      const bool descriptors = out_of_descriptors(ppdev.error);
      return refuse({Exit_Failed, the_port() + " could not be set up.", std::move(evidence),
                     descriptors ? Raise_The_Limit : "", descriptors});
    }
  }
}

// Neither the kernel nor the firmware knows a port at the address.
RealPortOpening no_port(const ParportLookup& parport, const PnpLookup& pnp, bool as_root) {
  // With ports listed, the driver has looked and found none at the address;
  // with none listed, parport_pc may not be loaded yet.
  const std::string advice =
      parport.listed > 0
          ? "This machine has no parallel port at " + port_address() +
                " (the lab board needs one there)"
          : "Load " + parport_modules(as_root) +
                " and run lptmenu again. If modprobe answers \"Module parport_pc not found\", "
                "this kernel has no parallel-port support; if the modules load and the port is "
                "still not found, this machine has no parallel port at " +
                port_address();
  return refuse({Exit_No_Port,
                 "no parallel port at " + port_address() + ".",
                 {"parport driver: " + parport.reason, "firmware: " + pnp.reason},
                 "No port was touched. " + advice,
                 false});
}

std::string ioperm_line(const DirectIoOpening& direct, const RealPortPlaces& places) {
  std::string line = "direct I/O: " + direct.reason;
  if (direct.error == EPERM) {
    const std::string level = lockdown_level(places.lockdown);
    if (!level.empty() && level != "none") {
      line += "; the kernel is locked down (" + level +
              "), as under Secure Boot, and allows no raw port I/O";
    } else {
      line += " (it needs the raw-I/O capability, CAP_SYS_RAWIO)";
    }
  }
  return line;
}

// The firmware declares the port and no driver holds it: direct I/O, once
// the lock is ours.
RealPortOpening open_declared_port(const PnpLookup& pnp, const IoportClaims& claims,
                                   const RealPortPlaces& places, bool as_root, PortIoCalls& port_io,
                                   WatcherStart& watcher) {
  const std::string declared = "firmware: " + pnp.device;
  if (claims.outcome == IoportClaims::Outcome::Hidden) {
    return refuse({Exit_Permission,
                   "permission refused for direct I/O on " + the_port() + ".",
                   {declared, "I/O port claims: " + claims.reason +
                                  ", so it cannot be told that no driver holds the port"},
                   privileged_remedy(as_root),
                   false});
  }

  PortLock lock(places.lock);
  if (lock.outcome() == PortLock::Outcome::Busy) {
    return refuse({Exit_Busy,
                   the_port() + " is busy, driven by another program.",
                   {declared, "direct I/O lock: " + lock.reason()},
                   "Stop the other lptmenu"});
  }
  if (lock.outcome() != PortLock::Outcome::Held) {
    const bool full = lock.error() == ENOSPC || lock.error() == EDQUOT;
    return refuse({Exit_Failed,
                   the_port() + " could not be set up.",
                   {declared, "direct I/O lock: " + lock.reason()},
                   full ? "Free space or inodes on the file system that holds " + places.lock.dir +
                              " (df -i " + places.lock.dir + " shows it)"
                        : "Remove what the line above names (lptmenu makes its lock folder and "
                          "file itself, root's and closed to others)"});
  }

  DirectIoOpening direct = open_direct_io_port(port_io, std::move(lock));
  if (direct.port) {
    RealPortOpening opening;
    opening.port = std::move(direct.port);
    opening.watcher_done_fd = watcher.start(watched_port("", places));
    return opening;
  }
  switch (direct.error) {
    case ENOSYS:  // no port instructions on this processor
      return refuse({Exit_No_Port,
                     the_port() + " has no driver here.",
                     {declared, "direct I/O: not available on this architecture (x86 only)"},
                     "Load " + parport_modules(as_root)});
    case EPERM:
      return refuse({Exit_Permission,
                     "permission refused for direct I/O on " + the_port() + ".",
                     {declared, ioperm_line(direct, places)},
                     privileged_remedy(as_root),
                     false});
    default:
      return refuse({Exit_Failed,
                     the_port() + " could not be set up.",
                     {declared, ioperm_line(direct, places)},
                     "",
                     false});
  }
}

}  // namespace

RealPortOpening open_real_port(const RealPortPlaces& places, bool as_root, PpdevCalls& ppdev,
                               PortIoCalls& port_io, WatcherStart& watcher) {
  const ParportLookup parport = find_parport(places.parport_proc, places.dev, Data_Register);
  if (parport.outcome == ParportLookup::Outcome::Unknown) {
    return unknown("parport driver: " + parport.reason, parport.error);
  }
  if (parport.found()) {
    // A direct-I/O lptmenu may drive the port under the kernel's driver
    // (loaded after it started): its lock says so.
    const LockHolder holder = find_lock_holder(places.lock);
    if (holder.outcome == LockHolder::Outcome::Unknown) {
      return unknown("direct I/O lock: " + holder.reason, holder.error);
    }
    if (holder.outcome == LockHolder::Outcome::Held) {
      return refuse({Exit_Busy,
                     the_port() + " is busy, driven by another program by direct I/O.",
                     {"parport driver: " + parport.name + " at " + port_address(),
                      "direct I/O lock: " + holder.reason},
                     "Stop the other lptmenu"});
    }
    const int link = watcher.start(watched_port(parport.device, places));
    PpdevOpening opened = open_ppdev_port(parport.device, ppdev);
    for (int waited = 0; opened.refusal == PpdevRefusal::Busy && stop_signal() == 0 &&
                         waited < places.busy_retry_milliseconds;
         waited += Busy_Retry_Step_Milliseconds) {
      const timespec step{0, Busy_Retry_Step_Milliseconds * 1'000'000L};
      ::nanosleep(&step, nullptr);
      opened = open_ppdev_port(parport.device, ppdev);
    }
    if (opened.port) {
      RealPortOpening opening;
      opening.port = std::move(opened.port);
      opening.watcher_done_fd = link;
      opening.ppdev_device = parport.device;
      return opening;
    }
    watcher.finished(link);
    if (opened.refusal == PpdevRefusal::Missing) {
      return no_ppdev_device(parport.name, {"ppdev: " + opened.reason}, as_root);
    }
    // The port is there but refused: direct I/O would only fight over it.
    return ppdev_refusal(opened, parport.device, places, as_root);
  }

  const IoportClaims claims = find_ioport_claims(places.ioports, Data_Register, Last_Register);
  switch (claims.outcome) {
    case IoportClaims::Outcome::Unknown:
      return unknown("I/O port claims: " + claims.reason, claims.error);
    case IoportClaims::Outcome::Parport:
      return no_ppdev_device(claims.holder_name,
                             {"I/O port claims: " + places.ioports + " shows " + claims.holder,
                              "parport driver: " + parport.reason},
                             as_root);
    case IoportClaims::Outcome::Other:
      return refuse({Exit_Busy,
                     "the parallel port's registers at " + port_address() +
                         " are held by a kernel driver, and lptmenu never drives a port under "
                         "a driver.",
                     {"I/O port claims: " + places.ioports + " shows " + claims.holder},
                     "Unload that driver"});
    default:
      break;
  }

  const PnpLookup pnp = find_pnp_parallel_port(places.pnp_devices, Data_Register, Last_Register);
  if (pnp.outcome == PnpLookup::Outcome::Unknown) {
    return unknown("firmware: " + pnp.reason, pnp.error);
  }
  if (pnp.outcome == PnpLookup::Outcome::Not_Declared) {
    return no_port(parport, pnp, as_root);
  }
  return open_declared_port(pnp, claims, places, as_root, port_io, watcher);
}

RealPortOpening open_real_port() {
  return open_real_port(RealPortPlaces{}, ::geteuid() == 0, system_ppdev_calls(),
                        system_port_io_calls(), system_watcher_start());
}

WatcherStart& system_watcher_start() {
  class System : public WatcherStart {
   public:
    int start(const WatchedPort& port) override { return start_port_watcher(port); }
    void finished(int link) override { watcher_finished(link); }
  };
  static System system;
  return system;
}

WatcherStart& no_watcher() {
  class None : public WatcherStart {
   public:
    int start(const WatchedPort&) override { return -1; }
    void finished(int) override {}
  };
  static None none;
  return none;
}

}  // namespace platform
