// The name the running program goes by in its messages on standard error:
// "lptmenu" or "lptmenu-sim", set once by its main before anything else.
#pragma once

#include <string>
#include <string_view>

namespace platform {

void set_program_name(std::string_view name);
std::string_view program_name();
// What goes before each of its messages: "lptmenu: ".
std::string program_prefix();

}  // namespace platform
