// Choosing the backend and refusing clearly, on fake /proc, /sys and /run
// trees: ppdev when the kernel lists the port at 0x378; direct I/O only where
// the firmware declares the port, no driver holds it and the lock is free;
// every other machine a refusal with its message and exit status, with
// nothing written to any port and, where direct I/O is not allowed, no
// ioperm() call at all.
#include "platform/real_port/open_real_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/process/exit_status.h"
#include "platform/process/program_name.h"
#include "platform/real_port/port_refusals.h"
#include "platform/session/handled_signals.h"
#include "platform/session/session_state.h"
#include "real_port_fakes.h"

namespace {

using real_port_fakes::FakePortIo;
using real_port_fakes::FakePpdev;
using real_port_fakes::TempTree;

constexpr const char* Free_Ioports =
    "0000-0cf7 : PCI Bus 0000:00\n  0040-0043 : timer0\n  03f8-03ff : serial\n";

// A machine as lptmenu sees it: the kernel's lists under a temporary folder.
// By default it is QEMU's pc machine with no parport module loaded: the
// firmware declares the port, nothing claims it, no one holds the lock.
struct Machine {
  TempTree tree;
  platform::RealPortPlaces places{
      tree.path("proc"),
      tree.path("dev"),
      tree.path("lockdown"),
      tree.path("group"),
      tree.path("ioports"),
      tree.path("pnp"),
      {tree.path("lock"), tree.path("locks"), tree.path("procfs"), ::geteuid()},
      0};  // a busy port is refused at once
  FakePpdev ppdev;
  FakePortIo port_io;

  Machine() {
    tree.file("ioports", Free_Ioports);
    declare_port("io 0x378-0x37f");
    tree.file("locks", "");
  }
  void declare_port(const std::string& io) const {
    tree.file("pnp/00:03/id", "PNP0400\n");
    tree.file("pnp/00:03/resources", "state = active\n" + io + "\nirq 7\n");
  }
  // The kernel's parport driver lists parport0 at 0x278 and parport1 at
  // 0x378, and ppdev made /dev/parport1.
  void list_port_at_0x378() const {
    tree.file("proc/parport0/base-addr", "632\t1656\n");
    tree.file("proc/parport1/base-addr", "888\t1912\n");
    tree.file("dev/parport1", "");
  }
  bool as_root = false;
  platform::RealPortOpening open() {
    return platform::open_real_port(places, as_root, ppdev, port_io);
  }
};

// The message as one line a paragraph: its wrapped lines joined again.
std::string Unwrapped(std::string message) {
  for (auto at = message.find("\n    "); at != std::string::npos; at = message.find("\n    ", at)) {
    message.replace(at, 5, " ");
  }
  return message;
}

// The message, unwrapped, holds every one of parts.
testing::AssertionResult Says(const std::string& message, const std::vector<std::string>& parts) {
  const std::string text = Unwrapped(message);
  for (const std::string& part : parts) {
    if (text.find(part) == std::string::npos) {
      return testing::AssertionFailure() << "message\n" << message << "\nlacks \"" << part << "\"";
    }
  }
  return testing::AssertionSuccess();
}

// Every line of the message, the first after "lptmenu: ", fits in 80
// columns, unless it holds a single word too long for any line (a path);
// a line is cut only where the next word would not fit.
testing::AssertionResult Fits(const std::string& message) {
  std::istringstream lines(platform::program_prefix() + message);
  std::string line;
  std::string previous;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(' ');
    const bool one_word = line.find(' ', start) == std::string::npos;
    if (line.size() > platform::Message_Width && !one_word) {
      return testing::AssertionFailure() << "line over 80 columns: \"" << line << "\"";
    }
    const bool continued = line.rfind("    ", 0) == 0;
    const std::string next_word = line.substr(start, line.find(' ', start) - start);
    if (continued && previous.size() + 1 + next_word.size() <= platform::Message_Width) {
      return testing::AssertionFailure()
             << "\"" << next_word << "\" would fit on \"" << previous << "\"";
    }
    previous = line;
  }
  return testing::AssertionSuccess();
}

// Nothing reached a register: no data, status or control access by either
// backend, and no ioperm() call unless allowed; where the claim had already
// written the control register, nothing but the safe state.
void Expect_Port_Untouched(const Machine& machine, bool ioperm_allowed) {
  for (const std::string& call : machine.ppdev.calls) {
    EXPECT_TRUE(call.find("PPW") == std::string::npos ||
                call.find("PPWCONTROL 0x02") != std::string::npos ||
                call.find("PPWDATA 0x00") != std::string::npos)
        << call;
    EXPECT_EQ(call.find("PPR"), call.find("PPRELEASE")) << call;
  }
  for (const std::string& call : machine.port_io.calls) {
    EXPECT_TRUE(ioperm_allowed && call.rfind("ioperm", 0) == 0) << call;
  }
}

