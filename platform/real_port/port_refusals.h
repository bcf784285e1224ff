// Speak last: a refusal of the port as the operator reads it on standard
// error, built from the decision and its evidence alone (port_facts.h,
// take_result.h): what happened, one line for each thing looked at, and
// what to do, with the exit status for its kind (platform/process/exit_status.h).
#pragma once

#include <cstddef>
#include <string>

#include "platform/real_port/port_facts.h"
#include "platform/real_port/take_result.h"

namespace platform {

// A refusal's lines are wrapped to fit Message_Width columns, the first
// with the program's prefix before it (program_name.h).
inline constexpr std::size_t Message_Width = 80;

struct PortRefusal {
  int exit_status;
  std::string message;  // after program_prefix()
};

// as_root: lptmenu runs as root, so the remedies it gives need no sudo.
// taking: the backend's words, for the refusals met while taking the port.
PortRefusal describe_refusal(Refusal refusal, const PortFacts& facts, const TakeResult& taking,
                             const RealPortPlaces& places, bool as_root);

}  // namespace platform
