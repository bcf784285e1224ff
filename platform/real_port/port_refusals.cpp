#include "platform/real_port/port_refusals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/port_registers.h"
#include "platform/process/program_name.h"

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

constexpr const char* Without_Board = "to try the menu without the board, use lptmenu-sim.";

// A refusal as the operator reads it: what happened, the evidence (one
// line for each thing looked at), and what to do.
struct Message {
  int status;
  std::string headline;
  std::vector<std::string> evidence;
  std::string remedy;     // "" when only the simulator is left to suggest
  bool run_again = true;  // the remedy is followed by "and run lptmenu again"
};

PortRefusal refuse(const Message& refusal) {
  std::string ending = refusal.remedy;
  if (!ending.empty()) {
    ending += refusal.run_again ? " and run lptmenu again; " : "; ";
  }
  ending += Without_Board;

  std::string message = wrapped(refusal.headline, program_prefix().size());
  for (const std::string& line : refusal.evidence) {
    message += "\n" + wrapped("  " + line, 0);
  }
  message += "\n" + wrapped("  " + ending, 0);

  return {refusal.status, std::move(message)};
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
PortRefusal unknown(const std::string& line, int error) {
  return refuse({Exit_Failed,
                 "could not tell whether " + the_port() + " may be used.",
                 {line},
                 out_of_descriptors(error) ? Raise_The_Limit : "Mend what the line above names"});
}

PortRefusal no_ppdev_device(const std::string& held_by, std::vector<std::string> evidence,
                            bool as_root) {
  return refuse({Exit_No_Port,
                 the_port() + " is " + held_by +
                     " of the kernel's parport driver, but there is no ppdev device for it, and "
                     "lptmenu never drives a port under the kernel's driver.",
                 std::move(evidence),
                 "Load the ppdev module (" + as_admin(as_root, "modprobe ppdev") + ")"});
}

// Neither the kernel nor the firmware knows a port at the address.
PortRefusal no_port(const ParportLookup& parport, const PnpLookup& pnp, bool as_root) {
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

std::string ioperm_line(const Taking& direct, const RealPortPlaces& places) {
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

}  // namespace

PortRefusal describe_refusal(Refusal refusal, const PortFacts& facts, const Taking& taking,
                             const RealPortPlaces& places, bool as_root) {
  const ParportLookup& parport = facts.parport;
  const std::string device = parport.device;
  const std::string ppdev = "ppdev: " + taking.reason;
  const std::string declared = "firmware: " + facts.pnp.device;
  const std::string lock = "direct I/O lock: " + taking.reason;
  switch (refusal) {
    case Refusal::None:
    case Refusal::Parport_Unknown:
      break;
    case Refusal::Lock_Holder_Unknown:
      return unknown("direct I/O lock: " + facts.lock_holder.reason, facts.lock_holder.error);
    case Refusal::Driven_By_Direct_Io:
      return refuse({Exit_Busy,
                     the_port() + " is busy, driven by another program by direct I/O.",
                     {"parport driver: " + parport.name + " at " + port_address(),
                      "direct I/O lock: " + facts.lock_holder.reason},
                     "Stop the other lptmenu"});
    case Refusal::Claims_Unknown:
      return unknown("I/O port claims: " + facts.claims.reason, facts.claims.error);
    case Refusal::Parport_Claims_It:
      return no_ppdev_device(
          facts.claims.holder_name,
          {"I/O port claims: " + places.ioports + " shows " + facts.claims.holder,
           "parport driver: " + parport.reason},
          as_root);
    case Refusal::Driver_Claims_It:
      return refuse({Exit_Busy,
                     "the parallel port's registers at " + port_address() +
                         " are held by a kernel driver, and lptmenu never drives a port under "
                         "a driver.",
                     {"I/O port claims: " + places.ioports + " shows " + facts.claims.holder},
                     "Unload that driver"});
    case Refusal::Pnp_Unknown:
      return unknown("firmware: " + facts.pnp.reason, facts.pnp.error);
    case Refusal::No_Port:
      return no_port(parport, facts.pnp, as_root);
    case Refusal::Claims_Hidden:
      return refuse({Exit_Permission,
                     "permission refused for direct I/O on " + the_port() + ".",
                     {declared, "I/O port claims: " + facts.claims.reason +
                                    ", so it cannot be told that no driver holds the port"},
                     privileged_remedy(as_root),
                     false});
    case Refusal::Ppdev_Missing:
      return no_ppdev_device(parport.name, {ppdev}, as_root);
    case Refusal::Ppdev_Permission: {
      const std::string group = owning_group(device, places.group_file);
      const std::string join =
          group.empty() ? "Join the group that owns " + device + " (ls -l " + device + " names it)"
                        : "Join the group that owns " + device + ", " + group + " (" +
                              as_admin(as_root, "usermod -aG " + group + " \"$(id -un)\"") + ")";
      return refuse({Exit_Permission,
                     "permission refused for " + the_port() + ".",
                     {ppdev},
                     join + " and log in again",
                     false});
    }
    case Refusal::Ppdev_Busy:
      return refuse({Exit_Busy,
                     the_port() + " is busy, held by another program.",
                     {ppdev},
                     "Stop the program that holds " + device});
    case Refusal::Ppdev_Failed: {
      const bool descriptors = out_of_descriptors(taking.error);
      return refuse({Exit_Failed,
                     the_port() + " could not be set up.",
                     {ppdev},
                     descriptors ? Raise_The_Limit : "",
                     descriptors});
    }
    case Refusal::Lock_Busy:
      return refuse({Exit_Busy,
                     the_port() + " is busy, driven by another program.",
                     {declared, lock},
                     "Stop the other lptmenu"});
    case Refusal::Lock_Failed: {
      const bool full = taking.error == ENOSPC || taking.error == EDQUOT;
      return refuse({Exit_Failed,
                     the_port() + " could not be set up.",
                     {declared, lock},
                     full ? "Free space or inodes on the file system that holds " +
                                places.lock.dir + " (df -i " + places.lock.dir + " shows it)"
                          : "Remove what the line above names (lptmenu makes its lock folder "
                            "and file itself, root's and closed to others)"});
    }
    case Refusal::No_Port_Io:
      return refuse({Exit_No_Port,
                     the_port() + " has no driver here.",
                     {declared, "direct I/O: not available on this architecture (x86 only)"},
                     "Load " + parport_modules(as_root)});
    case Refusal::Ioperm_Refused:
      return refuse({Exit_Permission,
                     "permission refused for direct I/O on " + the_port() + ".",
                     {declared, ioperm_line(taking, places)},
                     privileged_remedy(as_root),
                     false});
    case Refusal::Ioperm_Failed:
      return refuse({Exit_Failed,
                     the_port() + " could not be set up.",
                     {declared, ioperm_line(taking, places)},
                     "",
                     false});
  }
  return unknown("parport driver: " + parport.reason, parport.error);
}

}  // namespace platform