TEST(OpenRealPort, PpdevWhenTheKernelListsThePort) {
  Machine machine;
  machine.list_port_at_0x378();
  platform::RealPortOpening result = machine.open();
  ASSERT_NE(result.port, nullptr) << result.message;
  EXPECT_NE(dynamic_cast<platform::PpdevPort*>(result.port.get()), nullptr);
  EXPECT_EQ(machine.ppdev.calls.front(), "open " + machine.tree.path("dev/parport1"));
  EXPECT_TRUE(machine.port_io.calls.empty());
}

// Stands in for the watcher, logging into the fakes' own call lists so
// that its start shows where it comes among the port's calls. Its link is
// a real descriptor (on /dev/null), which the opening owns and closes; it
// is logged as 7.
class LoggedWatcher : public platform::WatcherCalls {
 public:
  explicit LoggedWatcher(Machine& machine) : machine_(machine) {}
  int start(const platform::WatchedPort& port) override {
    log(port.ppdev_device,
        std::string("watcher for ") +
            (port.kind == platform::BackendKind::Direct_Io ? "direct I/O" : "ppdev"));
    device_ = port.ppdev_device;
    link_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return link_;
  }
  int link() const { return link_; }
  void share(int link, int fd) override {
    // The direct-I/O lock's descriptor is a real one, its number the system's.
    log(device_,
        "watcher " + name(link) + " gets " +
            (device_.empty() ? std::string(fd >= 0 ? "the lock" : "nothing") : std::to_string(fd)));
  }
  void finished(int link) override { log(device_, "watcher told " + name(link)); }

 private:
  std::string name(int link) const {
    return link >= 0 && link == link_ ? "7" : std::to_string(link);
  }
  void log(const std::string& device, const std::string& line) {
    (device.empty() ? machine_.port_io.calls : machine_.ppdev.calls).push_back(line);
  }
  Machine& machine_;
  std::string device_;
  int link_ = -1;
};

// The watcher exists before the port can see anything: through ppdev
// before the device is opened and claimed (the claim writes the control
// register), and holds each descriptor before its claim; by direct I/O
// once the registers are granted and before any write, and holds the
// lock's descriptor. A port refused after the watcher was started tells it
// so.
TEST(OpenRealPort, StartsTheWatcherBeforeThePortSeesAnything) {
  struct Case {
    const char* name;
    bool ppdev;
    std::function<void(Machine&)> arrange;
    bool opened;
    std::vector<std::string> first_calls;
    std::string last_call;
  };
  const Case cases[] = {
      {"ppdev",
       true,
       [](Machine&) {},
       true,
       {"watcher for ppdev", "open @/dev/parport1", "3 PPEXCL", "watcher 7 gets 3", "3 PPCLAIM"},
       ""},
      {"ppdev busy",
       true,
       [](Machine& m) {
         m.ppdev.fail("3 PPCLAIM", ENXIO);
         m.ppdev.fail("4 PPCLAIM", ENXIO);
       },
       false,
       {"watcher for ppdev", "open @/dev/parport1", "3 PPEXCL", "watcher 7 gets 3", "3 PPCLAIM",
        "close 3", "open @/dev/parport1", "watcher 7 gets 4", "4 PPCLAIM"},
       "watcher told 7"},
      {"direct I/O",
       false,
       [](Machine&) {},
       true,
       {"ioperm 0x378 3 on", "watcher for direct I/O", "watcher 7 gets the lock"},
       ""},
      {"direct I/O refused",
       false,
       [](Machine& m) { m.port_io.ioperm_error = EPERM; },
       false,
       {"ioperm 0x378 3 on"},
       ""},
  };
  for (const Case& c : cases) {
    Machine machine;
    if (c.ppdev) {
      machine.list_port_at_0x378();
    }
    c.arrange(machine);
    LoggedWatcher watcher(machine);
    const platform::RealPortOpening result =
        platform::open_real_port(machine.places, false, machine.ppdev, machine.port_io, watcher);
    EXPECT_EQ(result.port != nullptr, c.opened) << c.name << ": " << result.message;
    EXPECT_EQ(result.watcher.fd(), c.opened ? watcher.link() : -1) << c.name;
    std::vector<std::string> calls = c.ppdev ? machine.ppdev.calls : machine.port_io.calls;
    for (std::string& call : calls) {
      if (const auto at = call.find(machine.tree.path("")); at != std::string::npos) {
        call.replace(at, machine.tree.path("").size() - 1, "@");
      }
    }
    ASSERT_GE(calls.size(), c.first_calls.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(calls.begin(),
                                       calls.begin() + static_cast<long>(c.first_calls.size())),
              c.first_calls)
        << c.name;
    if (!c.last_call.empty()) {
      EXPECT_EQ(calls.back(), c.last_call) << c.name;
    } else if (!c.opened) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "watcher for direct I/O"), 0) << c.name;
    }
  }
}

