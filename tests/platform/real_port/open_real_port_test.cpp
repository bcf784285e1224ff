// Choosing the backend and refusing clearly: ppdev first when the kernel
// lists a port at 0x378, direct I/O only when no ppdev device exists, and
// for each refusal its message and exit status, with nothing written to any
// port on the way.
#include "platform/real_port/open_real_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "real_port_fakes.h"

namespace {

using real_port_fakes::FakePortIo;
using real_port_fakes::FakePpdev;
using real_port_fakes::TempTree;

class OpenRealPort : public testing::Test {
 protected:
  // A machine whose kernel lists parport0 at 0x278 and parport1 at 0x378.
  void list_port_at_0x378() {
    tree.file("proc/parport0/base-addr", "632\t1656\n");
    tree.file("proc/parport1/base-addr", "888\t1912\n");
    tree.file("dev/parport1", "");
  }

  platform::RealPortOpening& open() {
    opening = platform::open_real_port(places, ppdev, port_io);
    return opening;
  }

  // The message holds every one of parts.
  static void expect_says(const std::string& message, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
      EXPECT_NE(message.find(part), std::string::npos) << "message\n"
                                                       << message << "\nlacks \"" << part << "\"";
    }
  }

  // Nothing reached a register: no data, status or control access by either backend.
  void expect_port_untouched() const {
    for (const std::string& call : ppdev.calls) {
      EXPECT_EQ(call.find("PPW"), std::string::npos) << call;
      EXPECT_EQ(call.find("PPR"), call.find("PPRELEASE")) << call;
    }
    for (const std::string& call : port_io.calls) {
      EXPECT_EQ(call.rfind("ioperm", 0), 0u) << call;
    }
  }

  TempTree tree;
  platform::RealPortPlaces places{tree.path("proc"), tree.path("dev"), tree.path("lockdown"),
                                  tree.path("group")};
  FakePpdev ppdev;
  FakePortIo port_io;
  platform::RealPortOpening opening;
};

TEST_F(OpenRealPort, PpdevWhenTheKernelListsThePort) {
  list_port_at_0x378();
  platform::RealPortOpening& result = open();
  ASSERT_NE(result.port, nullptr) << result.message;
  EXPECT_NE(dynamic_cast<platform::PpdevPort*>(result.port.get()), nullptr);
  EXPECT_EQ(ppdev.calls.front(), "open " + tree.path("dev/parport1"));
  EXPECT_TRUE(port_io.calls.empty());
}

TEST_F(OpenRealPort, DirectIoWhenThereIsNoPpdevDevice) {
  platform::RealPortOpening& result = open();
  ASSERT_NE(result.port, nullptr) << result.message;
  EXPECT_NE(dynamic_cast<platform::DirectIoPort*>(result.port.get()), nullptr);
  EXPECT_TRUE(ppdev.calls.empty());
  EXPECT_EQ(port_io.calls, std::vector<std::string>{"ioperm 0x378 3 on"});

  result.port->write(0x378, 0xFF);
  EXPECT_EQ(result.port->read(0x379), 0x7F);
  result.port->write(0x37A, 0x02);
  result.port.reset();
  EXPECT_EQ(port_io.calls,
            (std::vector<std::string>{"ioperm 0x378 3 on", "outb 0x378 0xff", "inb 0x379",
                                      "outb 0x37a 0x02", "ioperm 0x378 3 off"}));
}

TEST_F(OpenRealPort, DirectIoWhenTheListedPortHasNoDeviceFile) {
  list_port_at_0x378();
  ppdev.fail("open " + tree.path("dev/parport1"), ENOENT);
  platform::RealPortOpening& result = open();
  ASSERT_NE(result.port, nullptr) << result.message;
  EXPECT_NE(dynamic_cast<platform::DirectIoPort*>(result.port.get()), nullptr);
}

TEST_F(OpenRealPort, NoPortWithoutParportDriverOrRawIo) {
  port_io.ioperm_error = EPERM;
  platform::RealPortOpening& result = open();
  ASSERT_EQ(result.port, nullptr);
  EXPECT_EQ(result.exit_status, platform::Exit_No_Port);
  EXPECT_EQ(result.message,
            "no parallel port at 0x378 could be opened.\n"
            "  ppdev: " +
                tree.path("proc") +
                " does not exist (the kernel knows no parallel port)\n"
                "  direct I/O: ioperm(0x378, 3) refused: Operation not permitted (it needs the "
                "raw-I/O capability, CAP_SYS_RAWIO)\n"
                "  Load the parport_pc and ppdev modules (sudo modprobe -a parport_pc ppdev) and "
                "run lptmenu again; to try the menu without the board, use lptmenu-sim.");
  expect_port_untouched();
}

