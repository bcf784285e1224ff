#include "platform/process/command_line.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process/exit_status.h"

namespace platform {

namespace {

constexpr std::string_view Help_Option = "--help";
constexpr std::string_view Version_Option = "--version";

std::string synopsis(std::string_view name) {
  return std::string(name) + " [" + std::string(Help_Option) + " | " + std::string(Version_Option) +
         "]";
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> arguments) {
  if (arguments.empty()) {
    return {};
  }
  if (arguments.size() > 1) {
    return {CommandLineRequest::Too_Many_Arguments, arguments[1]};
  }
  const std::string_view only = arguments.front();
  if (only == Help_Option) {
    return {CommandLineRequest::Show_Help, only};
  }
  if (only == Version_Option) {
    return {CommandLineRequest::Show_Version, only};
  }
  return {CommandLineRequest::Unknown_Argument, only};
}

std::string_view program_version() {
  return LPTMENU_VERSION;
}

int answer_command_line(const CommandLine& command_line, const ProgramIdentity& program,
                        std::FILE* out, std::FILE* error) {
  const std::string name(program.name);
  std::string text;
  std::FILE* stream = out;
  int status = 0;
  switch (command_line.request) {
    case CommandLineRequest::Show_Help:
      text = "Usage: " + synopsis(name) + "\n" + std::string(program.summary) +
             "\n"
             "Run without arguments to start the menu.\n"
             "\n"
             "  " +
             std::string(Help_Option) +
             "     show this help and exit\n"
             "  " +
             std::string(Version_Option) +
             "  show the version and exit\n"
             "\n"
             "The menu, the exit statuses and what the program needs: man " +
             name +
             "\n"
             "A pasted menu row runs every digit in it: see Pasting in man " +
             name + "\n";
      break;
    case CommandLineRequest::Show_Version:
      text = name + " " + std::string(program_version()) + "\n";
      break;
    case CommandLineRequest::Unknown_Argument:
    case CommandLineRequest::Too_Many_Arguments:
      // One line that fits 80 columns for an argument of usual length.
      text = name + ": " +
             (command_line.request == CommandLineRequest::Unknown_Argument
                  ? "unknown argument \"" + std::string(command_line.argument) + "\""
                  : "\"" + std::string(command_line.argument) + "\" is one argument too many") +
             "; it takes only " + std::string(Help_Option) + " or " + std::string(Version_Option) +
             "\n";
      stream = error;
      status = Exit_Usage;
      break;
    case CommandLineRequest::Run_Session:
      break;
  }
  errno = 0;
  const bool written = std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  if (!written && stream == out) {
    // Whoever asked (often a script) would otherwise take the silence for
    // an answer.
    const int cause = errno;
    const std::string what =
        command_line.request == CommandLineRequest::Show_Help ? "the help" : "the version";
    const std::string message = name + ": cannot write " + what + " to standard output" +
                                (cause != 0 ? ": " + std::string(std::strerror(cause)) : "") + "\n";
    std::fputs(message.c_str(), error);
    std::fflush(error);
    return Exit_Io_Error;
  }
  return status;
}

std::optional<int> answer_arguments(int argc, const char* const* argv,
                                    const ProgramIdentity& program) {
  const CommandLine command_line =
      parse_command_line({argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)});
  if (command_line.request == CommandLineRequest::Run_Session) {
    return std::nullopt;
  }
  return answer_command_line(command_line, program, stdout, stderr);
}

}  // namespace platform