// A ppdev device still open in a watcher whose program is gone (one that
// is stopped keeps it for good) is named as such; where another program
// has it open too, who holds the claim cannot be told, and nobody is named.
// This process's own children (its own watcher) are never the holder.
TEST(OpenRealPort, PpdevBusyNamesAnEndedSessionsWatcherWhereItCanTell) {
  struct Holder {
    const char* pid;
    const char* comm;
    bool own_child;
  };
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    const char* named;  // "" for no holder named
  };
  const Case cases[] = {
      {"a watcher alone",
       {{"4194401", "lptmenu-watch", false}},
       "; @/dev/parport1 is held by pid 4194401 (lptmenu-watch, the watcher of an ended session)"},
      {"two watchers",
       {{"4194401", "lptmenu-watch", false}, {"4194402", "lptmenu-watch", false}},
       " (lptmenu-watch, the watcher of an ended session), pid "},
      {"a watcher and a running session",
       {{"4194401", "lptmenu-watch", false}, {"4194402", "lptmenu", false}},
       ""},
      {"another program", {{"4194402", "cups", false}}, ""},
      {"this program's own watcher", {{"4194401", "lptmenu-watch", true}}, ""},
      {"nobody with the device open", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.list_port_at_0x378();
    machine.ppdev.fail("3 PPCLAIM", ENXIO);
    machine.ppdev.fail("4 PPCLAIM", ENXIO);
    for (const Holder& holder : c.holders) {
      const std::string folder = std::string("procfs/") + holder.pid;
      machine.tree.file(folder + "/comm", std::string(holder.comm) + "\n");
      machine.tree.file(folder + "/stat", std::string(holder.pid) + " (" + holder.comm + ") S " +
                                              std::to_string(holder.own_child ? ::getpid() : 1) +
                                              " 7 7 0 -1\n");
      machine.tree.folder(folder + "/fd");
      std::filesystem::create_symlink(machine.tree.path("dev/parport1"),
                                      machine.tree.path(folder + "/fd/5"));
    }
    const platform::RealPortOpening result = machine.open();
    ASSERT_EQ(result.port, nullptr);
    EXPECT_EQ(result.exit_status, platform::Exit_Busy);
    std::string named = c.named;
    if (const auto at = named.find('@'); at != std::string::npos) {
      named.replace(at, 1, machine.tree.path("").substr(0, machine.tree.path("").size() - 1));
    }
    if (named.empty()) {
      EXPECT_EQ(result.message.find("ended session"), std::string::npos) << result.message;
    } else {
      EXPECT_TRUE(Says(result.message, {named}));
    }
    EXPECT_TRUE(Fits(result.message)) << result.message;
  }
}

// The watcher of a session that has just died holds the port for a moment
// while it makes it safe: a second lptmenu started then gets the port
// once it is free, instead of being told to stop a program that is gone.
TEST(OpenRealPort, PpdevBusyForAMomentIsTriedAgain) {
  Machine machine;
  machine.list_port_at_0x378();
  machine.places.busy_retry_milliseconds = 1000;
  machine.ppdev.fail("3 PPCLAIM", ENXIO);
  machine.ppdev.fail("4 PPCLAIM", ENXIO);
  const platform::RealPortOpening result = machine.open();
  ASSERT_NE(result.port, nullptr) << result.message;
  // The second try is a device opened afresh (descriptor 5).
  EXPECT_EQ(std::count(machine.ppdev.calls.begin(), machine.ppdev.calls.end(), "5 PPCLAIM"), 1);
}

