#include "platform/real_port/pnp_declaration.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

}  // namespace

PnpLookup find_pnp_parallel_port(const std::string& root, std::uint16_t first, std::uint16_t last) {
  PnpLookup lookup;
  const std::string wanted = hex_address(first) + "-" + hex_address(last);

  KernelFolder listed = list_kernel_folder(root);
  const std::error_code& error = listed.error;
  std::vector<std::string>& names = listed.names;
  if (error == std::errc::no_such_file_or_directory) {
    lookup.outcome = PnpLookup::Outcome::Not_Declared;
    lookup.reason = root + " does not exist (the firmware declares no Plug and Play devices)";
    return lookup;
  }
  if (error) {
    lookup.error = error.value();
    lookup.reason = "listing " + root + ": " + error.message();
    return lookup;
  }
  std::sort(names.begin(), names.end());
  const auto unreadable = [&lookup](const std::string& path, int read_error) {
    lookup.error = read_error;
    lookup.reason = path + " unreadable (" + std::strerror(read_error) + ")";
    return lookup;
  };

  std::string seen;
  for (const std::string& name : names) {
    std::string folder = root;
    folder.append("/").append(name);
    const KernelFile ids = read_kernel_file(folder + "/id");
    if (ids.error != 0) {
      return unreadable(folder + "/id", ids.error);
    }
    std::istringstream id_lines(ids.text);
    std::string id;
    std::string port_id;
    while (id_lines >> id) {
      if (is_parallel_port_id(id)) {
        port_id = id;
        break;
      }
    }
    if (port_id.empty()) {
      continue;
    }
    const KernelFile resources = read_kernel_file(folder + "/resources");
    if (resources.error != 0) {
      return unreadable(folder + "/resources", resources.error);
    }
    const std::vector<IoRange> ranges = io_ranges(resources.text);
    std::string described = name;
    described.append(" ").append(port_id).append(" ").append(describe_ranges(ranges));
    const bool covers = std::any_of(ranges.begin(), ranges.end(), [&](const IoRange& range) {
      return range.first <= first && range.last >= last;
    });
    if (!is_active(resources.text)) {
      seen += (seen.empty() ? "" : ", ") + described + " (disabled)";
    } else if (covers) {
      lookup.outcome = PnpLookup::Outcome::Declared;
      lookup.device = described;
      return lookup;
    } else {
      seen += (seen.empty() ? "" : ", ") + described;
    }
  }
  lookup.outcome = PnpLookup::Outcome::Not_Declared;
  lookup.reason = seen.empty()
                      ? root + " declares no parallel port (PNP0400, PNP0401)"
                      : root + " declares no parallel port at " + wanted + " (" + seen + ")";
  return lookup;
}

}  // namespace platform
