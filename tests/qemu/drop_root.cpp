// drop_root UID GID PROGRAM [ARGUMENT...]: runs PROGRAM as user UID, group
// GID and no supplementary groups, for the refusal scenarios of the QEMU
// guest (whose busybox has no way to change user without a password file).
// Leaving root this way drops every capability, CAP_SYS_RAWIO included.
// Exit status 126 when the identity cannot be changed or root could be
// taken back, 127 when PROGRAM cannot be run.
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: drop_root UID GID PROGRAM [ARGUMENT...]\n");
    return 126;
  }
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  const auto gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
  if (uid == 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
    std::fprintf(stderr, "drop_root: cannot become %s:%s: %s\n", argv[1], argv[2],
                 std::strerror(errno));
    return 126;
  }
  if (::setuid(0) == 0 || ::geteuid() == 0 || ::getegid() != gid) {
    std::fprintf(stderr, "drop_root: root could be taken back\n");
    return 126;
  }
  ::execv(argv[3], argv + 3);
  std::fprintf(stderr, "drop_root: cannot run %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
