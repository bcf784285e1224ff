#include "platform/real_port/open_real_port.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

constexpr std::uint16_t Base = 0x378;

constexpr const char* Without_Board = "to try the menu without the board, use lptmenu-sim.";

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

RealPortOpening refusal(int status, std::string message) {
  RealPortOpening opening;
  opening.exit_status = status;
  opening.message = std::move(message);
  return opening;
}

constexpr const char* Parport_Modules =
    "the parport_pc and ppdev modules (sudo modprobe -a parport_pc ppdev)";

// What to do about a failed read or open, by its errno.
std::string remedy_for(int error) {
  if (error == EMFILE || error == ENFILE) {
    return "Raise the limit on open files (ulimit -n) and run lptmenu again; ";
  }
  return "Mend what the line above names and run lptmenu again; ";
}

// Something on the way could not be read: no answer, so no port is touched.
RealPortOpening unknown(const std::string& line, int error) {
  return refusal(Exit_Failed, "could not tell whether the parallel port at 0x378 may be used.\n  " +
                                  line + "\n  " + remedy_for(error) + Without_Board);
}

RealPortOpening no_ppdev_device(const std::string& held_by, const std::string& line) {
  return refusal(Exit_No_Port, "the parallel port at 0x378 is " + held_by +
                                   " of the kernel's parport driver, but there is no ppdev "
                                   "device for it, and lptmenu never drives a port under the "
                                   "kernel's driver.\n  " +
                                   line +
                                   "\n  Load the ppdev module (sudo modprobe ppdev) and run "
                                   "lptmenu again; " +
                                   Without_Board);
}

RealPortOpening ppdev_refusal(const PpdevOpening& ppdev, const std::string& device,
                              const RealPortPlaces& places) {
  const std::string tried = "\n  ppdev: " + ppdev.detail + "\n  ";
  switch (ppdev.refusal) {
    case PpdevRefusal::Permission: {
      const std::string group = owning_group(device, places.group_file);
      const std::string join =
          group.empty() ? "Join the group that owns " + device + " (ls -l " + device + " names it)"
                        : "Join the group that owns " + device + ", " + group +
                              " (sudo usermod -aG " + group + " \"$(id -un)\")";
      return refusal(Exit_Permission, "permission refused for the parallel port at 0x378." + tried +
                                          join + " and log in again; " + Without_Board);
    }
    case PpdevRefusal::Busy:
      return refusal(Exit_Busy, "the parallel port at 0x378 is busy, held by another program." +
                                    tried + "Stop the program that holds " + device +
                                    " and run lptmenu again; " + Without_Board);
    default:
      return refusal(
          Exit_Failed,
          "the parallel port at 0x378 could not be set up." + tried +
              (ppdev.error == EMFILE || ppdev.error == ENFILE ? remedy_for(ppdev.error) : "") +
              Without_Board);
  }
}

// Neither the kernel nor the firmware knows a port at 0x378.
RealPortOpening no_port(const ParportLookup& parport, const PnpLookup& pnp) {
  // With ports listed, the driver has looked and found none at 0x378; with
  // none listed, parport_pc may not be loaded yet.
  const bool driver_looked = parport.reason.find(" lists no port at ") != std::string::npos;
  const std::string advice =
      driver_looked
          ? "This machine has no parallel port at 0x378 (the lab board needs one there); "
          : "Load " + std::string(Parport_Modules) +
                " and run lptmenu again. If modprobe answers \"Module parport_pc not found\", "
                "this kernel has no parallel-port support; if the modules load and the port is "
                "still not found, this machine has no parallel port at 0x378; ";
  return refusal(Exit_No_Port, "no parallel port at 0x378.\n  parport driver: " + parport.reason +
                                   "\n  firmware: " + pnp.reason + "\n  No port was touched. " +
                                   advice + Without_Board);
}

