#include "platform/process/program_name.h"

namespace platform {
namespace {

std::string_view Name = "lptmenu";

}  // namespace

void set_program_name(std::string_view name) {
  Name = name;
}

std::string_view program_name() {
  return Name;
}

std::string program_prefix() {
  return std::string(Name) + ": ";
}

}  // namespace platform
