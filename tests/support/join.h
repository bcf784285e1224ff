// Expected sequences (register accesses, events) written as parts that are
// named once and joined where a test needs them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

using Sequence = std::vector<std::string>;

// The parts one after another.
inline Sequence Join(std::initializer_list<Sequence> parts) {
  Sequence all;
  for (const Sequence& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace testing_support
