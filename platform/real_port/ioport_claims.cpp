#include "platform/real_port/ioport_claims.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "platform/real_port/kernel_file.h"

namespace platform {
namespace {

struct Claim {
  std::size_t depth;  // indentation
  unsigned long first;
  unsigned long last;
  std::string name;
  std::string line;
};

// "  0378-037a : parport0"; false for a line that is not a claim.
bool parse_claim(const std::string& line, Claim& claim) {
  const auto start = line.find_first_not_of(' ');
  const auto dash = line.find('-', start);
  const auto colon = line.find(" : ", start);
  if (start == std::string::npos || dash == std::string::npos || colon == std::string::npos ||
      dash > colon) {
    return false;
  }
  const std::string_view text(line);
  claim.depth = start;
  claim.name = line.substr(colon + 3);
  claim.line = line.substr(start);
  return parse_hex_digits(text.substr(start, dash - start), claim.first) &&
         parse_hex_digits(text.substr(dash + 1, colon - dash - 1), claim.last);
}

}  // namespace

IoportClaims find_ioport_claims(const std::string& path, std::uint16_t first, std::uint16_t last) {
  IoportClaims claims;
  const KernelFile file = read_kernel_file(path, 1 << 20);
  if (file.error != 0) {
    claims.error = file.error;
    claims.reason = unreadable(path, file.error);
    return claims;
  }

  std::vector<Claim> all;
  std::istringstream lines(file.text);
  std::string line;
  bool any_address = false;
  while (std::getline(lines, line)) {
    Claim claim;
    if (parse_claim(line, claim)) {
      any_address = any_address || claim.last != 0;
      all.push_back(std::move(claim));
    }
  }
  if (!all.empty() && !any_address) {
    claims.outcome = IoportClaims::Outcome::Hidden;
    claims.reason = path + " shows this user no addresses (it takes CAP_SYS_ADMIN to see them)";
    return claims;
  }

  claims.outcome = IoportClaims::Outcome::Free;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Claim& claim = all[i];
    if (claim.last < first || claim.first > last) {
      continue;
    }
    const bool window = i + 1 < all.size() && all[i + 1].depth > claim.depth;
    const bool parport = claim.name.rfind("parport", 0) == 0;
    if (parport) {
      claims.outcome = IoportClaims::Outcome::Parport;
      claims.holder = claim.line;
      claims.holder_name = claim.name;
      return claims;
    }
    if (!window && claims.outcome == IoportClaims::Outcome::Free) {
      claims.outcome = IoportClaims::Outcome::Other;
      claims.holder = claim.line;
      claims.holder_name = claim.name;
    }
  }
  return claims;
}

}  // namespace platform