// "Finished" only when it is true: a set-up step that fails after the
// claim makes the safe state, and only when that fails too is the watcher
// left to try again, with the operator told to switch the board off. A
// claim cut short may still be granted to the file the watcher holds: the
// watcher is left to see to it, with nothing to do by hand.
TEST(OpenRealPort, AFailedSetUpTellsTheWatcherOnlyOnceTheBoardIsSafe) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, int, int>> failures;  // call, errno, occurrence
    bool told;
    bool by_hand;
  };
  const Case cases[] = {
      {"mode refused, safe state made", {{"3 PPSETMODE compat", EIO, 1}}, true, false},
      {"supply-off write refused, then made", {{"3 PPWCONTROL 0x02", EIO, 1}}, true, false},
      {"supply-off write refused twice",
       {{"3 PPWCONTROL 0x02", EIO, 1}, {"3 PPWCONTROL 0x02", EIO, 2}},
       false,
       true},
      {"mode refused, data write refused",
       {{"3 PPSETMODE compat", EIO, 1}, {"3 PPWDATA 0x00", EIO, 1}},
       false,
       true},
      {"held exclusively by another program",
       {{"3 PPCLAIM", ENXIO, 1}, {"4 PPCLAIM", ENXIO, 1}},
       true,
       false},
      {"shared claim cut short", {{"3 PPCLAIM", ENXIO, 1}, {"4 PPCLAIM", EINTR, 1}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.list_port_at_0x378();
    for (const auto& [call, error, occurrence] : c.failures) {
      machine.ppdev.fail(call, error, occurrence);
    }
    LoggedWatcher watcher(machine);
    const platform::RealPortOpening result =
        platform::open_real_port(machine.places, false, machine.ppdev, machine.port_io, watcher);
    ASSERT_EQ(result.port, nullptr);
    EXPECT_NE(result.exit_status, 0);
    const auto& calls = machine.ppdev.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "watcher told 7"), c.told ? 1 : 0);
    EXPECT_EQ(result.watcher.fd() >= 0, !c.told) << "the link is kept while the watcher acts";
    const bool by_hand = result.message.find("switch it off by hand") != std::string::npos;
    EXPECT_EQ(by_hand, c.by_hand) << result.message;
  }
}

// An end request that comes while a busy port is waited for ends the wait:
// no further try, so a port that frees meanwhile is never taken and nothing
// is written. The request comes from a timer in the middle of the first
// pause, through the program's own handlers; in a child, whose session
// state does not outlive it.
[[noreturn]] void Ended_During_The_Busy_Wait(Machine& machine) {
  platform::install_signal_handling();
  machine.places.busy_retry_milliseconds = 1000;
  // Busy on the first try (both claims), free from the second on.
  machine.ppdev.fail("3 PPCLAIM", ENXIO);
  machine.ppdev.fail("4 PPCLAIM", ENXIO);
  itimerval timer{};
  timer.it_value.tv_usec = 20000;  // within the first 50 ms pause
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  const platform::RealPortOpening result = machine.open();
  const auto& calls = machine.ppdev.calls;
  const long opens = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("open", 0) == 0;
  });
  std::fprintf(stderr, "port %s, end request %d, opens %ld, writes %ld\n",
               result.port ? "taken" : "refused", platform::end_request_signal(), opens,
               std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
                 return call.find("PPW") != std::string::npos;
               }));
  std::_Exit(0);
}

TEST(OpenRealPortDeathTest, AnEndRequestEndsTheBusyWaitWithNothingWritten) {
  Machine machine;
  machine.list_port_at_0x378();
  EXPECT_EXIT(Ended_During_The_Busy_Wait(machine), testing::ExitedWithCode(0),
              "port refused, end request 14, opens 2, writes 0\n");
}

// By direct I/O the lock of a session that has just died is its watcher's
// for the moment it takes to make the port safe: a second lptmenu waits
// for it as ppdev waits for the claim.
TEST(OpenRealPort, DirectIoLockBusyForAMomentIsTriedAgain) {
  Machine machine;
  machine.places.busy_retry_milliseconds = 1000;
  std::optional<platform::PortLock> dying(std::in_place, machine.places.lock);
  ASSERT_EQ(dying->refusal(), platform::Refusal::None) << dying->reason();
  std::thread watcher([&dying] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    dying.reset();
  });
  const platform::RealPortOpening result = machine.open();
  watcher.join();
  ASSERT_NE(result.port, nullptr) << result.message;
  EXPECT_NE(dynamic_cast<platform::DirectIoPort*>(result.port.get()), nullptr);
}

