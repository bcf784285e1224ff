#include "platform/real_port/kernel_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace platform {

KernelFile read_kernel_file(const std::string& path, std::size_t limit) {
  KernelFile result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  char buffer[4096];
  while (result.text.size() < limit) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      result.error = errno;
      break;
    }
    if (count == 0) {
      break;
    }
    result.text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return result;
}

std::string unreadable(const std::string& path, int error) {
  return path + " unreadable (" + std::strerror(error) + ")";
}

bool parse_hex_digits(std::string_view digits, unsigned long& value) {
  // from_chars takes the end too: no terminating null is needed.
  const char* begin = digits.data();  // NOLINT(bugprone-suspicious-stringview-data-usage)
  const char* end = begin + digits.size();
  const auto [stop, error] = std::from_chars(begin, end, value, 16);
  return !digits.empty() && error == std::errc{} && stop == end;
}

KernelFolder list_kernel_folder(const std::string& path) {
  namespace fs = std::filesystem;
  KernelFolder folder;
  for (fs::directory_iterator item(path, folder.error);
       !folder.error && item != fs::directory_iterator(); item.increment(folder.error)) {
    folder.names.push_back(item->path().filename().string());
  }
  return folder;
}

}  // namespace platform
