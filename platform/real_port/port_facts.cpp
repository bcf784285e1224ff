#include "platform/real_port/port_facts.h"

#include "platform/port_registers.h"

namespace platform {

PortFacts gather_port_facts(const RealPortPlaces& places) {
  PortFacts facts;
  facts.parport = find_parport(places.parport_proc, places.dev, Data_Register);
  facts.lock_holder = find_lock_holder(places.lock);
  facts.claims = find_ioport_claims(places.ioports, Data_Register, Last_Register);
  facts.pnp = find_pnp_parallel_port(places.pnp_devices, Data_Register, Last_Register);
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
