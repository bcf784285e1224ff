// The firmware's parallel port in a fake /sys/bus/pnp/devices tree: only an
// active PNP0400/PNP0401 whose io range covers 0x378 to 0x37A counts, and a
// device that cannot be read leaves the answer unknown.
#include "platform/real_port/pnp_declaration.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "real_port_fakes.h"

namespace {

using Outcome = platform::PnpLookup::Outcome;
using real_port_fakes::TempTree;

// QEMU's pc machine, as its kernel lists it.
const std::vector<std::pair<std::string, std::string>> Qemu_Pc = {
    {"00:00/id", "PNP0303\n"},
    {"00:00/resources", "state = active\nio 0x60-0x60\nio 0x64-0x64\nirq 1\n"},
    {"00:03/id", "PNP0400\n"},
    {"00:03/resources", "state = active\nio 0x378-0x37f\nirq 7\n"},
    {"00:04/id", "PNP0501\n"},
    {"00:04/resources", "state = active\nio 0x3f8-0x3ff\nirq 4\n"},
};

struct PnpCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // below the devices folder
  Outcome outcome;
  std::string says;  // the device when declared, a part of the reason otherwise
};

void PrintTo(const PnpCase& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<PnpCase> Pnp_Cases = {
    {"QemuPcDeclaresIt", Qemu_Pc, Outcome::Declared, "00:03 PNP0400 io 0x378-0x37f"},
    {"EcpPortAmongSeveralIds",
     {{"00:07/id", "PNP0c02\nPNP0401\n"},
      {"00:07/resources", "state = active\nio 0x778-0x77a\nio 0x378-0x37a\ndma 3\n"}},
     Outcome::Declared,
     "00:07 PNP0401 io 0x778-0x77a, io 0x378-0x37a"},
    {"PortElsewhere",
     {{"00:03/id", "PNP0400\n"}, {"00:03/resources", "state = active\nio 0x278-0x27f\n"}},
     Outcome::Not_Declared,
     "declares no parallel port at 0x378-0x37a (00:03 PNP0400 io 0x278-0x27f)"},
    {"RangeTooShort",
     {{"00:03/id", "PNP0400\n"}, {"00:03/resources", "state = active\nio 0x378-0x379\n"}},
     Outcome::Not_Declared,
     "(00:03 PNP0400 io 0x378-0x379)"},
    {"DisabledPort",
     {{"00:03/id", "PNP0400\n"}, {"00:03/resources", "state = disabled\nio 0x378-0x37f\n"}},
     Outcome::Not_Declared,
     "(00:03 PNP0400 io 0x378-0x37f (disabled))"},
    // A malformed end ("0x37fz") is no range at all, never read as 0x37f.
    {"MalformedRangeIsNoDeclaration",
     {{"00:03/id", "PNP0400\n"}, {"00:03/resources", "state = active\nio 0x378-0x37fz\n"}},
     Outcome::Not_Declared,
     "(00:03 PNP0400 no io range)"},
    {"NoIoRange",
     {{"00:03/id", "PNP0400\n"}, {"00:03/resources", "state = active\nio disabled\n"}},
     Outcome::Not_Declared,
     "(00:03 PNP0400 no io range)"},
    {"OtherDevicesOnly",
     {Qemu_Pc[0], Qemu_Pc[1], Qemu_Pc[4], Qemu_Pc[5]},
     Outcome::Not_Declared,
     "declares no parallel port (PNP0400, PNP0401)"},
    {"UnreadableIdIsUnknown",
     {{"00:03/id/x", ""}, Qemu_Pc[4], Qemu_Pc[5]},
     Outcome::Unknown,
     "00:03/id unreadable (Is a directory)"},
    {"UnreadableResourcesOfAPortIsUnknown",
     {{"00:03/id", "PNP0400\n"}, {"00:03/resources/x", ""}},
     Outcome::Unknown,
     "00:03/resources unreadable"},
};

class PnpDeclaration : public testing::TestWithParam<PnpCase> {};

TEST_P(PnpDeclaration, FindsTheFirmwaresPort) {
  const PnpCase& test = GetParam();
  TempTree tree;
  tree.folder("pnp");
  for (const auto& [relative, text] : test.files) {
    tree.file("pnp/" + relative, text);
  }

  const platform::PnpLookup lookup =
      platform::find_pnp_parallel_port(tree.path("pnp"), 0x378, 0x37A);

  EXPECT_EQ(lookup.outcome, test.outcome);
  const std::string& said = test.outcome == Outcome::Declared ? lookup.device : lookup.reason;
  EXPECT_NE(said.find(test.says), std::string::npos)
      << "\"" << said << "\" lacks \"" << test.says << "\"";
}

INSTANTIATE_TEST_SUITE_P(Trees, PnpDeclaration, testing::ValuesIn(Pnp_Cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PnpDeclarationRoot, NoPnpBusDeclaresNothing) {
  TempTree tree;
  const platform::PnpLookup lookup =
      platform::find_pnp_parallel_port(tree.path("pnp"), 0x378, 0x37A);
  EXPECT_EQ(lookup.outcome, Outcome::Not_Declared);
  EXPECT_EQ(lookup.reason,
            tree.path("pnp") + " does not exist (the firmware declares no Plug and Play devices)");
}

}  // namespace
