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

std::string direct_io_line(const DirectIoOpening& direct, const RealPortPlaces& places) {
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

RealPortOpening refusal(int status, std::string message) {
  RealPortOpening opening;
  opening.exit_status = status;
  opening.message = std::move(message);
  return opening;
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
                              " (sudo usermod -aG " + group + " \"$USER\")";
      return refusal(Exit_Permission, "permission refused for the parallel port at 0x378." + tried +
                                          join + " and log in again; " + Without_Board);
    }
    case PpdevRefusal::Busy:
      return refusal(Exit_Busy, "the parallel port at 0x378 is busy, held by another program." +
                                    tried + "Stop the program that holds " + device +
                                    " and run lptmenu again; " + Without_Board);
    default:
      return refusal(Exit_Failed,
                     "the parallel port at 0x378 could not be set up." + tried + Without_Board);
  }
}

}  // namespace

RealPortOpening open_real_port(const RealPortPlaces& places, PpdevCalls& ppdev,
                               PortIoCalls& port_io) {
  const ParportLookup lookup = find_parport(places.parport_proc, places.dev, Base);
  std::string ppdev_line = "  ppdev: ";
  if (lookup.found()) {
    PpdevOpening opened = open_ppdev_port(lookup.device, ppdev);
    if (opened.port) {
      RealPortOpening opening;
      opening.port = std::move(opened.port);
      return opening;
    }
    if (opened.refusal != PpdevRefusal::Missing) {
      // The port is there but refused: direct I/O would only fight over it.
      return ppdev_refusal(opened, lookup.device, places);
    }
    ppdev_line += lookup.name + " is the port at 0x378, but " + opened.detail +
                  " (is the ppdev module loaded?)";
  } else {
    ppdev_line += lookup.reason;
  }

  DirectIoOpening direct = open_direct_io_port(port_io);
  if (direct.port) {
    RealPortOpening opening;
    opening.port = std::move(direct.port);
    return opening;
  }
  return refusal(Exit_No_Port, "no parallel port at 0x378 could be opened.\n" + ppdev_line + "\n" +
                                   direct_io_line(direct, places) +
                                   "\n  Load the parport_pc and ppdev modules (sudo modprobe -a "
                                   "parport_pc ppdev) and run lptmenu again; " +
                                   Without_Board);
}

RealPortOpening open_real_port() {
  return open_real_port(RealPortPlaces{}, system_ppdev_calls(), system_port_io_calls());
}

}  // namespace platform
