// The ppdev backend against a fake driver: the ioctls it makes when opening
// the port, how it reads the driver's refusals, and that a failed register
// access is reported under the operation that failed.
#include "platform/real_port/ppdev_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "real_port_fakes.h"

namespace {

using platform::Refusal;
using real_port_fakes::FakePpdev;

// Opening puts this path into the logged open call and into the reasons and failure messages, so
// the tables below spell it out and must change with it.
const std::string Device = "/dev/parport0";

// One planned refusal, handed to FakePpdev::fail. The text has to match the fake's log entry
// exactly, descriptor number and argument included: "3 PPCLAIM" does not fail a claim made on
// descriptor 4.
struct Failure {
  std::string call;
  int error;
  // Counts identical call texts from 1. PermissionRefusedOnReopen uses 2, so the first open of the
  // device succeeds and the second gets EPERM.
  int occurrence = 1;
};

struct OpeningCase {
  const char* name;
  std::vector<Failure> failures;
  bool opened;
  Refusal refusal;                 // when not opened
  std::string reason_says;         // when not opened
  std::vector<std::string> calls;  // through the end of the port's life
  bool left_unsafe = false;
  bool claim_unsettled = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its output
// instead of the bytes of the struct.
void PrintTo(const OpeningCase& row, std::ostream* out) {
  *out << row.name;
}

// The claim writes the control register (the kernel's 0x0C: supply
// enabled), so the supply is disabled before anything else. Each
// descriptor goes to the watcher before its claim; the claim goes with the
// last descriptor on the file, so closing is all the backend does.
const std::vector<std::string> Exclusive_Claim = {
    "open /dev/parport0", "3 PPEXCL",           "watcher gets 3", "3 PPCLAIM",
    "3 PPWCONTROL 0x02",  "3 PPSETMODE compat", "3 PPDATADIR 0",  "close 3"};
const std::vector<std::string> Shared_Claim_Asked = {
    "open /dev/parport0", "3 PPEXCL",       "watcher gets 3", "3 PPCLAIM", "close 3",
    "open /dev/parport0", "watcher gets 4", "4 PPCLAIM"};

std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

const std::vector<OpeningCase> Opening_Cases = {
    {"ExclusiveClaim", {}, true, Refusal::Ppdev_Failed, "", Exclusive_Claim},
    {"SharedClaimWhereAnotherDriverHasThePort",
     {{"3 PPCLAIM", ENXIO}},
     true,
     Refusal::Ppdev_Failed,
     "",
     Then(Shared_Claim_Asked,
          {"4 PPWCONTROL 0x02", "4 PPSETMODE compat", "4 PPDATADIR 0", "close 4"})},
    {"HeldExclusivelyByAnotherProgram",
     {{"3 PPCLAIM", ENXIO}, {"4 PPCLAIM", ENXIO}},
     false,
     Refusal::Ppdev_Busy,
     "claiming the port on /dev/parport0 failed (PPCLAIM)",
     Then(Shared_Claim_Asked, {"close 4"})},
    // An end request cut the wait: the file is let go, which takes its
    // request off the kernel's list once the watcher's copy goes too; no
    // second claim is asked on it, and the watcher is left to see to a
    // grant that comes first.
    {"SharedWaitInterrupted",
     {{"3 PPCLAIM", ENXIO}, {"4 PPCLAIM", EINTR}},
     false,
     Refusal::Ppdev_Busy,
     "(PPCLAIM): Interrupted system call",
     Then(Shared_Claim_Asked, {"close 4"}),
     false,
     true},
    {"NoDeviceFile",
     {{"open /dev/parport0", ENOENT}},
     false,
     Refusal::Ppdev_Missing,
     "opening /dev/parport0: No such file or directory",
     {"open /dev/parport0"}},
    {"NoDriverBehindTheFile",
     {{"open /dev/parport0", ENXIO}},
     false,
     Refusal::Ppdev_Missing,
     "opening /dev/parport0",
     {"open /dev/parport0"}},
    {"PermissionDenied",
     {{"open /dev/parport0", EACCES}},
     false,
     Refusal::Ppdev_Permission,
     "opening /dev/parport0: Permission denied",
     {"open /dev/parport0"}},
    {"PermissionRefusedOnReopen",
     {{"3 PPCLAIM", ENXIO}, {"open /dev/parport0", EPERM, 2}},
     false,
     Refusal::Ppdev_Permission,
     "opening /dev/parport0",
     {"open /dev/parport0", "3 PPEXCL", "watcher gets 3", "3 PPCLAIM", "close 3",
      "open /dev/parport0"}},
    {"NotAPpdevDevice",
     {{"3 PPEXCL", ENOTTY}},
     false,
     Refusal::Ppdev_Failed,
     "asking for exclusive use on /dev/parport0 failed (PPEXCL)",
     {"open /dev/parport0", "3 PPEXCL", "close 3"}},
    // A set-up step that fails after the claim leaves the board safe
    // before the claim is let go.
    {"ModeRefusedMakesTheSafeState",
     {{"3 PPSETMODE compat", EINVAL}},
     false,
     Refusal::Ppdev_Failed,
     "setting compatibility mode on /dev/parport0 failed (PPSETMODE): Invalid argument",
     {"open /dev/parport0", "3 PPEXCL", "watcher gets 3", "3 PPCLAIM", "3 PPWCONTROL 0x02",
      "3 PPSETMODE compat", "3 PPWCONTROL 0x02", "3 PPWDATA 0x00", "close 3"}},
    {"DirectionRefusedMakesTheSafeState",
     {{"3 PPDATADIR 0", EIO}},
     false,
     Refusal::Ppdev_Failed,
     "driving the data lines on /dev/parport0 failed (PPDATADIR)",
     {"open /dev/parport0", "3 PPEXCL", "watcher gets 3", "3 PPCLAIM", "3 PPWCONTROL 0x02",
      "3 PPSETMODE compat", "3 PPDATADIR 0", "3 PPWCONTROL 0x02", "3 PPWDATA 0x00", "close 3"}},
    // The write right after the claim refused: the safe state tried whole.
    {"FirstControlWriteRefusedThenMade",
     {{"3 PPWCONTROL 0x02", EIO}},
     false,
     Refusal::Ppdev_Failed,
     "writing the control register on /dev/parport0 failed (PPWCONTROL): Input/output error",
     {"open /dev/parport0", "3 PPEXCL", "watcher gets 3", "3 PPCLAIM", "3 PPWCONTROL 0x02",
      "3 PPWCONTROL 0x02", "3 PPWDATA 0x00", "close 3"}},
    {"FirstControlWriteRefusedAgain",
     {{"3 PPWCONTROL 0x02", EIO}, {"3 PPWCONTROL 0x02", EIO, 2}},
     false,
     Refusal::Ppdev_Failed,
     "(PPWCONTROL)",
     {"open /dev/parport0", "3 PPEXCL", "watcher gets 3", "3 PPCLAIM", "3 PPWCONTROL 0x02",
      "3 PPWCONTROL 0x02", "3 PPWDATA 0x00", "close 3"},
     true},
    {"ModeRefusedAndTheSafeStateToo",
     {{"3 PPSETMODE compat", EINVAL}, {"3 PPWDATA 0x00", EIO}},
     false,
     Refusal::Ppdev_Failed,
     "(PPSETMODE)",
     {"open /dev/parport0", "3 PPEXCL", "watcher gets 3", "3 PPCLAIM", "3 PPWCONTROL 0x02",
      "3 PPSETMODE compat", "3 PPWCONTROL 0x02", "3 PPWDATA 0x00", "close 3"},
     true},
};

class PpdevOpening : public testing::TestWithParam<OpeningCase> {};

TEST_P(PpdevOpening, MakesTheseCalls) {
  const OpeningCase& test = GetParam();
  FakePpdev kernel;
  for (const Failure& failure : test.failures) {
    kernel.fail(failure.call, failure.error, failure.occurrence);
  }
  {
    platform::TakeResult opening = platform::open_ppdev_port(Device, kernel, [&kernel](int fd) {
      kernel.calls.push_back("watcher gets " + std::to_string(fd));
    });
    ASSERT_EQ(opening.port != nullptr, test.opened) << opening.reason;
    if (!test.opened) {
      EXPECT_EQ(opening.refusal, test.refusal);
      EXPECT_NE(opening.reason.find(test.reason_says), std::string::npos) << opening.reason;
    }
    // Left unsafe only when the safe state was refused, unsettled only
    // when a claim was cut short: the watcher must then not be told that
    // it has nothing to do.
    EXPECT_EQ(opening.left_unsafe, test.left_unsafe);
    EXPECT_EQ(opening.claim_unsettled, test.claim_unsettled);
  }
  EXPECT_EQ(kernel.calls, test.calls);
  EXPECT_TRUE(kernel.all_closed());
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Claims, PpdevOpening, testing::ValuesIn(Opening_Cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The watcher's own claim after a death with the claim asked and never had
// on the program's file: only while nobody else holds the port by the
// kernel's word, each claim cut short let go and asked afresh.
TEST(PpdevClaimAfresh, ClaimsOnlyAPortNobodyElseHolds) {
  struct Case {
    const char* name;
    const char* holder;  // the kernel's file, nullptr: not there
    std::vector<Failure> failures;
    bool claimed;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> claims = {"open /dev/parport0", "3 PPCLAIM"};
  const Case cases[] = {
      {"free", "none\n", {}, true, claims},
      // Any holder named (every ppdev file is "ppdev0"): that program's
      // claim has written over whatever a grant to the dead session left.
      {"held by another ppdev program", "ppdev0\n", {}, false, {}},
      {"held by the printer driver", "lp0\n", {}, false, {}},
      // Not known: claimed, waiting for the port if need be.
      {"holder not shown", nullptr, {}, true, claims},
      {"holder file empty", "", {}, true, claims},
      {"claim cut short by a stop, then had",
       "none\n",
       {{"3 PPCLAIM", EINTR}},
       true,
       {"open /dev/parport0", "3 PPCLAIM", "close 3", "open /dev/parport0", "4 PPCLAIM"}},
      {"held exclusively by then",
       "none\n",
       {{"3 PPCLAIM", ENXIO}},
       false,
       {"open /dev/parport0", "3 PPCLAIM", "close 3"}},
      {"device gone", "none\n", {{"open /dev/parport0", ENOENT}}, false, {"open /dev/parport0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    real_port_fakes::TempTree tree;
    if (c.holder != nullptr) {
      tree.file("active", c.holder);
    }
    FakePpdev kernel;
    for (const Failure& failure : c.failures) {
      kernel.fail(failure.call, failure.error, failure.occurrence);
    }
    auto port = platform::claim_afresh_for_safe_state(Device, tree.path("active"), kernel);
    EXPECT_EQ(port != nullptr, c.claimed);
    EXPECT_EQ(kernel.calls, c.calls);
    port.reset();
    EXPECT_TRUE(kernel.all_closed());
  }
}

// A stopped watcher's claims cut short again and again: it gives up
// rather than loop for ever.
TEST(PpdevClaimAfresh, GivesUpAfterManyCutClaims) {
  real_port_fakes::TempTree tree;
  tree.file("active", "none\n");
  FakePpdev kernel;
  for (int fd = 3; fd < 3 + 200; ++fd) {
    kernel.fail(std::to_string(fd) + " PPCLAIM", EINTR);
  }
  EXPECT_EQ(platform::claim_afresh_for_safe_state(Device, tree.path("active"), kernel), nullptr);
  EXPECT_TRUE(kernel.all_closed());
  EXPECT_LT(kernel.calls.size(), 600U);
}

// Each register access is the one ioctl that belongs to it.
TEST(PpdevRegisters, OneIoctlPerAccess) {
  FakePpdev kernel;
  kernel.status = 0x5F;
  platform::TakeResult opening = platform::open_ppdev_port(Device, kernel);
  ASSERT_NE(opening.port, nullptr);
  kernel.calls.clear();

  opening.port->write(0x378, 0xFF);
  opening.port->write(0x378, 0xFF);
  opening.port->write(0x37A, 0x02);
  EXPECT_EQ(opening.port->read(0x379), 0x5F);
  opening.port->write(0x37A, 0x00);

  EXPECT_EQ(kernel.calls,
            (std::vector<std::string>{"3 PPWDATA 0xff", "3 PPWDATA 0xff", "3 PPWCONTROL 0x02",
                                      "3 PPRSTATUS", "3 PPWCONTROL 0x00"}));
}

TEST(PpdevRegisters, NoOtherRegisterIsReached) {
  FakePpdev kernel;
  platform::TakeResult opening = platform::open_ppdev_port(Device, kernel);
  ASSERT_NE(opening.port, nullptr);
  kernel.calls.clear();

  EXPECT_THROW(opening.port->write(0x379, 0), platform::PortFailure);
  EXPECT_THROW(opening.port->read(0x378), platform::PortFailure);
  EXPECT_THROW(opening.port->read(0x37A), platform::PortFailure);
  EXPECT_THROW(opening.port->write(0x278, 0), platform::PortFailure);
  EXPECT_TRUE(kernel.calls.empty());
}

// An access that fails after a successful opening, with the exact message the exception must
// carry.
struct MidRunCase {
  const char* name;
  std::uint16_t address;
  bool is_read;
  // Starts with 3 because the opening succeeds at its exclusive claim, on the first descriptor.
  std::string failing_call;
  std::string message;
};

void PrintTo(const MidRunCase& row, std::ostream* out) {
  *out << row.name;
}

class PpdevMidRunFailure : public testing::TestWithParam<MidRunCase> {};

TEST_P(PpdevMidRunFailure, ThrowsNamingTheOperation) {
  const MidRunCase& test = GetParam();
  FakePpdev kernel;
  platform::TakeResult opening = platform::open_ppdev_port(Device, kernel);
  ASSERT_NE(opening.port, nullptr);
  // The next such call fails, whether or not the opening made one.
  kernel.fail(test.failing_call, EIO,
              1 + static_cast<int>(
                      std::count(kernel.calls.begin(), kernel.calls.end(), test.failing_call)));

  try {
    if (test.is_read) {
      opening.port->read(test.address);
    } else {
      opening.port->write(test.address, 0x02);
    }
    FAIL() << "no PortFailure";
  } catch (const platform::PortFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), test.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, PpdevMidRunFailure,
    testing::Values(MidRunCase{"DataWrite", 0x378, false, "3 PPWDATA 0x02",
                               "writing the data register on /dev/parport0 failed (PPWDATA): " +
                                   std::string(std::strerror(EIO))},
                    MidRunCase{"StatusRead", 0x379, true, "3 PPRSTATUS",
                               "reading the status register on /dev/parport0 failed (PPRSTATUS): " +
                                   std::string(std::strerror(EIO))},
                    MidRunCase{
                        "ControlWrite", 0x37A, false, "3 PPWCONTROL 0x02",
                        "writing the control register on /dev/parport0 failed (PPWCONTROL): " +
                            std::string(std::strerror(EIO))}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
