// The operator's view of lptmenu-sim: each scenario types its selections at
// the prompt and compares the whole rendered screen after every step.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "pty_session.h"

namespace {

using e2e::Exit_Text_17;
using e2e::Exit_Text_19;
using e2e::Exit_Text_21;
using e2e::Menu_With;
using e2e::Nine_Echoed;
using e2e::Picture;
using e2e::Screen;
using e2e::Start_Screen;
using e2e::With;

// A step's keys go out in one go, Enter included as "\r", so one step may hold several selections,
// as "17\r" does.
struct Step {
  std::string keys;  // typed at the terminal; empty for the screen at start
  Screen screen;     // what the operator should then see
};

// Steps run in order in a single session, so each expected screen also carries the messages that
// earlier steps left on it. There must be at least one step, because the test takes the last
// step's screen as the final one, and the last step has to end the program.
struct Scenario {
  std::string name;
  std::vector<Step> steps;
  // Compared with the session's own report of how the program ended. "9" and Ctrl-D (end of input)
  // both count as a normal exit.
  std::string ending = "exit 0";
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// object's contents.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// Makes typed keys readable in a failure message: " \t 7\r" becomes " <Tab> 7<Enter>". Control
// characters other than the three handled here pass through unchanged.
std::string Visible(const std::string& keys) {
  std::string shown;
  for (const char c : keys) {
    shown += c == '\r'     ? std::string("<Enter>")
             : c == '\t'   ? std::string("<Tab>")
             : c == '\x04' ? std::string("<Ctrl-D>")
                           : std::string(1, c);
  }
  return shown;
}

// Builds a three-step scenario: start, one line of selections not on the menu, exit. The line may
// hold several such characters, since repeating the message on row 16 gives the same screen as
// showing it once.
Scenario Invalid_Selection(const std::string& name, const std::string& line) {
  return {name,
          {{"", Start_Screen()},
           {line + "\r", e2e::Invalid_Screen()},
           // The exit sequence clears row 16 from column 20 and leaves a blank there.
           {"9\r", With(Start_Screen(),
                        {{13, Nine_Echoed},
                         {16, "Invalid Selection,"},
                         {17, Exit_Text_17},
                         {19, Exit_Text_19},
                         {21, Exit_Text_21}},
                        e2e::Exit_Column, e2e::Exit_Row)}}};
}

// Expected screens are built as overlays on the menu. Power messages use rows 18 and 19, supply
// messages rows 21 and 22, and read or write messages row 24, so a selection replaces its own
// group's text and leaves the others standing.
std::vector<Scenario> Scenarios() {
  const Screen on = Menu_With({{18, e2e::Power_On_18}, {19, e2e::Power_On_19}});
  const Screen& on_enabled = e2e::On_And_Enabled_Screen();
  // Reached by two routes, "7" after "0" and "0" after "7", because the two groups of rows do not
  // touch each other.
  const Screen off_enabled = Menu_With({{18, "Turning OFF LPT Port Power"},
                                        {19, "LPT Port Power = OFF"},
                                        {21, e2e::Supply_On_21},
                                        {22, e2e::Supply_On_22}});
  // Changes row 24 alone and returns a new screen. The value is the last one read, not the port's
  // present state: after "4" shows 255, "1" and "7" still leave 255 there until the next "4" shows
  // 165.
  const auto read_shows = [](const Screen& before, const char* value) {
    return With(before, {{24, std::string("The Port input data is ") + value}});
  };

  // In the exit screens, rows 17, 19 and 21 take the exit texts, while rows 22 and 24 keep what
  // they held. Row 18 loses only its first column, so "Turning ON LPT Port Power" is expected as "
  // urning ON LPT Port Power".
  std::vector<Scenario> scenarios = {
      {"exit_at_once",
       {{"", Start_Screen()},
        {"9\r", Picture(R"(
01|---> Enter a menu number <---
02|---> Power UP Port Power = 1
03|---> Power DOWN Port Power = 0
04|
05|---> ENABLE the +2.0V Power Supply (MAX1733) = 7
06|---> DISABLE the +2.0V Power Supply (MAX1733) = 8
07|
08|---> READ Data from the Port = 4
09| ---> Optional *** WRITE Data to the Port = 5
10|
11|---> Exit the Program = 9
12|
13|---> Enter Your Selection: 9
14|
15|
16|
17|Disabling the MAX1733 Power Supply
18|
19|Powering down the port before exiting program
20|
21|Port Status = Powered Down
22|
23|
24|
25|
)",
                        e2e::Exit_Column, e2e::Exit_Row)}}},

      {"power_and_supply_commands",
       {{"", Start_Screen()},
        {"1\r", on},
        {"0\r", Menu_With({{18, "Turning OFF LPT Port Power"}, {19, "LPT Port Power = OFF"}})},
        {"7\r", off_enabled},
        {"8\r", Menu_With({{18, "Turning OFF LPT Port Power"},
                           {19, "LPT Port Power = OFF"},
                           {21, "Disabling 2V Power Supply"},
                           {22, "MAX1733 2V Power Supply = Disabled"}})},
        {"9\r", With(Start_Screen(),
                     {{13, Nine_Echoed},
                      {17, Exit_Text_17},
                      {18, " urning OFF LPT Port Power"},
                      {19, Exit_Text_19},
                      {21, Exit_Text_21},
                      {22, "MAX1733 2V Power Supply = Disabled"}},
                     e2e::Exit_Column, e2e::Exit_Row)}}},

      {"two_selections_on_one_line",
       {{"", Start_Screen()},
        {"17\r", on_enabled},
        {"9\r", With(Start_Screen(),
                     {{13, Nine_Echoed},
                      {17, Exit_Text_17},
                      {18, " urning ON LPT Port Power"},
                      {19, Exit_Text_19},
                      {21, Exit_Text_21},
                      {22, e2e::Supply_On_22}},
                     e2e::Exit_Column, e2e::Exit_Row)}}},

      // Lines of white space are read past, their echo wiped: the cursor
      // stays at the prompt, and the selection after them is echoed there.
      {"white_space_is_skipped",
       {{"", Start_Screen()},
        {"   \r", Start_Screen()},
        {"\t \t\r", Start_Screen()},
        {"\r", Start_Screen()},
        {"8\r", Menu_With({{21, "Disabling 2V Power Supply"},
                           {22, "MAX1733 2V Power Supply = Disabled"}})},
        {" \t 7 \t\r", Menu_With({{21, e2e::Supply_On_21}, {22, e2e::Supply_On_22}})},
        {"9\r", With(Start_Screen(),
                     {{13, Nine_Echoed},
                      {17, Exit_Text_17},
                      {19, Exit_Text_19},
                      {21, Exit_Text_21},
                      {22, e2e::Supply_On_22}},
                     e2e::Exit_Column, e2e::Exit_Row)}}},

      {"end_of_input_after_power_on_and_enable",
       {{"", Start_Screen()},
        {"1\r", on},
        {"7\r", on_enabled},
        {"\x04", e2e::Exit_After_On_And_Enable()}}},

      // The bench's serial part floats high unpowered (255), holds 0xA5 after
      // each power-up, keeps what "5" sends (always 0) and loses it on power-down.
      {"read_and_write_commands",
       {{"", Start_Screen()},
        {"4\r", read_shows(Start_Screen(), "255")},
        {"4\r", read_shows(Start_Screen(), "255")},
        {"1\r", read_shows(on, "255")},
        {"7\r", read_shows(on_enabled, "255")},
        {"4\r", read_shows(on_enabled, "165")},
        {"4\r", read_shows(on_enabled, "165")},
        {"5\r", With(on_enabled, {{24, "Sending out Data to the Port"}})},
        {"4\r", read_shows(on_enabled, "0")},
        {"0\r", read_shows(off_enabled, "0")},
        // Powered down, a read must not drive D3 to D7 (the board) high again.
        {"4\r", read_shows(off_enabled, "255")},
        // "Turning ON ..." covers "Turning OFF ..." up to its last letter.
        {"1\r", read_shows(on_enabled, "255")},
        {"4\r", read_shows(on_enabled, "165")},
        {"9\r", With(Start_Screen(),
                     {{13, Nine_Echoed},
                      {17, Exit_Text_17},
                      {18, " urning ON LPT Port Power"},
                      {19, Exit_Text_19},
                      {21, Exit_Text_21},
                      {22, e2e::Supply_On_22},
                      {24, "The Port input data is 165"}},
                     e2e::Exit_Column, e2e::Exit_Row)}}},
  };
  // The digits are those the menu leaves out; it uses 0, 1, 4, 5, 7, 8 and 9. Each selection also
  // ends the test's name, so it must be a letter or a digit.
  for (const char* selection : {"a", "Z", "2", "3", "6"}) {
    scenarios.push_back(Invalid_Selection(std::string("invalid_") + selection, selection));
  }
  // Four invalid characters around a blank, which is skipped as white space. The name is spelled
  // out because the line itself, with its blank, could not be part of a test name.
  scenarios.push_back(Invalid_Selection("invalid_several_on_one_line", "x2 q6"));
  return scenarios;
}

class Operator_Screens : public testing::TestWithParam<Scenario> {};

// Each scenario starts its own program, so the port begins unpowered and no message is carried
// over from another scenario.
TEST_P(Operator_Screens, every_step_shows_the_expected_screen) {
  const Scenario& scenario = GetParam();
  e2e::Launch launch;
  launch.program = LPTMENU_SIM_PROGRAM;
  e2e::Session session(launch);
  for (const Step& step : scenario.steps) {
    // The opening step types nothing and only checks the menu, so the first selection is not sent
    // before the prompt is up.
    if (!step.keys.empty()) {
      session.type(step.keys);
    }
    // A mismatch ends the scenario here, since later screens build on this one. Checking before
    // the next keys are typed also keeps their echo at the prompt instead of over the messages.
    ASSERT_TRUE(session.shows(step.screen)) << "after typing '" << Visible(step.keys) << "'";
  }
  EXPECT_EQ(session.ending(), scenario.ending) << session.diagnostics();
  // Nothing more reaches the screen on the way out.
  EXPECT_EQ(session.screen(), scenario.steps.back().screen);
}

// ValuesIn copies the scenarios, so the temporary vector need not outlive this call.
INSTANTIATE_TEST_SUITE_P(Scenarios, Operator_Screens, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& scenario) {
                           // The name becomes the last part of the test's full name, so it must be
                           // unique and hold only letters, digits and underscores.
                           return scenario.param.name;
                         });

}  // namespace
