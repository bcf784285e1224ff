#include "console/menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "port/registers.h"
#include "support/event_log.h"
#include "support/join.h"

namespace {

using testing_support::Join;
using testing_support::MenuSession;
using testing_support::Out;
using testing_support::Text;
using testing_support::Words;
using Events = std::vector<std::string>;

const Events Start_Up = {
    Out(0x378, 0x00),
    Out(0x37A, 0x02),
    "clrscr",
    Text("---> Enter a menu number <---"),
    Text("\n"),
    Text("---> Power UP Port Power = 1 \n"),
    Text("---> Power DOWN Port Power = 0 \n "),
    Text(" \n"),
    Text("---> ENABLE the +2.0V Power Supply (MAX1733) = 7 \n"),
    Text("---> DISABLE the +2.0V Power Supply (MAX1733) = 8 \n "),
    Text(" \n"),
    Text("---> READ Data from the Port = 4 \n "),
    Text("---> Optional *** WRITE Data to the Port = 5 \n "),
    Text(" \n"),
    Text("---> Exit the Program = 9 \n "),
    Text(" \n"),
    Text("---> Enter Your Selection: \n"),
};

const Events Prompt = {"gotoxy 28 13", "clreol"};

// Input is off before the first exit text: nothing typed from then on shows.
const Events Exit_Sequence = {
    "input off",
    "gotoxy 20 16",
    "clreol",
    Text(" \n"),
    Text("Disabling the MAX1733 Power Supply \n"),
    Out(0x37A, 0x02),
    "sound 700",
    "delay 1000",
    Text(" \n"),
    Text("Powering down the port before exiting program \n"),
    "clreol",
    Text(" \n"),
    Out(0x378, 0x00),
    Text("Port Status = Powered Down \n"),
    "sound 900",
    "delay 1000",
    "sound 1100",
    "delay 1000",
    "nosound",
};

Events Read(char c) {
  return {testing_support::Read(static_cast<unsigned char>(c))};
}

// The events one selection causes, from its read to the next prompt.
Events Command(char c, const Events& effect) {
  return Join({Read(c), effect, Prompt});
}

TEST(Menu, NineAtTheFirstPromptRunsTheExitSequenceAtOnce) {
  MenuSession session("9\n");
  EXPECT_EQ(session.run(), 0);
  EXPECT_EQ(session.log.events, Join({Start_Up, Prompt, Read('9'), Exit_Sequence}));
  EXPECT_EQ(PortData, 0);
  EXPECT_EQ(session.bench.control(), 0x02);
}

struct CommandCase {
  const char* name;
  char selection;
  Events effect;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

class MenuCommand : public ::testing::TestWithParam<CommandCase> {};

// Messages first, register write after; then back to the prompt.
TEST_P(MenuCommand, WritesItsMessagesThenTheRegister) {
  const CommandCase& c = GetParam();
  MenuSession session(std::string(1, c.selection) + "9");
  EXPECT_EQ(session.run(), 0);
  EXPECT_EQ(session.log.events,
            Join({Start_Up, Prompt, Command(c.selection, c.effect), Read('9'), Exit_Sequence}));
}

const Events Invalid = {"gotoxy 20 15", "clreol", Text(" \n"),
                        Text("Invalid Selection, try again               \n")};

INSTANTIATE_TEST_SUITE_P(
    Selections, MenuCommand,
    ::testing::Values(
        CommandCase{"PowerUp",
                    '1',
                    {"gotoxy 20 17", "clreol", Text(" \n"), Text("Turning ON LPT Port Power \n"),
                     "clreol", Text("LPT Port Power = ON \n"), Out(0x378, 0xFF)}},
        CommandCase{"PowerDown",
                    '0',
                    {"gotoxy 20 17", "clreol", Text(" \n"), Text("Turning OFF LPT Port Power \n"),
                     "clreol", Text("LPT Port Power = OFF \n"), Out(0x378, 0x00)}},
        CommandCase{"EnableSupply",
                    '7',
                    {"gotoxy 20 20", "clreol", Text(" \n"), Text("Enabling 2V Power Supply \n"),
                     "clreol", Text("MAX1733 2V Power Supply = Enabled \n"), Out(0x37A, 0x00)}},
        CommandCase{"DisableSupply",
                    '8',
                    {"gotoxy 20 20", "clreol", Text(" \n"), Text("Disabling 2V Power Supply \n"),
                     "clreol", Text("MAX1733 2V Power Supply = Disabled \n"), Out(0x37A, 0x02)}},
        CommandCase{"Two", '2', Invalid}, CommandCase{"Three", '3', Invalid},
        CommandCase{"Six", '6', Invalid}, CommandCase{"Letter", 'a', Invalid},
        CommandCase{"CapitalQ", 'Q', Invalid}, CommandCase{"Punctuation", '#', Invalid}),
    [](const auto& row) { return std::string(row.param.name); });

// The events of one command: from its read up to the next prompt.
Events Effect_Of(const Events& all, char selection, std::size_t occurrence = 1) {
  auto at = all.begin();
  for (std::size_t seen = 0; seen < occurrence; ++seen) {
    at = std::find(at, all.end(), Read(selection)[0]);
    if (at == all.end()) {
      return {};
    }
    ++at;
  }
  return Events(at, std::find(at, all.end(), "gotoxy 28 13"));
}

// Data-register writes as two-digit hex, status reads as "in", screen events
// as they are.
Events Accesses_Then_Screen(const Events& effect) {
  Events shown;
  for (const auto& event : effect) {
    shown.push_back(event.starts_with("out 378 ") ? event.substr(8)
                    : event.starts_with("in 379") ? std::string("in")
                                                  : event);
  }
  return shown;
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

// A "4" then a "5" after the given selections: each transfer starts from the
// data-register value the last power command left, and writes its texts only
// once the transfer is over.
struct TransferCommandCase {
  const char* name;
  const char* before;          // selections typed first
  std::string read_accesses;   // of the "4"
  const char* value_read;      // as the bench answers
  std::string write_accesses;  // of the "5" that follows it
};

void PrintTo(const TransferCommandCase& c, std::ostream* out) {
  *out << c.name;
}

class TransferCommands : public ::testing::TestWithParam<TransferCommandCase> {};

TEST_P(TransferCommands, TransferFromTheLastPowerCommandThenWriteTheirTexts) {
  const TransferCommandCase& c = GetParam();
  MenuSession session(std::string(c.before) + "\n4\n5\n9\n");
  session.run();
  const std::size_t fours_before = static_cast<std::size_t>(
      std::count(c.before, c.before + std::char_traits<char>::length(c.before), '4'));

  const Events read = Join({Words(c.read_accesses),
                            {"gotoxy 24 23", "clreol", Text(" \n"), Text("The Port input data is "),
                             Text(c.value_read), "clreol", Text("\n")}});
  EXPECT_EQ(Accesses_Then_Screen(Effect_Of(session.log.events, '4', fours_before + 1)), read);

  const Events write = Join(
      {Words(c.write_accesses),
       {"gotoxy 24 23", "clreol", Text(" \n"), Text("Sending out Data to the Port \n"), "clreol"}});
  EXPECT_EQ(Accesses_Then_Screen(Effect_Of(session.log.events, '5')), write);
}

// The read frame and the write of 0 from a powered-up port (data 0xFF) and
// from a powered-down one (data 0x00, as at start).
const std::string Read_From_FF = "FE FC FD FF in" + Repeat(" FE FF in", 7);
const std::string Read_From_00 = "00 00 01 03 in" + Repeat(" 02 03 in", 7);
const std::string Write_Zero_From_FF = "FD FF" + Repeat(" FB FA FB", 8);
const std::string Write_Zero_After_Read_From_00 = "01 03" + Repeat(" 03 02 03", 8);

INSTANTIATE_TEST_SUITE_P(
    Menu, TransferCommands,
    ::testing::Values(
        // Unpowered, the bench's device output floats high.
        TransferCommandCase{"AtStart", "", Read_From_00, "255", Write_Zero_After_Read_From_00},
        TransferCommandCase{"AfterPowerUpAndEnable", "1 7", Read_From_FF, "165",
                            Write_Zero_From_FF},
        TransferCommandCase{"AfterPowerDown", "1 7 0", Read_From_00, "255",
                            Write_Zero_After_Read_From_00},
        TransferCommandCase{"AfterATransferAndPowerDown", "1 7 4 0", Read_From_00, "255",
                            Write_Zero_After_Read_From_00},
        TransferCommandCase{"AfterPowerDownAndUpAgain", "1 7 0 1", Read_From_FF, "165",
                            Write_Zero_From_FF}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Menu, SeveralSelectionsOnOneLineRunInTurnWithThePromptClearedBetween) {
  MenuSession session("17\n9\n");
  session.run();
  const Events reads_and_prompts = [&] {
    Events kept;
    for (const auto& e : session.log.events) {
      if (e.starts_with("read") || e == "gotoxy 28 13" || e.starts_with("out")) {
        kept.push_back(e);
      }
    }
    return kept;
  }();
  EXPECT_EQ(reads_and_prompts,
            (Events{Out(0x378, 0x00), Out(0x37A, 0x02), "gotoxy 28 13", "read '1'",
                    Out(0x378, 0xFF), "gotoxy 28 13", "read '7'", Out(0x37A, 0x00), "gotoxy 28 13",
                    "read '\n'", "read '9'", Out(0x37A, 0x02), Out(0x378, 0x00)}));
}

TEST(Menu, WhiteSpaceIsNeverASelection) {
  MenuSession session(" \t\n\v\f\r\n   \n1\n9\n");
  session.run();
  EXPECT_TRUE(session.log.only("gotoxy 20 15").empty()) << "white space was taken as invalid";
  EXPECT_EQ(session.log.only("out"), (Events{Out(0x378, 0x00), Out(0x37A, 0x02), Out(0x378, 0xFF),
                                             Out(0x37A, 0x02), Out(0x378, 0x00)}));
}

TEST(Menu, RepeatedCommandsWriteEveryTime) {
  MenuSession session("1 1 7 7\n9");
  session.run();
  EXPECT_EQ(session.log.only("out"),
            (Events{Out(0x378, 0x00), Out(0x37A, 0x02), Out(0x378, 0xFF), Out(0x378, 0xFF),
                    Out(0x37A, 0x00), Out(0x37A, 0x00), Out(0x37A, 0x02), Out(0x378, 0x00)}));
}

// With input gone no "9" can ever come: the board must not be left powered.
TEST(Menu, EndOfInputRunsTheExitSequence) {
  for (const char* input : {"", "1\n7\n", "1 7 4 5", "   \n"}) {
    MenuSession session(input);
    EXPECT_EQ(session.run(), 0) << input;
    const Events& all = session.log.events;
    ASSERT_GE(all.size(), Exit_Sequence.size() + 1);
    EXPECT_EQ(Events(all.end() - static_cast<long>(Exit_Sequence.size()) - 1, all.end()),
              Join({{"read end"}, Exit_Sequence}))
        << input;
    EXPECT_EQ(session.bench.data(), 0x00) << input;
    EXPECT_EQ(session.bench.control(), 0x02) << input;
  }
}

}  // namespace