// Out of space or inodes, the lock's folder could not be made: the command
// given must look at a folder that exists.
TEST(OpenRealPort, AFullLockFileSystemNamesAFolderThatExists) {
  Machine machine;
  machine.tree.folder("run");
  machine.places.lock.dir = machine.tree.path("run/lptmenu");
  platform::TakeResult taking;
  taking.refusal = platform::Refusal::Lock_Failed;
  taking.error = ENOSPC;
  taking.reason = "making " + machine.places.lock.dir + ": No space left on device";
  const platform::PortRefusal refusal = platform::describe_refusal(
      platform::Refusal::Lock_Failed, platform::gather_port_facts(machine.places), taking,
      machine.places, true);
  EXPECT_TRUE(Says(refusal.message, {"(df -i " + machine.tree.path("run") + " shows it)"}));
}

TEST(OpenRealPort, DirectIoWhereTheFirmwareDeclaresAFreePort) {
  Machine machine;
  platform::RealPortOpening result = machine.open();
  ASSERT_NE(result.port, nullptr) << result.message;
  EXPECT_NE(dynamic_cast<platform::DirectIoPort*>(result.port.get()), nullptr);
  EXPECT_TRUE(machine.ppdev.calls.empty());
  EXPECT_EQ(machine.port_io.calls, std::vector<std::string>{"ioperm 0x378 3 on"});

  // A second lptmenu meanwhile is refused before ioperm.
  FakePortIo second_io;
  platform::RealPortOpening second =
      platform::open_real_port(machine.places, false, machine.ppdev, second_io);
  EXPECT_EQ(second.exit_status, platform::Exit_Busy);
  EXPECT_TRUE(second_io.calls.empty());

  result.port->write(0x378, 0xFF);
  EXPECT_EQ(result.port->read(0x379), 0x7F);
  result.port->write(0x37A, 0x02);
  result.port.reset();
  EXPECT_EQ(machine.port_io.calls,
            (std::vector<std::string>{"ioperm 0x378 3 on", "outb 0x378 0xff", "inb 0x379",
                                      "outb 0x37a 0x02", "ioperm 0x378 3 off"}));
  // The lock went with the port.
  EXPECT_EQ(platform::PortLock(machine.places.lock).refusal(), platform::Refusal::None);
}

