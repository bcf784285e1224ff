#include "platform/real_port/port_facts.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/port_registers.h"

namespace platform {
namespace {

// The name of the group owning path, from the group file, or "" when it
// cannot be told. The group file is read directly: the groups that own
// device files are local system groups, and a statically linked lptmenu has
// no name service to ask.
std::string owning_group(const std::string& path, const std::string& group_file) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return "";
  }
  std::ifstream groups(group_file);
  std::string line;
  while (std::getline(groups, line)) {
    // name:password:gid:members
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    const auto third = line.find(':', second + 1);
    const std::string gid = line.substr(
        second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (!gid.empty() && gid == std::to_string(status.st_gid)) {
      return line.substr(0, first);
    }
  }
  return "";
}

// The level in brackets of the kernel's lockdown file ("none [integrity]
// confidentiality"), or "" when the file cannot be read.
std::string lockdown_level(const std::string& path) {
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto open = text.find('[');
  const auto close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    return "";
  }
  return text.substr(open + 1, close - open - 1);
}

}  // namespace

PortFacts gather_port_facts(const RealPortPlaces& places) {
  PortFacts facts;
  facts.parport = find_parport(places.parport_proc, places.dev, Data_Register);
  facts.lock_holder = find_lock_holder(places.lock);
  facts.claims = find_ioport_claims(places.ioports, Data_Register, Last_Register);
  facts.pnp = find_pnp_parallel_port(places.pnp_devices, Data_Register, Last_Register);
  if (facts.parport.outcome == ParportLookup::Outcome::Found) {
    facts.device_group = owning_group(facts.parport.device, places.group_file);
  }
  facts.lockdown = lockdown_level(places.lockdown);
  return facts;
}

PortDecision decide_port(const PortFacts& facts) {
  const auto refuse = [](Refusal refusal) { return PortDecision{refusal, BackendKind::Ppdev}; };
  switch (facts.parport.outcome) {
    case ParportLookup::Outcome::Unknown:
      return refuse(Refusal::Parport_Unknown);
    case ParportLookup::Outcome::Found:
      // A direct-I/O lptmenu may drive the port under the kernel's driver
      // (loaded after it started): its lock says so.
      switch (facts.lock_holder.outcome) {
        case LockHolder::Outcome::Unknown:
          return refuse(Refusal::Lock_Holder_Unknown);
        case LockHolder::Outcome::Held:
          return refuse(Refusal::Driven_By_Direct_Io);
        case LockHolder::Outcome::Free:
          return {Refusal::None, BackendKind::Ppdev};
      }
      break;
    case ParportLookup::Outcome::Not_Listed:
      break;
  }
  switch (facts.claims.outcome) {
    case IoportClaims::Outcome::Unknown:
      return refuse(Refusal::Claims_Unknown);
    case IoportClaims::Outcome::Parport:
      return refuse(Refusal::Parport_Claims_It);
    case IoportClaims::Outcome::Other:
      return refuse(Refusal::Driver_Claims_It);
    case IoportClaims::Outcome::Free:
    case IoportClaims::Outcome::Hidden:
      break;
  }
  switch (facts.pnp.outcome) {
    case PnpLookup::Outcome::Unknown:
      return refuse(Refusal::Pnp_Unknown);
    case PnpLookup::Outcome::Not_Declared:
      return refuse(Refusal::No_Port);
    case PnpLookup::Outcome::Declared:
      break;
  }
  if (facts.claims.outcome == IoportClaims::Outcome::Hidden) {
    return refuse(Refusal::Claims_Hidden);
  }
  return {Refusal::None, BackendKind::Direct_Io};
}

}  // namespace platform
