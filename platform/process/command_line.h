// The two programs' command line. Run without arguments, each starts its
// session; the only arguments they take are --help and --version, answered
// before anything else happens: no port is looked for, opened or written,
// and no session starts. Anything else is a usage error, which touches
// nothing either.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>


namespace platform {

enum class CommandLineRequest {
  Run_Session,   // no arguments
  Show_Help,     // --help
  Show_Version,  // --version
  Unknown_Argument,
  Too_Many_Arguments,
};

struct CommandLine {
  CommandLineRequest request = CommandLineRequest::Run_Session;
  // The argument that made it a usage error, for the message.
  std::string_view argument;
};

// What the arguments after the program's name ask for.
CommandLine parse_command_line(std::span<const char* const> arguments);

// Who answers: the program's name and what it is, for the help text.
struct ProgramIdentity {
  std::string_view name;
  std::string_view summary;
};

// Answers every request but Run_Session: the help text or the version on
// out (exit status 0), or a one-line usage error on error (Exit_Usage).
// When the help or the version cannot be written to out, says so on error
// (Exit_Io_Error). Returns the exit status.
int answer_command_line(const CommandLine& command_line, const ProgramIdentity& program,
                        std::FILE* out, std::FILE* error);

// A program's main hands its arguments here first: nothing when they ask
// for the session, else the exit status once the request is answered on
// standard output or standard error.
std::optional<int> answer_arguments(int argc, const char* const* argv,
                                    const ProgramIdentity& program);

// The version of the lptmenu project that built this program ("1.0").
std::string_view program_version();

}  // namespace platform
