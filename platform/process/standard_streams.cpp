#include "platform/process/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/exit_status.h"
#include "platform/process/program_name.h"

namespace platform {

void keep_standard_streams_taken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // open() takes the lowest free descriptor: this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      const std::string message = program_prefix() + "descriptor " + std::to_string(fd) +
                                  " is closed and /dev/null cannot be opened in its place (" +
                                  std::strerror(errno) + "); start " + std::string(program_name()) +
                                  " with standard input, output and error open.\n";
      [[maybe_unused]] const ssize_t ignored =
          ::write(STDERR_FILENO, message.data(), message.size());
      std::exit(Exit_Setup_Failed);
    }
  }
}

}  // namespace platform
