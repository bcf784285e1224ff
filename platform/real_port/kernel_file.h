// Reading the small text files the kernel shows under /proc and /sys in one
// go, with the errno of a failed open or read kept, so that a caller can
// tell "not there" from "could not be read".
#pragma once

#include <cstddef>
#include <string>

namespace platform {

struct KernelFile {
  std::string text;
  int error = 0;  // errno of the failed open or read, 0 when read whole
};

// At most limit bytes; a longer file comes back cut short, which the
// callers' parsers refuse or pass over.
KernelFile read_kernel_file(const std::string& path, std::size_t limit = 65536);

}  // namespace platform
