#include "platform/real_port/parport_discovery.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/port_registers.h"
#include "platform/real_port/kernel_file.h"

namespace platform {
namespace {

// The number N of a "parportN" entry; other entries (the "default" folder
// of the driver's settings) are not ports.
std::optional<unsigned> port_number(const std::string& name) {
  constexpr std::string_view prefix = "parport";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  unsigned number = 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc{} || end != last) {
    return std::nullopt;
  }
  return number;
}

// The first field of base-addr: decimal digits ended by a tab, a space or
// the end of the line.
std::optional<unsigned long> parse_base(const std::string& text) {
  unsigned long base = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, base);
  if (error != std::errc{} || end == first) {
    return std::nullopt;
  }
  if (end != last && *end != '\t' && *end != ' ' && *end != '\n') {
    return std::nullopt;
  }
  return base;
}

struct Entry {
  unsigned number;
  std::string name;
};

}  // namespace

ParportLookup find_parport(const std::string& proc_root, const std::string& dev_root,
                           std::uint16_t base) {
  ParportLookup lookup;
  const KernelFolder listed = list_kernel_folder(proc_root);
  const std::error_code& error = listed.error;
  if (error == std::errc::no_such_file_or_directory) {
    lookup.outcome = ParportLookup::Outcome::Not_Listed;
    lookup.reason = proc_root + " does not exist (the kernel's parport driver is not loaded)";
    return lookup;
  }
  if (error) {
    lookup.error = error.value();
    lookup.reason = "listing " + proc_root + ": " + error.message();
    return lookup;
  }
  std::vector<Entry> entries;
  for (const std::string& name : listed.names) {
    if (const auto number = port_number(name)) {
      entries.push_back({*number, name});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.number < b.number; });

  std::string seen;
  std::string failed;
  for (const Entry& entry : entries) {
    const std::string path = proc_root + "/" + entry.name + "/base-addr";
    const KernelFile file = read_kernel_file(path, 1024);
    if (file.error != 0) {
      failed += (failed.empty() ? "" : "; ") + unreadable(path, file.error);
      if (lookup.error == 0) {
        lookup.error = file.error;
      }
    } else if (const auto found = parse_base(file.text)) {
      if (*found == base) {
        lookup = ParportLookup{};
        lookup.outcome = ParportLookup::Outcome::Found;
        lookup.name = entry.name;
        lookup.device = dev_root + "/" + entry.name;
        lookup.holder_file = proc_root + "/" + entry.name + "/devices/active";
        return lookup;
      }
      seen += (seen.empty() ? "" : ", ") + entry.name + " at " + hex_address(*found);
    } else {
      failed += (failed.empty() ? "" : "; ") + path + " not understood";
    }
  }
  if (!failed.empty()) {
    lookup.outcome = ParportLookup::Outcome::Unknown;
    lookup.reason = failed + (seen.empty() ? "" : " (" + seen + ")");
    return lookup;
  }
  lookup.outcome = ParportLookup::Outcome::Not_Listed;
  lookup.listed = entries.size();
  lookup.reason = entries.empty()
                      ? proc_root + " lists no parallel port"
                      : proc_root + " lists no port at " + hex_address(base) + " (" + seen + ")";
  return lookup;
}

}  // namespace platform
