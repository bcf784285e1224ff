// A crash's last gasp reaches the port for exactly as long as a backend
// holds it: from the moment a PpdevPort or DirectIoPort is made until it is
// destroyed, whichever calls stand behind it. Each case crashes a child
// (SIGABRT) and reads the fakes' crash writes on its standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/real_port/direct_io_port.h"
#include "platform/real_port/port_lock.h"
#include "platform/real_port/ppdev_port.h"
#include "real_port_fakes.h"

namespace {

using real_port_fakes::FakePortIo;
using real_port_fakes::FakePpdev;
using real_port_fakes::TempTree;

struct Backend {
  const char* name;
  std::function<std::unique_ptr<platform::PortAccess>(const TempTree&)> open;
  const char* gasp;  // the safe-state writes as the fakes show them
};

void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}

const Backend Backends[] = {
    {"Ppdev",
     [](const TempTree&) -> std::unique_ptr<platform::PortAccess> {
       static FakePpdev kernel;
       return platform::open_ppdev_port("/dev/parport0", kernel).port;
     },
     "last gasp 3 0x37a 0x02\nlast gasp 3 0x378 0x00\n"},
    {"DirectIo",
     [](const TempTree& tree) -> std::unique_ptr<platform::PortAccess> {
       static FakePortIo port_io;
       return platform::open_direct_io_port(
                  port_io,
                  platform::PortLock({tree.path("lock"), "/proc/locks", "/proc", ::geteuid()}))
           .port;
     },
     "last gasp 0 0x37a 0x02\nlast gasp 0 0x378 0x00\n"},
};

// Opens the port, lets it go when asked, then crashes.
[[noreturn]] void Crash(const Backend& backend, bool let_go_first) {
  const TempTree tree;
  std::unique_ptr<platform::PortAccess> port = backend.open(tree);
  if (!port) {
    std::_Exit(99);
  }
  if (let_go_first) {
    port.reset();
  }
  static constexpr char Dying[] = "dying\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, Dying, sizeof Dying - 1);
  std::abort();
}

class LastGasp : public testing::TestWithParam<Backend> {};

TEST_P(LastGasp, ReachesThePortWhileItIsOpen) {
  EXPECT_DEATH(Crash(GetParam(), false), std::string("dying\n") + GetParam().gasp + "$");
}

TEST_P(LastGasp, LeavesThePortAloneOnceItIsClosed) {
  EXPECT_DEATH(Crash(GetParam(), true), "dying\n$");
}

INSTANTIATE_TEST_SUITE_P(Backends, LastGasp, testing::ValuesIn(Backends),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
