// Who holds 0x378 to 0x37A, read from fake /proc/ioports texts: a driver's
// own claim counts, a window handed on to others (a bus) does not, and the
// kernel's zeroed view for unprivileged readers is no answer.
#include "platform/real_port/ioport_claims.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "real_port_fakes.h"

namespace {

using Outcome = platform::IoportClaims::Outcome;
using real_port_fakes::TempTree;

// The start of QEMU's pc machine's list, no parport driver loaded.
const std::string Qemu_Pc =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0040-0043 : timer0\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n";

struct ClaimsCase {
  const char* name;
  std::string ioports;
  Outcome outcome;
  std::string holder;
};

void PrintTo(const ClaimsCase& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<ClaimsCase> Claims_Cases = {
    {"FreeUnderTheBusWindow", Qemu_Pc, Outcome::Free, ""},
    {"ParportDriverHoldsIt",
     "0000-0cf7 : PCI Bus 0000:00\n  0378-037a : parport0\n  03f8-03ff : serial\n",
     Outcome::Parport, "0378-037a : parport0"},
    {"ParportOnTheEppRegistersOnly", "0000-0cf7 : PCI Bus 0000:00\n  037a-037f : parport0\n",
     Outcome::Parport, "037a-037f : parport0"},
    {"AnotherDriverHoldsIt",
     "0000-0cf7 : PCI Bus 0000:00\n  0370-037f : something\n  03f8-03ff : serial\n", Outcome::Other,
     "0370-037f : something"},
    {"DriverBelowADevicesBlock",
     "0000-0cf7 : PCI Bus 0000:00\n  0300-03ff : 0000:00:05.0\n    0379-0379 : gameport\n",
     Outcome::Other, "0379-0379 : gameport"},
    {"NeighboursDoNotCount",
     "0000-0cf7 : PCI Bus 0000:00\n  0376-0377 : ide\n  037b-037f : other\n", Outcome::Free, ""},
    {"ZeroedForAnUnprivilegedReader",
     "0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n  0000-0000 : serial\n", Outcome::Hidden,
     ""},
};

class IoportClaims : public testing::TestWithParam<ClaimsCase> {};

TEST_P(IoportClaims, TellsWhoHoldsThePort) {
  const ClaimsCase& test = GetParam();
  TempTree tree;
  tree.file("ioports", test.ioports);
  const platform::IoportClaims claims =
      platform::find_ioport_claims(tree.path("ioports"), 0x378, 0x37A);
  EXPECT_EQ(claims.outcome, test.outcome);
  EXPECT_EQ(claims.holder, test.holder);
}

INSTANTIATE_TEST_SUITE_P(Lists, IoportClaims, testing::ValuesIn(Claims_Cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(IoportClaimsFile, UnreadableIsUnknown) {
  TempTree tree;
  const platform::IoportClaims claims =
      platform::find_ioport_claims(tree.path("ioports"), 0x378, 0x37A);
  EXPECT_EQ(claims.outcome, Outcome::Unknown);
  EXPECT_EQ(claims.reason, tree.path("ioports") + " unreadable (No such file or directory)");
}

}  // namespace
