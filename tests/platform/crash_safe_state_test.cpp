// The crash's last gasp where the crash leaves no stack to run on: a child
// overflows its stack, and the handler, on its own stack, still makes the
// safe-state writes and tells the watcher.
#include "platform/crash_safe_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// "W 37a 02" for a port write, "done" for the watcher's word, one a line.
void Record_Write(int fd, std::uint16_t address, std::uint8_t value) {
  char line[16];
  const int length = std::snprintf(line, sizeof line, "W %03x %02x\n", address, value);
  [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<std::size_t>(length));
}

void Record_Done(int fd) {
  [[maybe_unused]] const ssize_t written = ::write(fd, "done\n", 5);
}

volatile unsigned Never = UINT_MAX;

// Each call keeps a page of its own on the stack until the stack runs out.
[[gnu::noinline]] unsigned Overflow(unsigned depth) {  // NOLINT(misc-no-recursion)
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == Never) {
    return 0;
  }
  return Overflow(depth + 1) + static_cast<unsigned char>(frame[0]);
}

TEST(CrashLastGasp, RunsOnItsOwnStackWhenTheStackOverflows) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    // A small stack, so that it runs out at once.
    const rlimit small{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_STACK, &small);
    platform::last_gasp_port(Record_Write, ends[1]);
    platform::last_gasp_done(Record_Done, ends[1]);
    ::_exit(static_cast<int>(Overflow(0)));
  }
  ::close(ends[1]);
  std::string record;
  char buffer[256];
  for (ssize_t got = 0; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    record.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Without sanitizers the child dies of SIGSEGV; a sanitizer's handler,
  // run after the last gasp, reports the overflow and exits 1.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
              (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      << "status " << status;
  EXPECT_EQ(record, "W 37a 02\nW 378 00\ndone\n");
}

}  // namespace
