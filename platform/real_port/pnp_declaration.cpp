#include "platform/real_port/pnp_declaration.h"

#include <algorithm>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/port_registers.h"
#include "platform/real_port/kernel_file.h"

namespace platform {
namespace {

bool is_parallel_port_id(const std::string& id) {
  return id == "PNP0400" || id == "PNP0401";
}

struct IoRange {
  unsigned long first;
  unsigned long last;
};

// "0x378" -> 888
bool parse_hex(std::string_view text, unsigned long& value) {
  return text.substr(0, 2) == "0x" && parse_hex_digits(text.substr(2), value);
}

// The "io 0xA-0xB" lines of a resources file ("io disabled" has none).
std::vector<IoRange> io_ranges(const std::string& resources) {
  std::vector<IoRange> ranges;
  std::istringstream lines(resources);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("io ", 0) != 0) {
      continue;
    }
    const std::string_view span = std::string_view(line).substr(3);
    const auto dash = span.find('-');
    IoRange range{};
    if (dash != std::string_view::npos && parse_hex(span.substr(0, dash), range.first) &&
        parse_hex(span.substr(dash + 1), range.last)) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

bool is_active(const std::string& resources) {
  std::istringstream lines(resources);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("state = ", 0) == 0) {
      return line == "state = active";
    }
  }
  return true;  // no state line: the kernel reports none for fixed devices
}

std::string describe_ranges(const std::vector<IoRange>& ranges) {
  if (ranges.empty()) {
    return "no io range";
  }
  std::string text;
  for (const IoRange& range : ranges) {
    text +=
        (text.empty() ? "io " : ", io ") + hex_address(range.first) + "-" + hex_address(range.last);
  }
  return text;
}

// The first parallel-port identifier in an id file, or "".
std::string parallel_port_id(const std::string& ids) {
  std::istringstream id_lines(ids);
  std::string id;
  while (id_lines >> id) {
    if (is_parallel_port_id(id)) {
      return id;
    }
  }
  return "";
}

// One Plug and Play device as far as the search needs it.
struct PnpDevice {
  int error = 0;           // errno of a file that could not be read
  std::string unreadable;  // that file
  std::string port_id;     // "PNP0400", or "" for a device that is no parallel port
  std::string described;   // "00:03 PNP0400 io 0x378-0x37f"
  bool active = false;     // the firmware has it enabled
  bool covers = false;     // an io range of it covers the registers wanted
};

PnpDevice read_pnp_device(const std::string& folder, const std::string& name, std::uint16_t first,
                          std::uint16_t last) {
  PnpDevice device;
  // The file in folder, or "" with the device's error set.
  const auto read = [&](const char* file) {
    const std::string path = folder + "/" + file;
    KernelFile file_read = read_kernel_file(path);
    if (file_read.error != 0) {
      device.error = file_read.error;
      device.unreadable = path;
    }
    return file_read.text;
  };
  const std::string ids = read("id");
  device.port_id = parallel_port_id(ids);
  if (device.error != 0 || device.port_id.empty()) {
    return device;
  }
  const std::string resources = read("resources");
  if (device.error != 0) {
    return device;
  }
  const std::vector<IoRange> ranges = io_ranges(resources);
  device.described = name;
  device.described.append(" ").append(device.port_id).append(" ").append(describe_ranges(ranges));
  device.active = is_active(resources);
  device.covers = std::any_of(ranges.begin(), ranges.end(), [&](const IoRange& range) {
    return range.first <= first && range.last >= last;
  });
  return device;
}

}  // namespace

PnpLookup find_pnp_parallel_port(const std::string& root, std::uint16_t first, std::uint16_t last) {
  PnpLookup lookup;
  KernelFolder listed = list_kernel_folder(root);
  if (listed.error == std::errc::no_such_file_or_directory) {
    lookup.outcome = PnpLookup::Outcome::Not_Declared;
    lookup.reason = root + " does not exist (the firmware declares no Plug and Play devices)";
    return lookup;
  }
  if (listed.error) {
    lookup.error = listed.error.value();
    lookup.reason = "listing " + root + ": " + listed.error.message();
    return lookup;
  }
  std::sort(listed.names.begin(), listed.names.end());

  std::string seen;
  for (const std::string& name : listed.names) {
    std::string folder = root;
    folder.append("/").append(name);
    const PnpDevice device = read_pnp_device(folder, name, first, last);
    if (device.error != 0) {
      lookup.error = device.error;
      lookup.reason = unreadable(device.unreadable, device.error);
      return lookup;
    }
    if (device.port_id.empty()) {
      continue;
    }
    if (device.active && device.covers) {
      lookup.outcome = PnpLookup::Outcome::Declared;
      lookup.device = device.described;
      return lookup;
    }
    seen += (seen.empty() ? "" : ", ") + device.described + (device.active ? "" : " (disabled)");
  }
  const std::string wanted = hex_address(first) + "-" + hex_address(last);
  lookup.outcome = PnpLookup::Outcome::Not_Declared;
  lookup.reason = seen.empty()
                      ? root + " declares no parallel port (PNP0400, PNP0401)"
                      : root + " declares no parallel port at " + wanted + " (" + seen + ")";
  return lookup;
}

}  // namespace platform
