#include "platform/process/command_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process/exit_status.h"

namespace {

using platform::CommandLineRequest;

TEST(CommandLine, ParsesEachArgumentListIntoOneRequest) {
  struct Case {
    std::vector<const char*> arguments;
    CommandLineRequest request;
    std::string offending;  // the argument a usage error names
  };
  const Case cases[] = {
      {{}, CommandLineRequest::Run_Session, ""},
      {{"--help"}, CommandLineRequest::Show_Help, "--help"},
      {{"--version"}, CommandLineRequest::Show_Version, "--version"},
      // Only the exact words: no abbreviations, short forms or values.
      {{"-h"}, CommandLineRequest::Unknown_Argument, "-h"},
      {{"--hel"}, CommandLineRequest::Unknown_Argument, "--hel"},
      {{"--HELP"}, CommandLineRequest::Unknown_Argument, "--HELP"},
      {{"--help=1"}, CommandLineRequest::Unknown_Argument, "--help=1"},
      {{"--"}, CommandLineRequest::Unknown_Argument, "--"},
      {{""}, CommandLineRequest::Unknown_Argument, ""},
      {{"9"}, CommandLineRequest::Unknown_Argument, "9"},
      // A second argument is refused even after --help: whoever typed it
      // meant something the program does not do.
      {{"--help", "--version"}, CommandLineRequest::Too_Many_Arguments, "--version"},
      {{"--version", "x", "y"}, CommandLineRequest::Too_Many_Arguments, "x"},
  };
  for (const Case& c : cases) {
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    const platform::CommandLine parsed = platform::parse_command_line(c.arguments);
    EXPECT_EQ(parsed.request, c.request) << "arguments starting " << shown;
    if (c.request != CommandLineRequest::Run_Session) {
      EXPECT_EQ(parsed.argument, c.offending) << "arguments starting " << shown;
    }
  }
}

// What a request prints on standard output and standard error, and the
// exit status it gives.
struct Answer {
  std::string out;
  std::string error;
  int status;
};

std::string Contents(std::FILE* file) {
  std::fseek(file, 0, SEEK_SET);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    text += static_cast<char>(c);
  }
  std::fclose(file);
  return text;
}

Answer Answered(const std::vector<const char*>& arguments) {
  std::FILE* out = std::tmpfile();
  std::FILE* error = std::tmpfile();
  EXPECT_NE(out, nullptr);
  EXPECT_NE(error, nullptr);
  const int status = platform::answer_command_line(
      platform::parse_command_line(arguments), {"lptmenu-sim", "The menu on a bench."}, out, error);
  return {Contents(out), Contents(error), status};
}

TEST(CommandLine, HelpShowsTheUsageAndWhereToReadMoreOnStandardOutput) {
  const Answer answer = Answered({"--help"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.out.rfind("Usage: lptmenu-sim [--help | --version]\nThe menu on a bench.\n", 0),
            0u)
      << answer.out;
  EXPECT_NE(answer.out.find("man lptmenu-sim\n"), std::string::npos) << answer.out;
  EXPECT_EQ(answer.out.back(), '\n');
}

TEST(CommandLine, VersionIsTheProgramsNameAndTheProjectVersion) {
  const Answer answer = Answered({"--version"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.out, "lptmenu-sim " + std::string(platform::program_version()) + "\n");
  EXPECT_FALSE(platform::program_version().empty());
  EXPECT_NE(platform::program_version().find('.'), std::string::npos)
      << "not a project version: " << platform::program_version();
}

// A script asking for the version of a program whose output goes nowhere
// must not take the silence for an answer.
TEST(CommandLine, AnAnswerThatCannotBeWrittenIsReportedOnStandardError) {
  struct Case {
    const char* argument;
    std::string error;
  };
  const Case cases[] = {
      {"--help", "lptmenu-sim: cannot write the help to standard output: "},
      {"--version", "lptmenu-sim: cannot write the version to standard output: "},
  };
  for (const Case& c : cases) {
    std::FILE* full = std::fopen("/dev/full", "w");
    std::FILE* error = std::tmpfile();
    if (full == nullptr || error == nullptr) {
      for (std::FILE* opened : {full, error}) {
        if (opened != nullptr) {
          std::fclose(opened);
        }
      }
      FAIL() << "no /dev/full, or no temporary file";
    }
    const std::vector<const char*> arguments{c.argument};
    const int status =
        platform::answer_command_line(platform::parse_command_line(arguments),
                                      {"lptmenu-sim", "The menu on a bench."}, full, error);
    std::fclose(full);
    EXPECT_EQ(status, platform::Exit_Io_Error) << c.argument;
    EXPECT_EQ(Contents(error), c.error + std::strerror(ENOSPC) + "\n") << c.argument;
  }
  EXPECT_NE(platform::Exit_Io_Error, platform::Exit_Usage);
  EXPECT_GT(platform::Exit_Io_Error, 5);
  EXPECT_LT(platform::Exit_Io_Error, 128);
}

TEST(CommandLine, AnythingElseIsOneLineOnStandardErrorAndTheUsageStatus) {
  struct Case {
    std::vector<const char*> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"-x"}, "lptmenu-sim: unknown argument \"-x\"; it takes only --help or --version\n"},
      {{"--help", "now"},
       "lptmenu-sim: \"now\" is one argument too many; it takes only --help or --version\n"},
  };
  for (const Case& c : cases) {
    const Answer answer = Answered(c.arguments);
    EXPECT_EQ(answer.status, platform::Exit_Usage) << c.error;
    EXPECT_EQ(answer.out, "") << c.error;
    EXPECT_EQ(answer.error, c.error);
  }
  // Distinct from every status a session or a refusal ends with: 0, 1, 2 to
  // 5, and 128 + a signal number.
  EXPECT_GT(platform::Exit_Usage, 5);
  EXPECT_LT(platform::Exit_Usage, 128);
}

}  // namespace
