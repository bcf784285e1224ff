// How long the exit sequence's three one-second pauses take together on
// the program's own clock, against the 3.000 s they should, side by side
// with a plain absolute-time sleep (clock_nanosleep to the same three
// planned ends) measured in the same run: on an idle machine, niced, with
// every core busy, and niced (by 10) with every core busy. The benchmark makes the
// load itself (one spinning process a core, at the nice it started with)
// and ends it. Each round runs the pauses as the exit sequence does, with
// a little screen output between them; each figure is the median and the
// longest round's time over 3.000 s.
//
//   exit_pauses [rounds]       (default 5 a method and condition, 3 s each)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/pauses/sleep_clock.h"

namespace {

constexpr long long Second = 1'000'000'000LL;

long long Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * Second + now.tv_nsec;
}

// About what the exit sequence does between two pauses: a few texts in
// one write (here to /dev/null).
void Work_Between(int fd) {
  const std::string text = " \nPowering down the port before exiting program \n\x1b[K \n";
  [[maybe_unused]] const ssize_t ignored = ::write(fd, text.data(), text.size());
}

// One round: three pauses with the work between them; how long they took.
using Round = std::function<long long(int fd)>;

long long Program_Pauses(int fd) {
  platform::SleepClock clock;
  const long long start = Now();
  clock.pause(1000);
  Work_Between(fd);
  clock.pause(1000);
  Work_Between(fd);
  clock.pause(1000);
  return Now() - start;
}

long long Plain_Sleeps(int fd) {
  const long long start = Now();
  for (int pause = 1; pause <= 3; ++pause) {
    const long long end = start + pause * Second;
    const timespec until{static_cast<time_t>(end / Second), static_cast<long>(end % Second)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
    if (pause < 3) {
      Work_Between(fd);
    }
  }
  return Now() - start;
}

// One spinning process a core, ended with the benchmark (or before).
class Load {
 public:
  Load() {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long core = 0; core < cores; ++core) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) {
          spin = spin + 1;
        }
      }
      if (child > 0) {
        children_.push_back(child);
      }
    }
  }
  ~Load() {
    for (const pid_t child : children_) {
      ::kill(child, SIGKILL);
    }
    for (const pid_t child : children_) {
      ::waitpid(child, nullptr, 0);
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> children_;
};

struct Figures {
  double median_ms;
  double longest_ms;
};

Figures Over_Three_Seconds(std::vector<long long> totals) {
  std::sort(totals.begin(), totals.end());
  return {static_cast<double>(totals[totals.size() / 2] - 3 * Second) / 1e6,
          static_cast<double>(totals.back() - 3 * Second) / 1e6};
}

void Print(const char* condition, Figures program, Figures plain) {
  const auto percent = [](double ms) { return ms / 3000.0 * 100.0; };
  std::printf("%-22s %+8.3f ms %7.4f %% %+8.3f ms   %+8.3f ms %7.4f %% %+8.3f ms\n", condition,
              program.median_ms, percent(program.median_ms), program.longest_ms, plain.median_ms,
              percent(plain.median_ms), plain.longest_ms);
  std::fflush(stdout);
}

// The rounds of both methods taken in turn, so both meet the same machine.
void Measure(const char* condition, int rounds, int fd) {
  std::vector<long long> program;
  std::vector<long long> plain;
  for (int round = 0; round < rounds; ++round) {
    program.push_back(Program_Pauses(fd));
    plain.push_back(Plain_Sleeps(fd));
  }
  Print(condition, Over_Three_Seconds(program), Over_Three_Seconds(plain));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds =
      argc > 1 ? std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10))) : 5;
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) {
    std::perror("/dev/null");
    return 1;
  }
  const int fd = fileno(null);
  std::printf("%d rounds each; time over 3.000 s: median (%% of 3 s), longest\n", rounds);
  std::printf("%-22s %-35s  %s\n", "", "the program's pauses", "plain clock_nanosleep");
  Measure("idle", rounds, fd);
  {
    const Load load;
    Measure("all cores busy", rounds, fd);
  }
  // Niced, the load at the nice the benchmark started with: it is made
  // first, then the benchmark lowers its own priority.
  const int nice_before = getpriority(PRIO_PROCESS, 0);
  {
    const Load load;
    if (setpriority(PRIO_PROCESS, 0, nice_before + 10) != 0) {
      std::perror("setpriority");
      std::fclose(null);
      return 1;
    }
    Measure("niced, all cores busy", rounds, fd);
  }
  Measure("niced (+10)", rounds, fd);
  std::fclose(null);
  return 0;
}