std::string ioperm_line(const DirectIoOpening& direct, const RealPortPlaces& places) {
  std::string line = "  direct I/O: " + direct.detail;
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
                                   const RealPortPlaces& places, PortIoCalls& port_io) {
  const std::string declared = "  firmware: " + pnp.device + "\n";
  if (!direct_io_available()) {
    return refusal(Exit_No_Port, "the parallel port at 0x378 has no driver here.\n" + declared +
                                     "  direct I/O: not available on this architecture (x86 "
                                     "only)\n  Load " +
                                     Parport_Modules + " and run lptmenu again; " + Without_Board);
  }
  if (claims.outcome == IoportClaims::Outcome::Hidden) {
    return refusal(Exit_Permission,
                   "permission refused for direct I/O on the parallel port at 0x378.\n" + declared +
                       "  I/O port claims: " + claims.reason +
                       ", so it cannot be told that no driver holds the port\n  Run lptmenu "
                       "as root (sudo lptmenu), or load " +
                       std::string(Parport_Modules) + " and use it through ppdev; " +
                       Without_Board);
  }

  PortLock lock(places.lock_dir);
  if (lock.outcome() == PortLock::Outcome::Busy) {
    return refusal(Exit_Busy, "the parallel port at 0x378 is busy, driven by another program.\n" +
                                  declared + "  direct I/O: " + lock.detail() +
                                  "\n  Stop the other lptmenu and run lptmenu again; " +
                                  Without_Board);
  }
  if (lock.outcome() != PortLock::Outcome::Held) {
    return refusal(Exit_Failed, "the parallel port at 0x378 could not be set up.\n" + declared +
                                    "  direct I/O: " + lock.detail() + "\n  Make sure " +
                                    places.lock_dir +
                                    " exists and root may write there, and run lptmenu "
                                    "again; " +
                                    Without_Board);
  }

  DirectIoOpening direct = open_direct_io_port(port_io, std::move(lock));
  if (direct.port) {
    RealPortOpening opening;
    opening.port = std::move(direct.port);
    return opening;
  }
  if (direct.error == EPERM) {
    return refusal(Exit_Permission,
                   "permission refused for direct I/O on the parallel port at 0x378.\n" + declared +
                       ioperm_line(direct, places) +
                       "\n  Run lptmenu as root (sudo lptmenu), or load " + Parport_Modules +
                       " and use it through ppdev; " + Without_Board);
  }
  return refusal(Exit_Failed, "the parallel port at 0x378 could not be set up.\n" + declared +
                                  ioperm_line(direct, places) + "\n  " + Without_Board);
}

}  // namespace

RealPortOpening open_real_port(const RealPortPlaces& places, PpdevCalls& ppdev,
                               PortIoCalls& port_io) {
  const ParportLookup parport = find_parport(places.parport_proc, places.dev, Base);
  if (parport.outcome == ParportLookup::Outcome::Unknown) {
    return unknown("parport driver: " + parport.reason, parport.error);
  }
  if (parport.found()) {
    PpdevOpening opened = open_ppdev_port(parport.device, ppdev);
    if (opened.port) {
      RealPortOpening opening;
      opening.port = std::move(opened.port);
      return opening;
    }
    if (opened.refusal == PpdevRefusal::Missing) {
      return no_ppdev_device(parport.name, "ppdev: " + opened.detail);
    }
    // The port is there but refused: direct I/O would only fight over it.
    return ppdev_refusal(opened, parport.device, places);
  }

  const IoportClaims claims = find_ioport_claims(places.ioports, Base, Base + 2);
  switch (claims.outcome) {
    case IoportClaims::Outcome::Unknown:
      return unknown("I/O port claims: " + claims.reason, claims.error);
    case IoportClaims::Outcome::Parport:
      return no_ppdev_device(claims.holder.substr(claims.holder.find(" : ") + 3),
                             "I/O port claims: " + places.ioports + " shows " + claims.holder +
                                 "\n  parport driver: " + parport.reason);
    case IoportClaims::Outcome::Other:
      return refusal(Exit_Busy,
                     "the parallel port's registers at 0x378 are held by a kernel driver, and "
                     "lptmenu never drives a port under a driver.\n  I/O port claims: " +
                         places.ioports + " shows " + claims.holder +
                         "\n  Unload that driver and run lptmenu again; " + Without_Board);
    default:
      break;
  }

  const PnpLookup pnp = find_pnp_parallel_port(places.pnp_devices, Base, Base + 2);
  if (pnp.outcome == PnpLookup::Outcome::Unknown) {
    return unknown("firmware: " + pnp.reason, pnp.error);
  }
  if (pnp.outcome == PnpLookup::Outcome::Not_Declared) {
    return no_port(parport, pnp);
  }
  return open_declared_port(pnp, claims, places, port_io);
}
RealPortOpening open_real_port() {
  return open_real_port(RealPortPlaces{}, system_ppdev_calls(), system_port_io_calls());
}

}  // namespace platform
