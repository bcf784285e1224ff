// How long the exit sequence's three one-second pauses take together on
// the program's own clock, against the 3.000 s they should: each round runs
// them as the exit sequence does, with a little screen output between
// them, and prints the total; then the median and the longest round.
//
//   exit_pauses [rounds]       (default 9; run it under nice -n 10 too)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sleep_clock.h"

namespace {

double Now_Seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// About what the exit sequence does between two pauses: a few texts in
// one write (here to /dev/null).
void Work_Between(int fd) {
  const std::string text = " \nPowering down the port before exiting program \n\x1b[K \n";
  [[maybe_unused]] const ssize_t ignored = ::write(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds =
      argc > 1 ? std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10))) : 9;
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) {
    std::perror("/dev/null");
    return 1;
  }
  std::vector<double> totals;
  for (int round = 1; round <= rounds; ++round) {
    platform::SleepClock clock;
    const double start = Now_Seconds();
    clock.pause(1000);
    Work_Between(fileno(null));
    clock.pause(1000);
    Work_Between(fileno(null));
    clock.pause(1000);
    totals.push_back(Now_Seconds() - start);
    std::printf("round %d: %.6f s\n", round, totals.back());
  }
  std::fclose(null);
  std::sort(totals.begin(), totals.end());
  const double median = totals[totals.size() / 2] - 3.0;
  const double longest = totals.back() - 3.0;
  std::printf("over 3.000 s: median +%.3f ms (%.4f %%), longest +%.3f ms (%.4f %%)\n", median * 1e3,
              median / 3.0 * 100, longest * 1e3, longest / 3.0 * 100);
  return 0;
}