struct RefusalCase {
  const char* name;
  std::function<void(Machine&)> arrange;
  int status;
  std::vector<std::string> says;  // "@" stands for the machine's folder
  bool ioperm_allowed = false;
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<RefusalCase> Refusal_Cases = {
    {"NoPortAnywhere",
     [](const Machine& m) { m.tree.file("pnp/00:03/id", "PNP0501\n"); },
     platform::Exit_No_Port,
     {"no parallel port at 0x378.\n"
      "  parport driver: @/proc does not exist (the kernel's parport driver is not loaded)\n"
      "  firmware: @/pnp declares no parallel port (PNP0400, PNP0401)\n"
      "  No port was touched. Load the parport_pc and ppdev modules (sudo modprobe -a "
      "parport_pc ppdev) and run lptmenu again. If modprobe answers \"Module parport_pc not "
      "found\", this kernel has no parallel-port support; if the modules load and the port is "
      "still not found, this machine has no parallel port at 0x378; to try the menu without the "
      "board, use lptmenu-sim."}},
    {"NoPnpBusAtAll",
     [](Machine& m) { std::filesystem::remove_all(m.places.pnp_devices); },
     platform::Exit_No_Port,
     {"firmware: @/pnp does not exist", "sudo modprobe -a parport_pc ppdev"}},
    {"DriverListsOnlyOtherPorts",
     [](const Machine& m) {
       m.tree.file("proc/parport0/base-addr", "632\t1656\n");
       m.declare_port("io 0x278-0x27f");
     },
     platform::Exit_No_Port,
     {"parport driver: @/proc lists no port at 0x378 (parport0 at 0x278)",
      "firmware: @/pnp declares no parallel port at 0x378-0x37a (00:03 PNP0400 io 0x278-0x27f)",
      "This machine has no parallel port at 0x378", "lptmenu-sim"}},
    {"ParportDriverWithoutPpdev",
     [](Machine& m) {
       m.list_port_at_0x378();
       m.ppdev.fail("open " + m.tree.path("dev/parport1"), ENOENT);
     },
     platform::Exit_No_Port,
     {"the parallel port at 0x378 is parport1 of the kernel's parport driver, but there is no "
      "ppdev device for it",
      "  ppdev: opening @/dev/parport1: No such file or directory\n",
      "Load the ppdev module (sudo modprobe ppdev)", "lptmenu-sim"}},
    {"ParportClaimWithoutListing",
     [](const Machine& m) {
       m.tree.file("ioports", "0000-0cf7 : PCI Bus 0000:00\n  0378-037a : parport0\n");
     },
     platform::Exit_No_Port,
     {"is parport0 of the kernel's parport driver",
      "I/O port claims: @/ioports shows 0378-037a : parport0",
      "Load the ppdev module (sudo modprobe ppdev)"}},
    {"AnotherDriverHoldsTheRange",
     [](const Machine& m) {
       m.tree.file("ioports", "0000-0cf7 : PCI Bus 0000:00\n  0370-037f : something\n");
     },
     platform::Exit_Busy,
     {"held by a kernel driver", "@/ioports shows 0370-037f : something", "Unload that driver"}},
    // The whole range counts: a driver on the control register alone holds
    // the supply line.
    {"AnotherDriverHoldsTheControlRegisterOnly",
     [](const Machine& m) {
       m.tree.file("ioports", "0000-0cf7 : PCI Bus 0000:00\n  037a-037a : something\n");
     },
     platform::Exit_Busy,
     {"held by a kernel driver", "@/ioports shows 037a-037a : something"}},
    {"UnreadableParportEntry",
     [](const Machine& m) {
       m.tree.file("proc/parport0/base-addr", "632\t1656\n");
       m.tree.folder("proc/parport1/base-addr");
     },
     platform::Exit_Failed,
     {"could not tell whether the parallel port at 0x378 may be used.\n"
      "  parport driver: @/proc/parport1/base-addr unreadable (Is a directory) (parport0 at "
      "0x278)\n"
      "  Mend what the line above names and run lptmenu again; to try the menu without the "
      "board, use lptmenu-sim."}},
    {"UnreadableIoports",
     [](Machine& m) { std::filesystem::remove(m.places.ioports); },
     platform::Exit_Failed,
     {"could not tell", "I/O port claims: @/ioports unreadable (No such file or directory)"}},
    {"UnreadablePnpDevice",
     [](const Machine& m) { m.tree.folder("pnp/00:01/id"); },
     platform::Exit_Failed,
     {"could not tell", "firmware: @/pnp/00:01/id unreadable (Is a directory)"}},
    {"ClaimsHiddenFromAnOrdinaryUser",
     [](const Machine& m) {
       m.tree.file("ioports", "0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n");
     },
     platform::Exit_Permission,
     {"permission refused for direct I/O on the parallel port at 0x378.\n"
      "  firmware: 00:03 PNP0400 io 0x378-0x37f\n"
      "  I/O port claims: @/ioports shows this user no addresses",
      "cannot be told that no driver holds the port",
      "Run lptmenu as root (sudo lptmenu), or load the parport_pc and ppdev modules"}},
    {"LockFolderWritableByOthers",
     [](Machine& m) {
       m.tree.folder("lock");
       std::filesystem::permissions(
           m.places.lock.dir, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
     },
     platform::Exit_Failed,
     {"could not be set up",
      "direct I/O lock: @/lock has mode 1777, writable by others, who could replace the lock "
      "file",
      "Remove what the line above names"}},
    {"LockFileOpenToOthers",
     [](const Machine& m) { m.tree.file("lock/port-0x378.lock", ""); },
     platform::Exit_Failed,
     {"direct I/O lock: @/lock/port-0x378.lock has mode 0644, not 0600: others could open it "
      "and hold the lock"}},
    {"LockHeldOnARemovedFile",
     [](const Machine& m) { real_port_fakes::Hold_Lock_Elsewhere(m.places.lock, true); },
     platform::Exit_Busy,
     {"the parallel port at 0x378 is busy, driven by another program.",
      "direct I/O lock: pid 4194400 (lptmenu) holds the lock on @/lock/port-0x378.lock, which has "
      "been "
      "removed since",
      "Stop the other lptmenu and run lptmenu again"}},
    // ppdev loaded under a running direct-I/O lptmenu: its lock still counts.
    {"PpdevWhileDirectIoHoldsTheLock",
     [](const Machine& m) {
       m.list_port_at_0x378();
       real_port_fakes::Hold_Lock_Elsewhere(m.places.lock, false);
     },
     platform::Exit_Busy,
     {"the parallel port at 0x378 is busy, driven by another program by direct I/O.\n"
      "  parport driver: parport1 at 0x378\n"
      "  direct I/O lock: @/lock/port-0x378.lock is locked by pid 4194400 (lptmenu)\n"
      "  Stop the other lptmenu and run lptmenu again;"}},
    {"PpdevWhileDirectIoHoldsARemovedLock",
     [](const Machine& m) {
       m.list_port_at_0x378();
       real_port_fakes::Hold_Lock_Elsewhere(m.places.lock, true);
     },
     platform::Exit_Busy,
     {"driven by another program by direct I/O",
      "pid 4194400 (lptmenu) holds the lock on @/lock/port-0x378.lock, which has been removed"}},
    {"PpdevWithLocksUnreadable",
     [](Machine& m) {
       m.list_port_at_0x378();
       std::filesystem::remove(m.places.lock.proc_locks);
     },
     platform::Exit_Failed,
     {"could not tell", "direct I/O lock: @/locks unreadable (No such file or directory)"}},
    {"IopermRefused",
     [](Machine& m) { m.port_io.ioperm_error = EPERM; },
     platform::Exit_Permission,
     {"permission refused for direct I/O on the parallel port at 0x378.\n"
      "  firmware: 00:03 PNP0400 io 0x378-0x37f\n"
      "  direct I/O: ioperm(0x378, 3) refused: Operation not permitted (it needs the raw-I/O "
      "capability, CAP_SYS_RAWIO)\n"
      "  Run lptmenu as root (sudo lptmenu), or load the parport_pc and ppdev modules (sudo "
      "modprobe -a parport_pc ppdev) and use it through ppdev; to try the menu without the "
      "board, use lptmenu-sim."},
     true},
    {"IopermRefusedUnderLockdown",
     [](Machine& m) {
       m.port_io.ioperm_error = EPERM;
       m.tree.file("lockdown", "none [integrity] confidentiality\n");
     },
     platform::Exit_Permission,
     {"Operation not permitted; the kernel is locked down (integrity), as under Secure Boot, "
      "and allows no raw port I/O",
      "modprobe -a parport_pc ppdev"},
     true},
    {"IopermRefusedWithoutLockdown",
     [](Machine& m) {
       m.port_io.ioperm_error = EPERM;
       m.tree.file("lockdown", "[none] integrity confidentiality\n");
     },
     platform::Exit_Permission,
     {"Operation not permitted (it needs the raw-I/O capability, CAP_SYS_RAWIO)\n"},
     true},
    // A processor without port instructions: ioperm is refused as missing.
    {"NoPortInstructions",
     [](Machine& m) { m.port_io.ioperm_error = ENOSYS; },
     platform::Exit_No_Port,
     {"the parallel port at 0x378 has no driver here.\n"
      "  firmware: 00:03 PNP0400 io 0x378-0x37f\n"
      "  direct I/O: not available on this architecture (x86 only)\n"
      "  Load the parport_pc and ppdev modules (sudo modprobe -a parport_pc ppdev) and run "
      "lptmenu again; to try the menu without the board, use lptmenu-sim."},
     true},
    {"PpdevClaimRefusedPortBusy",
     [](Machine& m) {
       m.list_port_at_0x378();
       m.ppdev.fail("3 PPCLAIM", ENXIO);
       m.ppdev.fail("4 PPCLAIM", ENXIO);
     },
     platform::Exit_Busy,
     {"the parallel port at 0x378 is busy, held by another program.\n",
      "  ppdev: claiming the port on @/dev/parport1 failed (PPCLAIM)",
      "Stop the program that holds @/dev/parport1", "lptmenu-sim"}},
    {"PpdevSetUpFailureNamesTheStep",
     [](Machine& m) {
       m.list_port_at_0x378();
       m.ppdev.fail("3 PPDATADIR 0", EIO);
     },
     platform::Exit_Failed,
     {"could not be set up", "(PPDATADIR)", "lptmenu-sim"}},
    {"PpdevOpenWithTooManyOpenFiles",
     [](Machine& m) {
       m.list_port_at_0x378();
       m.ppdev.fail("open " + m.tree.path("dev/parport1"), EMFILE);
     },
     platform::Exit_Failed,
     {"could not be set up.\n  ppdev: opening @/dev/parport1: Too many open files\n"
      "  Raise the limit on open files (ulimit -n) and run lptmenu again"}},
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SayWhatWasLookedAtAndTouchNoPort) {
  const RefusalCase& test = GetParam();
  Machine machine;
  test.arrange(machine);
  const platform::RealPortOpening result = machine.open();
  ASSERT_EQ(result.port, nullptr);
  EXPECT_EQ(result.exit_status, test.status) << result.message;
  std::string root = machine.tree.path("");
  root.pop_back();  // its "/"
  std::vector<std::string> says;
  for (std::string part : test.says) {
    for (auto at = part.find('@'); at != std::string::npos; at = part.find('@', at)) {
      part.replace(at, 1, root);
    }
    says.push_back(part);
  }
  EXPECT_TRUE(Says(result.message, says));
  EXPECT_TRUE(Fits(result.message));
  Expect_Port_Untouched(machine, test.ioperm_allowed);
  EXPECT_TRUE(machine.ppdev.all_closed());
  if (test.status == platform::Exit_Busy &&
      test.says[0].find("by direct I/O") != std::string::npos) {
    EXPECT_TRUE(machine.ppdev.calls.empty()) << "the ppdev device was opened";
  }
  // A refusal leaves the lock free (once no one else holds it).
  std::ofstream(machine.places.lock.proc_locks).flush();
  EXPECT_NE(platform::PortLock(machine.places.lock).refusal(), platform::Refusal::Lock_Busy);
}

// Root is never told to use sudo: the same machines, the same refusals,
// with remedies it can type as they are.
TEST_P(Refusals, AsRootNeedNoSudo) {
  const RefusalCase& test = GetParam();
  Machine machine;
  machine.as_root = true;
  test.arrange(machine);
  const platform::RealPortOpening result = machine.open();
  ASSERT_EQ(result.port, nullptr);
  EXPECT_EQ(result.exit_status, test.status);
  EXPECT_EQ(result.message.find("sudo"), std::string::npos) << result.message;
  EXPECT_TRUE(Fits(result.message));
}

INSTANTIATE_TEST_SUITE_P(Machines, Refusals, testing::ValuesIn(Refusal_Cases),
                         [](const auto& row) { return std::string(row.param.name); });

// What root is told instead, where the user is told to use sudo.
TEST(OpenRealPort, RootGetsTheCommandsWithoutSudo) {
  Machine machine;
  machine.as_root = true;
  machine.tree.file("pnp/00:03/id", "PNP0501\n");
  EXPECT_TRUE(Says(machine.open().message,
                   {"Load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev) and run "
                    "lptmenu again."}));

  machine.port_io.ioperm_error = EPERM;
  machine.declare_port("io 0x378-0x37f");
  EXPECT_TRUE(Says(machine.open().message,
                   {"Run lptmenu as root with all its capabilities (not in a container that "
                    "drops them), or load the parport_pc and ppdev modules (modprobe -a "
                    "parport_pc ppdev) and use it through ppdev;"}));
}

// With no descriptor left, no list can be read: no answer, never "no port"
// and never direct I/O. Run in a child, whose limit does not bind the rest.
[[noreturn]] void Open_Without_Descriptors(Machine& machine) {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_NOFILE, &none);
  const platform::RealPortOpening result = machine.open();
  std::fprintf(stderr, "%s|%zu", result.message.c_str(), machine.port_io.calls.size());
  std::_Exit(result.port ? 100 : result.exit_status);
}

TEST(OpenRealPortDeathTest, TooManyOpenFilesIsNoAnswer) {
  Machine machine;
  EXPECT_EXIT(
      Open_Without_Descriptors(machine), testing::ExitedWithCode(platform::Exit_Failed),
      "could not tell whether the parallel port at 0x378 may be used.\n  parport driver: "
      "listing .*: Too many open files\n  Raise the limit on open files \\(ulimit -n\\).*\\|0$");
}

TEST(OpenRealPort, PermissionRefusedNamesTheOwningGroup) {
  Machine machine;
  machine.list_port_at_0x378();
  const std::string device = machine.tree.path("dev/parport1");
  machine.ppdev.fail("open " + device, EACCES);
  struct stat status {};
  ASSERT_EQ(::stat(device.c_str(), &status), 0);
  const std::string gid = std::to_string(status.st_gid);
  machine.tree.file("group", "wheel:x:" + gid + "1:\nlp:x:" + gid + ":\ndialout:x:" + gid + "2:\n");

  const platform::RealPortOpening result = machine.open();
  ASSERT_EQ(result.port, nullptr);
  EXPECT_EQ(result.exit_status, platform::Exit_Permission);
  EXPECT_EQ(Unwrapped(result.message),
            "permission refused for the parallel port at 0x378.\n  ppdev: opening " + device +
                ": Permission denied\n  Join the group that owns " + device +
                ", lp (sudo usermod -aG lp \"$(id -un)\") and log in again; to try "
                "the menu without the board, use lptmenu-sim.");
  Expect_Port_Untouched(machine, false);  // nor direct I/O tried on a port ppdev refuses
}

}  // namespace
