#include "platform/real_port/port_refusals.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/port_registers.h"
#include "platform/process/exit_status.h"
#include "platform/process/program_name.h"
#include "platform/word_wrap.h"

namespace platform {
namespace {

// "0x378", as the messages name it.
std::string port_address() {
  return hex_address(Data_Register);
}

// A message's lines after its first are indented by this many blanks.
constexpr std::size_t Continued_Indent = 4;

// text cut between words into lines of at most Message_Width columns, the
// first starting at column (after what stands before it on the line), the
// others indented by four. Leading blanks are the text's own indent. A word
// longer than a line (a long path) keeps a line of its own.
std::string wrapped(const std::string& text, std::size_t column) {
  const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
  std::vector<std::string> words;
  std::istringstream reading(text);
  for (std::string word; reading >> word;) {
    words.push_back(std::move(word));
  }
  const std::size_t used = column + indent;
  std::string result(text, 0, indent);
  bool first = true;
  for (const std::string& line :
       break_into_lines(words, used < Message_Width ? Message_Width - used : 0,
                        Message_Width - Continued_Indent, LongWords::Kept_Whole)) {
    if (!first) {
      result += "\n" + std::string(Continued_Indent, ' ');
    }
    result += line;
    first = false;
  }
  return result;
}

// The nearest folder on the way to path that exists ("/run" while
// "/run/lptmenu" could not be made), for a command that must find it.
std::string existing_folder(std::string path) {
  struct stat status {};
  while (path.size() > 1 && (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
    const auto slash = path.find_last_of('/');
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

constexpr const char* Without_Board = "to try the menu without the board, use lptmenu-sim.";

// A command for the remedies: as it is for root, through sudo otherwise.
std::string as_admin(bool as_root, const std::string& command) {
  return as_root ? command : "sudo " + command;
}

std::string parport_modules(bool as_root) {
  return "the parport_pc and ppdev modules (" + as_admin(as_root, "modprobe -a parport_pc ppdev") +
         ")";
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

// Everything a refusal's text is made from.
struct RefusalContext {
  const PortFacts& facts;
  const TakeResult& taking;
  const RealPortPlaces& places;
  bool as_root;
};

// A line of evidence: one thing looked at, and what it showed.
enum class Evidence {
  None,
  Parport,        // the parport driver's answer, or why there is none
  Parport_Found,  // the port the parport driver lists at the address
  Lock_Holder,    // who holds the direct-I/O lock, or why that is not known
  Claims,         // why the I/O port claims give no answer
  Claims_Holder,  // the claim on the registers
  Claims_Hidden,  // the claims this user is not shown
  Firmware,       // the firmware's answer, or why there is none
  Declared,       // the port the firmware declares
  Ppdev,          // the ppdev step that failed
  Lock,           // the direct-I/O lock step that failed
  No_Port_Io,     // no port instructions on this processor
  Direct_Io,      // ioperm()'s answer, with the kernel's lockdown
};

struct Line {
  std::string text;
  int error = 0;  // the errno behind it, for the remedy
};

Line evidence_line(Evidence evidence, const RefusalContext& context) {
  const PortFacts& facts = context.facts;
  const std::string claims = "I/O port claims: ";
  switch (evidence) {
    case Evidence::None:
      break;
    case Evidence::Parport:
      return {"parport driver: " + facts.parport.reason, facts.parport.error};
    case Evidence::Parport_Found:
      return {"parport driver: " + facts.parport.name + " at " + port_address()};
    case Evidence::Lock_Holder:
      return {"direct I/O lock: " + facts.lock_holder.reason, facts.lock_holder.error};
    case Evidence::Claims:
      return {claims + facts.claims.reason, facts.claims.error};
    case Evidence::Claims_Holder:
      return {claims + context.places.ioports + " shows " + facts.claims.holder};
    case Evidence::Claims_Hidden:
      return {claims + facts.claims.reason +
              ", so it cannot be told that no driver holds the port"};
    case Evidence::Firmware:
      return {"firmware: " + facts.pnp.reason, facts.pnp.error};
    case Evidence::Declared:
      return {"firmware: " + facts.pnp.device};
    case Evidence::Ppdev:
      return {"ppdev: " + context.taking.reason, context.taking.error};
    case Evidence::Lock:
      return {"direct I/O lock: " + context.taking.reason, context.taking.error};
    case Evidence::No_Port_Io:
      return {"direct I/O: not available on this architecture (x86 only)"};
    case Evidence::Direct_Io: {
      std::string line = "direct I/O: " + context.taking.reason;
      if (context.taking.error == EPERM) {
        line += !facts.lockdown.empty() && facts.lockdown != "none"
                    ? "; the kernel is locked down (" + facts.lockdown +
                          "), as under Secure Boot, and allows no raw port I/O"
                    : " (it needs the raw-I/O capability, CAP_SYS_RAWIO)";
      }
      return {line, context.taking.error};
    }
  }
  return {};
}

// What the operator is told to do.
enum class Remedy {
  None,                // only the simulator is left to suggest
  Mend_Named,          // mend what the evidence names (or raise the file limit)
  Raise_Limit,         // raise the file limit when that is what failed
  Stop_Other_Lptmenu,  // another lptmenu drives the port
  Stop_Device_Holder,  // another program holds the ppdev device
  Load_Ppdev,          // the parport driver has the port, ppdev is missing
  Load_Parport,        // no driver here, no direct I/O either
  Unload_Driver,       // another kernel driver holds the registers
  No_Port,             // no port at the address, or no driver loaded yet
  Privileged,          // direct I/O needs root
  Join_Group,          // the ppdev device belongs to a group
  Mend_Lock,           // the lock's folder or file
};

struct Advice {
  std::string text;       // "" for none
  bool run_again = true;  // followed by "and run lptmenu again"
};

constexpr const char* Raise_The_Limit = "Raise the limit on open files (ulimit -n)";

Advice join_group(const RefusalContext& context) {
  const std::string& device = context.facts.parport.device;
  const std::string& group = context.facts.device_group;
  const std::string join =
      group.empty()
          ? "Join the group that owns " + device + " (ls -l " + device + " names it)"
          : "Join the group that owns " + device + ", " + group + " (" +
                as_admin(context.as_root, "usermod -aG " + group + " \"$(id -un)\"") + ")";
  return {join + " and log in again", false};
}

// With ports listed, the driver has looked and found none at the address;
// with none listed, parport_pc may not be loaded yet.
Advice no_port(const RefusalContext& context) {
  const std::string advice =
      context.facts.parport.listed > 0
          ? "This machine has no parallel port at " + port_address() +
                " (the lab board needs one there)"
          : "Load " + parport_modules(context.as_root) +
                " and run lptmenu again. If modprobe answers \"Module parport_pc not found\", "
                "this kernel has no parallel-port support; if the modules load and the port is "
                "still not found, this machine has no parallel port at " +
                port_address();
  return {"No port was touched. " + advice, false};
}

Advice advice_for(Remedy remedy, const RefusalContext& context, int error) {
  const bool as_root = context.as_root;
  switch (remedy) {
    case Remedy::None:
      break;
    case Remedy::Mend_Named:
      return {out_of_descriptors(error) ? Raise_The_Limit : "Mend what the line above names"};
    case Remedy::Raise_Limit:
      return {out_of_descriptors(error) ? Raise_The_Limit : ""};
    case Remedy::Stop_Other_Lptmenu:
      return {"Stop the other lptmenu"};
    case Remedy::Stop_Device_Holder:
      return {"Stop the program that holds " + context.facts.parport.device};
    case Remedy::Load_Ppdev:
      return {"Load the ppdev module (" + as_admin(as_root, "modprobe ppdev") + ")"};
    case Remedy::Load_Parport:
      return {"Load " + parport_modules(as_root)};
    case Remedy::Unload_Driver:
      return {"Unload that driver"};
    case Remedy::No_Port:
      return no_port(context);
    case Remedy::Privileged:
      return {(as_root ? "Run lptmenu as root with all its capabilities (not in a container that "
                         "drops them)"
                       : "Run lptmenu as root (sudo lptmenu)") +
                  std::string(", or load ") + parport_modules(as_root) +
                  " and use it through ppdev",
              false};
    case Remedy::Join_Group:
      return join_group(context);
    case Remedy::Mend_Lock: {
      const std::string& dir = context.places.lock.dir;
      return {error == ENOSPC || error == EDQUOT
                  ? "Free space or inodes on the file system that holds " + dir + " (df -i " +
                        existing_folder(dir) + " shows it)"
                  : "Remove what the line above names (lptmenu makes its lock folder and file "
                    "itself, root's and closed to others)"};
    }
  }
  return {};
}

// In a headline, {port} stands for "the parallel port at 0x378", {address}
// for "0x378" and {parport} for the parport driver's name of the port (from
// its listing, or from the I/O port claims when it does not list it).
struct Row {
  int status;
  const char* headline;
  std::array<Evidence, 2> evidence;
  Remedy remedy;
};

constexpr const char* Cannot_Tell = "could not tell whether {port} may be used.";
constexpr const char* Not_Set_Up = "{port} could not be set up.";
constexpr const char* No_Ppdev_Device =
    "{port} is {parport} of the kernel's parport driver, but there is no ppdev device for it, and "
    "lptmenu never drives a port under the kernel's driver.";
constexpr const char* No_Direct_Io = "permission refused for direct I/O on {port}.";

// The row of every refusal: a switch without a default, so that a refusal
// added without its row is refused by the compiler (-Wswitch, an error in
// this build). The first group is found before taking the port (when
// something on the way could not be read there is no answer, so no port is
// touched), the second while taking it.
constexpr Row row_of(Refusal refusal) {
  switch (refusal) {
    case Refusal::Parport_Unknown:
      return {Exit_Failed, Cannot_Tell, {Evidence::Parport}, Remedy::Mend_Named};
    case Refusal::Lock_Holder_Unknown:
      return {Exit_Failed, Cannot_Tell, {Evidence::Lock_Holder}, Remedy::Mend_Named};
    case Refusal::Driven_By_Direct_Io:
      return {Exit_Busy,
              "{port} is busy, driven by another program by direct I/O.",
              {Evidence::Parport_Found, Evidence::Lock_Holder},
              Remedy::Stop_Other_Lptmenu};
    case Refusal::Claims_Unknown:
      return {Exit_Failed, Cannot_Tell, {Evidence::Claims}, Remedy::Mend_Named};
    case Refusal::Parport_Claims_It:
      return {Exit_No_Port,
              No_Ppdev_Device,
              {Evidence::Claims_Holder, Evidence::Parport},
              Remedy::Load_Ppdev};
    case Refusal::Driver_Claims_It:
      return {Exit_Busy,
              "the parallel port's registers at {address} are held by a kernel driver, and lptmenu "
              "never drives a port under a driver.",
              {Evidence::Claims_Holder},
              Remedy::Unload_Driver};
    case Refusal::Pnp_Unknown:
      return {Exit_Failed, Cannot_Tell, {Evidence::Firmware}, Remedy::Mend_Named};
    case Refusal::No_Port:
      return {Exit_No_Port,
              "no parallel port at {address}.",
              {Evidence::Parport, Evidence::Firmware},
              Remedy::No_Port};
    case Refusal::Claims_Hidden:
      return {Exit_Permission,
              No_Direct_Io,
              {Evidence::Declared, Evidence::Claims_Hidden},
              Remedy::Privileged};
    case Refusal::Ppdev_Missing:
      return {Exit_No_Port, No_Ppdev_Device, {Evidence::Ppdev}, Remedy::Load_Ppdev};
    case Refusal::Ppdev_Permission:
      return {
          Exit_Permission, "permission refused for {port}.", {Evidence::Ppdev}, Remedy::Join_Group};
    case Refusal::Ppdev_Busy:
      return {Exit_Busy,
              "{port} is busy, held by another program.",
              {Evidence::Ppdev},
              Remedy::Stop_Device_Holder};
    case Refusal::Ppdev_Failed:
      return {Exit_Failed, Not_Set_Up, {Evidence::Ppdev}, Remedy::Raise_Limit};
    case Refusal::Lock_Busy:
      return {Exit_Busy,
              "{port} is busy, driven by another program.",
              {Evidence::Declared, Evidence::Lock},
              Remedy::Stop_Other_Lptmenu};
    case Refusal::Lock_Failed:
      return {Exit_Failed, Not_Set_Up, {Evidence::Declared, Evidence::Lock}, Remedy::Mend_Lock};
    case Refusal::No_Port_Io:
      return {Exit_No_Port,
              "{port} has no driver here.",
              {Evidence::Declared, Evidence::No_Port_Io},
              Remedy::Load_Parport};
    case Refusal::Ioperm_Refused:
      return {Exit_Permission,
              No_Direct_Io,
              {Evidence::Declared, Evidence::Direct_Io},
              Remedy::Privileged};
    case Refusal::Ioperm_Failed:
      return {Exit_Failed, Not_Set_Up, {Evidence::Declared, Evidence::Direct_Io}, Remedy::None};
    case Refusal::None:
      break;
  }
  // No refusal (a backend that gave neither the port nor a refusal): said
  // as what it is, never as another refusal's words.
  return {Exit_Failed, Not_Set_Up, {}, Remedy::None};
}

std::string headline(const char* text, const RefusalContext& context) {
  const std::string& parport = context.facts.parport.name.empty() ? context.facts.claims.holder_name
                                                                  : context.facts.parport.name;
  const std::pair<std::string_view, std::string> names[] = {
      {"{port}", "the parallel port at " + port_address()},
      {"{address}", port_address()},
      {"{parport}", parport}};
  std::string result = text;
  for (const auto& [name, value] : names) {
    for (auto at = result.find(name); at != std::string::npos; at = result.find(name, at)) {
      result.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return result;
}

}  // namespace

PortRefusal describe_refusal(Refusal refusal, const PortFacts& facts, const TakeResult& taking,
                             const RealPortPlaces& places, bool as_root) {
  const RefusalContext context{facts, taking, places, as_root};
  const Row row = row_of(refusal);
  std::string message = wrapped(headline(row.headline, context), program_prefix().size());
  int error = 0;
  for (const Evidence evidence : row.evidence) {
    if (evidence != Evidence::None) {
      const Line line = evidence_line(evidence, context);
      message += "\n" + wrapped("  " + line.text, 0);
      error = line.error;
    }
  }
  const Advice told = advice_for(row.remedy, context, error);
  std::string ending = told.text;
  if (!ending.empty()) {
    ending += told.run_again ? " and run lptmenu again; " : "; ";
  }
  message += "\n" + wrapped("  " + ending + Without_Board, 0);
  return {row.status, std::move(message)};
}

}  // namespace platform
