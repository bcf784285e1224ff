// Finding the port at 0x378 in a fake /proc/sys/dev/parport tree. An entry
// whose text is "<dir>" is made a folder, which no one can read as a file
// (not even root, as in CI, where file modes would not stop a read).
#include "platform/real_port/parport_discovery.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "real_port_fakes.h"

namespace {

using real_port_fakes::TempTree;

struct DiscoveryCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // below the proc root
  std::string device;                                      // expected, "" for none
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
     "/devtree/parport1",
     {}},
    {"NumberTakenWhole",
     {{"parport2/base-addr", "632\t1656\n"}, {"parport12/base-addr", "888\t0\n"}},
     "/devtree/parport12",
     {}},
    {"NoneAt0x378",
     {{"parport0/base-addr", "632\t1656\n"}, {"parport1/base-addr", "956\t1980\n"}},
     "",
     {"lists no port at 0x378", "parport0 at 0x278", "parport1 at 0x3bc"}},
    {"UnreadableEntryPassedOver",
     {{"parport0/base-addr", "<dir>"}, {"parport1/base-addr", "888\t1912\n"}},
     "/devtree/parport1",
     {}},
    {"UnreadableAndGarbledEntriesNamed",
     {{"parport0/base-addr", "<dir>"},
      {"parport1/base-addr", "0x378\n"},
      {"parport2/base-addr", "8880\t0\n"},
      {"parport3/base-addr", ""},
      {"parport4/irq", "7\n"}},
     "",
     {"parport0: base-addr unreadable", "parport1: base-addr not understood", "parport2 at 0x22b0",
      "parport3: base-addr not understood", "parport4: base-addr unreadable"}},
    {"OtherEntriesAreNoPorts",
     {{"default/spintime", "500\n"},
      {"parportx/base-addr", "888\n"},
      {"parport/base-addr", "888\n"}},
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

  EXPECT_EQ(lookup.device, test.device);
  EXPECT_EQ(lookup.found(), !test.device.empty());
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
  EXPECT_FALSE(lookup.found());
  EXPECT_EQ(lookup.reason,
            tree.path("parport") + " does not exist (the kernel knows no parallel port)");
}

}  // namespace
