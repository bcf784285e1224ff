#include "program_start.h"

#include "platform/process/program_name.h"
#include "platform/process/standard_streams.h"
#include "platform/session/handled_signals.h"

std::optional<int> Start_Program(int argc, char** argv, const platform::ProgramIdentity& program) {
  platform::set_program_name(program.name);
  platform::keep_standard_streams_taken();
  if (const auto answered = platform::answer_arguments(argc, argv, program)) {
    return answered;
  }
  platform::install_signal_handling();
  return std::nullopt;
}
