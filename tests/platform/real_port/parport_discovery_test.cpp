// Finding the port at 0x378 in a fake /proc/sys/dev/parport tree. An entry
// whose text is "<dir>" is made a folder, which no one can read as a file
// (not even root, as in CI, where file modes would not stop a read). Only a
// tree read whole may say "not listed"; anything unread leaves it unknown.
#include "platform/real_port/parport_discovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "real_port_fakes.h"

namespace {

using real_port_fakes::TempTree;

using Outcome = platform::ParportLookup::Outcome;

struct DiscoveryCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // below the proc root
  Outcome outcome;
  std::string device;  // expected, "" for none
  std::vector<std::string> reason_says;
};

void PrintTo(const DiscoveryCase& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<DiscoveryCase> Discovery_Cases = {
    {"FoundAmongOthers",
     {{"default/timeslice", "200\n"},
      {"parport0/base-addr", "632\t1656\n"},
      {"parport1/base-addr", "888\t1912\n"},
      {"parport2/base-addr", "956\t1980\n"}},
     Outcome::Found,
     "/devtree/parport1",
     {}},
    {"NumberTakenWhole",
     {{"parport2/base-addr", "632\t1656\n"}, {"parport12/base-addr", "888\t0\n"}},
     Outcome::Found,
     "/devtree/parport12",
     {}},
    {"NoneAt0x378",
     {{"parport0/base-addr", "632\t1656\n"}, {"parport1/base-addr", "956\t1980\n"}},
     Outcome::Not_Listed,
     "",
     {"lists no port at 0x378", "parport0 at 0x278", "parport1 at 0x3bc"}},
    {"UnreadableEntryPassedOver",
     {{"parport0/base-addr", "<dir>"}, {"parport1/base-addr", "888\t1912\n"}},
     Outcome::Found,
     "/devtree/parport1",
     {}},
    // Any of these might be the port at 0x378: no answer.
    {"UnreadableAndGarbledEntriesLeaveItUnknown",
     {{"parport0/base-addr", "<dir>"},
      {"parport1/base-addr", "0x378\n"},
      {"parport2/base-addr", "8880\t0\n"},
      {"parport3/base-addr", ""},
      {"parport4/irq", "7\n"}},
     Outcome::Unknown,
     "",
     {"parport0/base-addr unreadable (Is a directory)", "parport1/base-addr not understood",
      "parport3/base-addr not understood", "parport4/base-addr unreadable (No such file",
      "(parport2 at 0x22b0)"}},
    {"OneUnreadableEntryLeavesItUnknown",
     {{"parport0/base-addr", "632\t1656\n"}, {"parport1/base-addr", "<dir>"}},
     Outcome::Unknown,
     "",
     {"parport1/base-addr unreadable", "(parport0 at 0x278)"}},
    {"OtherEntriesAreNoPorts",
     {{"default/spintime", "500\n"},
      {"parportx/base-addr", "888\n"},
      {"parport/base-addr", "888\n"}},
     Outcome::Not_Listed,
     "",
     {"lists no parallel port"}},
};

class ParportDiscovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(ParportDiscovery, FindsThePortAt0x378) {
  const DiscoveryCase& test = GetParam();
  TempTree tree;
  tree.folder("parport");
  for (const auto& [relative, text] : test.files) {
    if (text == "<dir>") {
      tree.folder("parport/" + relative);
    } else {
      tree.file("parport/" + relative, text);
    }
  }

  const platform::ParportLookup lookup =
      platform::find_parport(tree.path("parport"), "/devtree", 0x378);

  EXPECT_EQ(lookup.outcome, test.outcome);
  EXPECT_EQ(lookup.device, test.device);
  EXPECT_EQ(lookup.outcome == platform::ParportLookup::Outcome::Found, !test.device.empty());
  // The same port's entry names who holds it, for the watcher.
  if (!test.device.empty()) {
    const std::string name = test.device.substr(test.device.rfind('/') + 1);
    EXPECT_EQ(lookup.holder_file, tree.path("parport/" + name + "/devices/active"));
  }
  for (const std::string& part : test.reason_says) {
    EXPECT_NE(lookup.reason.find(part), std::string::npos)
        << "reason \"" << lookup.reason << "\" lacks \"" << part << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, ParportDiscovery, testing::ValuesIn(Discovery_Cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ParportDiscoveryRoot, MissingRootMeansNoParportDriver) {
  TempTree tree;
  const platform::ParportLookup lookup =
      platform::find_parport(tree.path("parport"), "/dev", 0x378);
  EXPECT_EQ(lookup.outcome, Outcome::Not_Listed);
  EXPECT_EQ(lookup.reason,
            tree.path("parport") + " does not exist (the kernel's parport driver is not loaded)");
}

// A root that exists but cannot be listed (here: a file) is no answer.
TEST(ParportDiscoveryRoot, UnlistableRootIsUnknown) {
  TempTree tree;
  tree.file("parport", "");
  const platform::ParportLookup lookup =
      platform::find_parport(tree.path("parport"), "/dev", 0x378);
  EXPECT_EQ(lookup.outcome, Outcome::Unknown);
  EXPECT_EQ(lookup.error, ENOTDIR);
  EXPECT_EQ(lookup.reason, "listing " + tree.path("parport") + ": Not a directory");
}

}  // namespace
