// Reading the small text files the kernel shows under /proc and /sys in one
// go, with the errno of a failed open or read kept, so that a caller can
// tell "not there" from "could not be read".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

struct KernelFile {
  std::string text;
  int error = 0;  // errno of the failed open or read, 0 when read whole
};

// At most limit bytes; a longer file comes back cut short, which the
// callers' parsers refuse or pass over.
KernelFile read_kernel_file(const std::string& path, std::size_t limit = 65536);

// "/proc/ioports unreadable (Permission denied)": a file that could not be
// read, as the refusals name it.
std::string unreadable(const std::string& path, int error);

// Hexadecimal digits and nothing else ("037a"), as the kernel lists
// addresses; false for anything else.
bool parse_hex_digits(std::string_view digits, unsigned long& value);

struct KernelFolder {
  std::vector<std::string> names;  // of its entries, in the order listed
  std::error_code error;           // of listing it: no_such_file_or_directory when not there
};

KernelFolder list_kernel_folder(const std::string& path);

}  // namespace platform
