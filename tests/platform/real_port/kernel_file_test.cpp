// The kernel files' hexadecimal addresses: digits and nothing else, so that
// a malformed address is never read as a shorter one.
#include "platform/real_port/kernel_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/port_registers.h"

namespace {

struct HexCase {
  const char* text;
  bool parsed;
  unsigned long value;  // when parsed
};

TEST(KernelFileHex, DigitsAndNothingElse) {
  const HexCase cases[] =
      {
          {"037a", true, 0x37A},
          {"0378", true, 0x378},
          {"FFFF", true, 0xFFFF},
          {"0", true, 0},
          {"37g", false, 0},    // trailing garbage: not 0x37
          {"037a ", false, 0},  // nor a trailing blank
          {" 037a", false, 0},
          {"0x378", false, 0},  // the caller strips a prefix it expects
          {"-378", false, 0},
          {"", false, 0},
          {"1ffffffffffffffff", false, 0},  // too large for an address
      };
  for (const HexCase& test : cases) {
    unsigned long value = 12345;
    EXPECT_EQ(platform::parse_hex_digits(test.text, value), test.parsed) << '"' << test.text << '"';
    if (test.parsed) {
      EXPECT_EQ(value, test.value) << test.text;
    }
  }
}

TEST(KernelFileHex, AddressesReadBack) {
  for (const unsigned long address : {0x378UL, 0x37AUL, 0x0UL, 0xFFFFUL}) {
    unsigned long value = 0;
    const std::string text = platform::hex_address(address);
    ASSERT_EQ(text.rfind("0x", 0), 0U) << text;
    EXPECT_TRUE(platform::parse_hex_digits(text.substr(2), value)) << text;
    EXPECT_EQ(value, address);
  }
}

}  // namespace