TEST_F(OpenRealPort, NoPortNamesWhatTheKernelListsAndAMissingPpdev) {
  list_port_at_0x378();
  tree.file("proc/parport1/base-addr", "956\t1980\n");
  port_io.ioperm_error = EPERM;
  EXPECT_EQ(open().exit_status, platform::Exit_No_Port);
  expect_says(opening.message, {"lists no port at 0x378 (parport0 at 0x278, parport1 at 0x3bc)"});

  list_port_at_0x378();
  ppdev.fail("open " + tree.path("dev/parport1"), ENOENT);
  EXPECT_EQ(open().exit_status, platform::Exit_No_Port);
  expect_says(opening.message,
              {"parport1 is the port at 0x378, but opening " + tree.path("dev/parport1") +
               ": No such file or directory (is the ppdev module loaded?)"});
}

TEST_F(OpenRealPort, NoPortUnderKernelLockdown) {
  port_io.ioperm_error = EPERM;
  tree.file("lockdown", "none [integrity] confidentiality\n");
  EXPECT_EQ(open().exit_status, platform::Exit_No_Port);
  expect_says(opening.message,
              {"ioperm(0x378, 3) refused: Operation not permitted; the kernel is locked down "
               "(integrity), as under Secure Boot, and allows no raw port I/O",
               "Load the parport_pc and ppdev modules", "lptmenu-sim"});

  tree.file("lockdown", "[none] integrity confidentiality\n");
  EXPECT_EQ(open().exit_status, platform::Exit_No_Port);
  expect_says(opening.message, {"CAP_SYS_RAWIO"});
  EXPECT_EQ(opening.message.find("locked down"), std::string::npos);
}

TEST_F(OpenRealPort, PermissionRefusedNamesTheOwningGroup) {
  list_port_at_0x378();
  ppdev.fail("open " + tree.path("dev/parport1"), EACCES);
  struct stat status {};
  ASSERT_EQ(::stat(tree.path("dev/parport1").c_str(), &status), 0);
  const std::string gid = std::to_string(status.st_gid);
  tree.file("group", "wheel:x:" + gid + "1:\nlp:x:" + gid + ":\ndialout:x:" + gid + "2:\n");
  const std::string name = "lp";

  platform::RealPortOpening& result = open();
  ASSERT_EQ(result.port, nullptr);
  EXPECT_EQ(result.exit_status, platform::Exit_Permission);
  EXPECT_EQ(result.message,
            "permission refused for the parallel port at 0x378.\n  ppdev: opening " +
                tree.path("dev/parport1") + ": Permission denied\n  Join the group that owns " +
                tree.path("dev/parport1") + ", " + name + " (sudo usermod -aG " + name +
                " \"$USER\") and log in again; to try the menu without the "
                "board, use lptmenu-sim.");
  EXPECT_TRUE(port_io.calls.empty()) << "direct I/O must not be tried on a port ppdev refuses";
  expect_port_untouched();
}

TEST_F(OpenRealPort, PortBusyHeldByAnotherProgram) {
  list_port_at_0x378();
  ppdev.fail("3 PPCLAIM", ENXIO);
  ppdev.fail("4 PPCLAIM", ENXIO);
  platform::RealPortOpening& result = open();
  ASSERT_EQ(result.port, nullptr);
  EXPECT_EQ(result.exit_status, platform::Exit_Busy);
  expect_says(result.message,
              {"the parallel port at 0x378 is busy, held by another program.\n",
               "  ppdev: claiming the port on " + tree.path("dev/parport1") + " failed (PPCLAIM)",
               "Stop the program that holds " + tree.path("dev/parport1"), "lptmenu-sim"});
  EXPECT_TRUE(port_io.calls.empty()) << "direct I/O must not fight another program for the port";
  EXPECT_TRUE(ppdev.all_closed());
  expect_port_untouched();
}

TEST_F(OpenRealPort, SetUpFailureNamesTheStep) {
  list_port_at_0x378();
  ppdev.fail("3 PPDATADIR 0", EIO);
  platform::RealPortOpening& result = open();
  ASSERT_EQ(result.port, nullptr);
  EXPECT_EQ(result.exit_status, platform::Exit_Failed);
  expect_says(result.message, {"could not be set up", "(PPDATADIR)", "lptmenu-sim"});
  EXPECT_TRUE(port_io.calls.empty());
  expect_port_untouched();
}

}  // namespace
