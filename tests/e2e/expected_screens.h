// The screens the operator should see, drawn by hand from the menu's texts
// and positions: the menu after start-up, and helpers that lay the rows a
// step changes over it.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "pty_session.h"

namespace e2e {

inline constexpr int Prompt_Column = 28;
inline constexpr int Prompt_Row = 13;
// After the exit sequence the cursor waits at column 1 of the last row, so
// the shell's next output starts below every message.
inline constexpr int Exit_Column = 1;
inline constexpr int Exit_Row = 25;

// After start-up: the menu, the cursor just after the prompt.
inline const Screen& Start_Screen() {
  static const Screen start = Picture(R"(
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
13|---> Enter Your Selection:
14|
15|
16|
17|
18|
19|
20|
21|
22|
23|
24|
25|
)",
                                      Prompt_Column, Prompt_Row);
  return start;
}

using Row_Texts = std::initializer_list<std::pair<int, std::string_view>>;

// The given screen with some rows replaced and the cursor put at (column, row).
inline Screen With(Screen screen, Row_Texts rows, int column = Prompt_Column,
                   int row = Prompt_Row) {
  for (const auto& [number, text] : rows) {
    screen.rows[static_cast<std::size_t>(number - 1)] = text;
  }
  screen.column = column;
  screen.row = row;
  return screen;
}

// The menu with some rows filled in, back at the prompt.
inline Screen Menu_With(Row_Texts rows) {
  return With(Start_Screen(), rows);
}

// The row texts every command leaves (the echoed selection is gone again,
// since the prompt row is cleared from column 28 before each read).
inline constexpr std::string_view Power_On_18 = "Turning ON LPT Port Power";
inline constexpr std::string_view Power_On_19 = "LPT Port Power = ON";
inline constexpr std::string_view Supply_On_21 = "Enabling 2V Power Supply";
inline constexpr std::string_view Supply_On_22 = "MAX1733 2V Power Supply = Enabled";

// "1" then "7" (or "17" on one line): the port powered, the supply enabled.
inline const Screen& On_And_Enabled_Screen() {
  static const Screen on_and_enabled =
      Menu_With({{18, Power_On_18}, {19, Power_On_19}, {21, Supply_On_21}, {22, Supply_On_22}});
  return on_and_enabled;
}

// A selection that is not on the menu.
inline const Screen& Invalid_Screen() {
  static const Screen invalid = Menu_With({{16, "Invalid Selection, try again"}});
  return invalid;
}

// The exit sequence's texts, and the prompt row when "9" was typed there.
inline constexpr std::string_view Exit_Text_17 = "Disabling the MAX1733 Power Supply";
inline constexpr std::string_view Exit_Text_19 = "Powering down the port before exiting program";
inline constexpr std::string_view Exit_Text_21 = "Port Status = Powered Down";
inline constexpr std::string_view Nine_Echoed = "---> Enter Your Selection: 9";

// After "1" then "7" and the exit sequence, when nothing was echoed at the
// prompt (input ended with Ctrl-D, or came from a file, or a signal): the
// exit texts on rows 17, 19 and 21; the blank it writes at the start of row
// 18 eats the "T" of the power message; row 20 is cleared; row 22 keeps the
// supply message.
inline const Screen& Exit_After_On_And_Enable() {
  static const Screen exit = Picture(R"(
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
13|---> Enter Your Selection:
14|
15|
16|
17|Disabling the MAX1733 Power Supply
18| urning ON LPT Port Power
19|Powering down the port before exiting program
20|
21|Port Status = Powered Down
22|MAX1733 2V Power Supply = Enabled
23|
24|
25|
)",
                                     Exit_Column, Exit_Row);
  return exit;
}

}  // namespace e2e
