// stop_at_step MODE PROGRAM [ARGUMENT...]: runs PROGRAM (lptmenu in the QEMU
// guest) and kills it with SIGKILL at a chosen instant of its start-up, the
// stretch from its exec to its first read(2) of standard input (the menu's
// first prompt). The start-up steps are the system calls that touch the port
// or the watcher: an open of /dev/parport*, every ioctl (on any descriptor),
// ioperm, iopl, pidfd_open, pipe2, socketpair, sendmsg (a descriptor handed
// to the watcher), flock and the forks (clone, clone3,
// fork, vfork). Only PROGRAM itself is traced: the processes it forks (the
// watcher) run free.
//
//   list        runs PROGRAM to its first read of standard input, writing
//               each step as "step K at US us: CALL", then kills it there;
//   step N      stops PROGRAM right after its N-th step (at the system
//               call's exit, its effect made) and kills it;
//   time        runs PROGRAM, untraced from its exec on, until it waits for
//               standard input (a read of it, or a poll that asks for its
//               input; looked at every millisecond), says when, and kills it;
//   after US    kills PROGRAM US microseconds after its exec, untraced from
//               the exec on; says what it was doing then ("waiting for
//               standard input" once its start-up is over);
//   watcher N   runs PROGRAM untraced until it waits for standard input,
//               then traces its watcher (its one child), kills PROGRAM and
//               stops the watcher at its N-th system call stop after the
//               death (an entry, or an exit with its effect made), where
//               the watcher is killed too; N 0 lists the stops, "watcher
//               stop K: ...", and lets the watcher finish.
//
// Its own lines go to standard error, each starting "stop_at_step: ".
// Exit status: PROGRAM's, as a shell gives it (128 + the signal for a
// death); 124 when PROGRAM reached its first read of standard input before
// step N (it is killed there), 125 for a usage or tracing error, 127 when
// PROGRAM cannot be run.
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int Usage_Error = 125;
constexpr int Start_Up_Too_Short = 124;

using Clock = std::chrono::steady_clock;

// printf-style, checked by the format attribute.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::string line = "stop_at_step: ";
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  line += text;
  line += '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

struct Named {
  unsigned long number;
  const char* name;
};

// The ioctl requests named in the steps; any other shows as its number.
constexpr Named Ioctl_Names[] = {
    {PPEXCL, "PPEXCL"},       {PPCLAIM, "PPCLAIM"},       {PPSETMODE, "PPSETMODE"},
    {PPDATADIR, "PPDATADIR"}, {PPWCONTROL, "PPWCONTROL"}, {PPWDATA, "PPWDATA"},
    {PPRELEASE, "PPRELEASE"}, {PPRSTATUS, "PPRSTATUS"},   {PPRCONTROL, "PPRCONTROL"},
    {PPRDATA, "PPRDATA"},     {TCGETS, "TCGETS"},         {TCSETS, "TCSETS"},
    {TCSETSW, "TCSETSW"},     {TCSETSF, "TCSETSF"},       {TIOCGWINSZ, "TIOCGWINSZ"},
    {TIOCGPGRP, "TIOCGPGRP"}, {FIONREAD, "FIONREAD"},
};

// The start-up steps' system calls, and read, which ends the start-up.
constexpr Named Call_Names[] = {
    {SYS_open, "open"},
    {SYS_openat, "openat"},
    {SYS_ioctl, "ioctl"},
    {SYS_ioperm, "ioperm"},
    {SYS_iopl, "iopl"},
    {SYS_pidfd_open, "pidfd_open"},
    {SYS_clone, "clone"},
    {SYS_clone3, "clone3"},
    {SYS_fork, "fork"},
    {SYS_vfork, "vfork"},
    {SYS_pipe2, "pipe2"},
    {SYS_flock, "flock"},
    {SYS_socketpair, "socketpair"},
    {SYS_sendmsg, "sendmsg"},
    {SYS_read, "read"},
};

const char* name_of(const Named* table, std::size_t count, unsigned long number) {
  for (std::size_t i = 0; i < count; ++i) {
    if (table[i].number == number) {
      return table[i].name;
    }
  }
  return nullptr;
}

const char* call_name(unsigned long number) {
  return name_of(Call_Names, std::size(Call_Names), number);
}

// One word of the tracee's memory at address.
std::optional<long> peek(pid_t pid, std::uint64_t address) {
  errno = 0;
  const long word = ::ptrace(PTRACE_PEEKDATA, pid, address, nullptr);
  if (errno != 0) {
    return std::nullopt;
  }
  return word;
}

std::string peek_string(pid_t pid, std::uint64_t address) {
  std::string text;
  for (std::uint64_t at = address; text.size() < 256; at += sizeof(long)) {
    const auto word = peek(pid, at);
    if (!word) {
      break;
    }
    char bytes[sizeof(long)];
    std::memcpy(bytes, &*word, sizeof bytes);
    for (const char c : bytes) {
      if (c == '\0') {
        return text;
      }
      text += c;
    }
  }
  return text;
}

// The value an ioctl passes by pointer, as the kernel reads it: a byte for
// the register writes, an int for the mode and the direction.
std::string ioctl_value(pid_t pid, unsigned long request, std::uint64_t address) {
  const auto word = peek(pid, address);
  if (!word) {
    return "";
  }
  if (request == PPWCONTROL || request == PPWDATA) {
    char text[8];
    std::snprintf(text, sizeof text, ", %02x", static_cast<unsigned>(*word & 0xff));
    return text;
  }
  if (request == PPSETMODE || request == PPDATADIR) {
    return ", " + std::to_string(static_cast<int>(*word & 0xffffffff));
  }
  return "";
}

bool same_file(pid_t pid, std::uint64_t fd, int other) {
  struct stat one {};
  struct stat two {};
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
  return ::stat((folder + std::to_string(fd)).c_str(), &one) == 0 &&
         ::stat((folder + std::to_string(other)).c_str(), &two) == 0 && one.st_dev == two.st_dev &&
         one.st_ino == two.st_ino;
}

// A system call seen at its entry: the step it is (its text, without its
// result), whether it ends the start-up, or neither.
struct Entry {
  std::string step;
  bool first_input = false;
};

Entry look_at_entry(pid_t pid, const __ptrace_syscall_info& info) {
  const auto call = info.entry.nr;
  const auto* argument = info.entry.args;
  const char* name = call_name(call);
  Entry entry;
  if (name == nullptr) {
    return entry;
  }
  if (call == SYS_read) {
    // Standard input itself, or a description of it opened afresh (the
    // program reads a terminal or pipe through one of its own).
    entry.first_input = same_file(pid, argument[0], STDIN_FILENO);
  } else if (call == SYS_open || call == SYS_openat) {
    const std::string path = peek_string(pid, argument[call == SYS_open ? 0 : 1]);
    if (path.rfind("/dev/parport", 0) == 0) {
      entry.step = std::string(name) + "(\"" + path + "\")";
    }
  } else if (call == SYS_ioctl) {
    const auto request = static_cast<unsigned long>(argument[1]);
    const char* request_name = name_of(Ioctl_Names, std::size(Ioctl_Names), request);
    entry.step = "ioctl(" + std::to_string(static_cast<int>(argument[0])) + ", " +
                 (request_name ? std::string(request_name) + " " : std::string()) + hex(request) +
                 ioctl_value(pid, request, argument[2]) + ")";
  } else if (call == SYS_ioperm) {
    entry.step = "ioperm(" + hex(argument[0]) + ", " + std::to_string(argument[1]) + ", " +
                 std::to_string(argument[2]) + ")";
  } else if (call == SYS_iopl || call == SYS_pidfd_open || call == SYS_flock) {
    entry.step = std::string(name) + "(" + std::to_string(static_cast<int>(argument[0])) + ", " +
                 hex(argument[1]) + ")";
  } else if (call == SYS_clone) {
    entry.step = "clone(" + hex(argument[0]) + ")";
  } else if (call == SYS_pipe2) {
    entry.step = "pipe2(" + hex(argument[1]) + ")";
  } else {
    entry.step = std::string(name) + "()";
  }
  return entry;
}

std::string result_text(const __ptrace_syscall_info& info) {
  if (info.exit.is_error) {
    return " = -" + std::to_string(-info.exit.rval) + " (" +
           std::strerror(static_cast<int>(-info.exit.rval)) + ")";
  }
  return " = " + std::to_string(info.exit.rval);
}

int shell_status(int status) {
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : Usage_Error;
}

long microseconds_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// Starts program traced; returns its pid once it has made its exec (the
// trap that follows it), or -1.
pid_t start_traced(char** program) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(program[0], program);
    say("cannot run %s: %s", program[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    say("cannot start %s: %s", program[0], std::strerror(errno));
    return -1;
  }
  if (!WIFSTOPPED(status)) {
    std::exit(shell_status(status));  // the exec failed: the child's own status
  }
  return child;
}

int kill_and_wait(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
  }
  return shell_status(status);
}

// list (stop_after 0) or step N: the traced start-up, one system call stop
// at a time.
int trace_start_up(char** program, long stop_after) {
  const pid_t child = start_traced(program);
  if (child < 0) {
    return Usage_Error;
  }
  const auto started = Clock::now();
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD) != 0) {
    say("cannot trace %s: %s", program[0], std::strerror(errno));
    kill_and_wait(child);
    return Usage_Error;
  }
  long steps = 0;
  std::string pending;  // the step whose exit is awaited
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) {
      say("cannot go on tracing: %s", std::strerror(errno));
      kill_and_wait(child);
      return Usage_Error;
    }
    signal = 0;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
      return Usage_Error;
    }
    if (!WIFSTOPPED(status)) {
      say("%s ended during its start-up, after %ld steps", program[0], steps);
      return shell_status(status);
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // a signal of its own: delivered
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      say("cannot read the system call: %s", std::strerror(errno));
      kill_and_wait(child);
      return Usage_Error;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      const Entry entry = look_at_entry(child, info);
      if (entry.first_input) {
        say("start-up: %ld steps, first read of standard input at %ld us", steps,
            microseconds_since(started));
        if (stop_after > 0) {
          say("only %ld steps before the first read of standard input, killed there", steps);
          kill_and_wait(child);
          return Start_Up_Too_Short;
        }
        return kill_and_wait(child);
      }
      pending = entry.step;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && !pending.empty()) {
      ++steps;
      const std::string step = pending + result_text(info);
      pending.clear();
      if (stop_after == 0) {
        say("step %ld at %ld us: %s", steps, microseconds_since(started), step.c_str());
      } else if (steps == stop_after) {
        say("killed after step %ld at %ld us: %s", steps, microseconds_since(started),
            step.c_str());
        return kill_and_wait(child);
      }
    }
  }
}

// What the program is doing, from /proc/PID/syscall: "running", waiting
// for standard input (in a read of it, or in a poll with it among the
// descriptors asked for input), or the system call it waits in.
struct Doing {
  std::string text;
  bool waiting_for_input = false;
};

bool polls_input(pid_t pid, std::uint64_t fds, std::uint64_t count) {
  std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  memory.seekg(static_cast<std::streamoff>(fds));
  for (std::uint64_t i = 0; i < count && i < 16; ++i) {
    pollfd asked{};
    if (!memory.read(reinterpret_cast<char*>(&asked), sizeof asked)) {
      return false;
    }
    if (asked.fd >= 0 && (asked.events & POLLIN) != 0 &&
        same_file(pid, static_cast<std::uint64_t>(asked.fd), STDIN_FILENO)) {
      return true;
    }
  }
  return false;
}

Doing doing(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(file >> first)) {
    return {"in an unknown state"};
  }
  if (first == "running" || first[0] == '-') {
    return {first == "running" ? "running" : "in no system call"};
  }
  const auto call = std::strtoul(first.c_str(), nullptr, 10);
  std::uint64_t argument[2] = {};
  for (auto& value : argument) {
    std::string text;
    file >> text;
    value = std::strtoull(text.c_str(), nullptr, 16);
  }
  if ((call == SYS_read && same_file(pid, argument[0], STDIN_FILENO)) ||
      ((call == SYS_ppoll || call == SYS_poll) && polls_input(pid, argument[0], argument[1]))) {
    return {"waiting for standard input", true};
  }
  const char* name = call_name(call);
  return {"in system call " + first + (name ? std::string(" (") + name + ")" : std::string())};
}

// Starts program, untraced from its exec on; returns its pid, or -1.
pid_t start_untraced(char** program, Clock::time_point& started) {
  const pid_t child = start_traced(program);
  started = Clock::now();
  if (child >= 0) {
    ::ptrace(PTRACE_DETACH, child, nullptr, 0);
  }
  return child;
}

bool ended(pid_t child, int& status) {
  siginfo_t end{};
  if (::waitid(P_PID, static_cast<id_t>(child), &end, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      end.si_pid != child) {
    return false;
  }
  ::waitpid(child, &status, 0);
  return true;
}

int kill_after(char** program, long microseconds) {
  Clock::time_point started;
  const pid_t child = start_untraced(program, started);
  if (child < 0) {
    return Usage_Error;
  }
  std::this_thread::sleep_until(started + std::chrono::microseconds(microseconds));
  int status = 0;
  if (ended(child, status)) {
    say("%s ended before the kill, %ld us after exec", program[0], microseconds_since(started));
    return shell_status(status);
  }
  const Doing what = doing(child);
  const long at = microseconds_since(started);
  status = kill_and_wait(child);
  say("killed %ld us after exec, %s", at, what.text.c_str());
  return status;
}

// time: looks every Look_Every at the untraced program until it waits for
// standard input, then kills it. Each look takes the processor from it for
// a moment: looking more often makes a slower start-up.
int time_start_up(char** program) {
  constexpr auto Look_Every = std::chrono::milliseconds(1);
  Clock::time_point started;
  const pid_t child = start_untraced(program, started);
  if (child < 0) {
    return Usage_Error;
  }
  for (auto next = started;; next += Look_Every) {
    int status = 0;
    if (ended(child, status)) {
      say("%s ended during its start-up", program[0]);
      return shell_status(status);
    }
    if (doing(child).waiting_for_input) {
      say("untraced start-up: waiting for standard input at %ld us", microseconds_since(started));
      return kill_and_wait(child);
    }
    std::this_thread::sleep_until(next + Look_Every);
  }
}

// The one child of pid, from /proc, or -1.
pid_t only_child(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  long child = -1;
  long more = -1;
  if (!(children >> child) || (children >> more)) {
    return -1;
  }
  return static_cast<pid_t>(child);
}

std::string stop_text(const __ptrace_syscall_info& info) {
  if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
    const char* name = call_name(info.entry.nr);
    return "entry of " +
           (name ? std::string(name) : "system call " + std::to_string(info.entry.nr));
  }
  return "exit" + result_text(info);
}

int stop_watcher(char** program, long stop_at) {
  Clock::time_point started;
  const pid_t child = start_untraced(program, started);
  if (child < 0) {
    return Usage_Error;
  }
  // At its prompt twice in a row, a moment apart: what was typed ahead is done.
  for (int quiet = 0; quiet < 2;) {
    int status = 0;
    if (ended(child, status)) {
      say("%s ended before it waited for standard input", program[0]);
      return shell_status(status);
    }
    quiet = doing(child).waiting_for_input ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const pid_t watcher = only_child(child);
  if (watcher < 0 ||
      ::ptrace(PTRACE_SEIZE, watcher, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0 ||
      ::ptrace(PTRACE_INTERRUPT, watcher, nullptr, nullptr) != 0) {
    say("cannot trace the watcher (%d): %s", static_cast<int>(watcher), std::strerror(errno));
    kill_and_wait(child);
    return Usage_Error;
  }
  int status = 0;
  ::waitpid(watcher, &status, __WALL);  // the interrupt's stop
  const int program_status = kill_and_wait(child);
  say("program killed, watcher %d traced", static_cast<int>(watcher));
  long stops = 0;
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, watcher, nullptr, signal) != 0 ||
        ::waitpid(watcher, &status, __WALL) != watcher) {
      say("cannot go on tracing the watcher: %s", std::strerror(errno));
      return Usage_Error;
    }
    signal = 0;
    if (!WIFSTOPPED(status)) {
      say("watcher ended after %ld stops", stops);
      return program_status;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // A signal of its own is delivered; the stop of an interrupt is not one.
      signal = (status >> 16) == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, watcher, sizeof info, &info) <= 0) {
      say("cannot read the watcher's system call: %s", std::strerror(errno));
      return Usage_Error;
    }
    ++stops;
    if (stop_at == 0) {
      say("watcher stop %ld: %s", stops, stop_text(info).c_str());
    } else if (stops == stop_at) {
      say("watcher killed at stop %ld: %s", stops, stop_text(info).c_str());
      ::kill(watcher, SIGKILL);
      while (::waitpid(watcher, &status, __WALL) == watcher && WIFSTOPPED(status)) {
      }
      return program_status;
    }
  }
}

std::optional<long> number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "list") == 0) {
    return trace_start_up(argv + 2, 0);
  }
  if (argc >= 4 && std::strcmp(argv[1], "step") == 0) {
    if (const auto n = number(argv[2]); n && *n > 0) {
      return trace_start_up(argv + 3, *n);
    }
  }
  if (argc >= 3 && std::strcmp(argv[1], "time") == 0) {
    return time_start_up(argv + 2);
  }
  if (argc >= 4 && std::strcmp(argv[1], "after") == 0) {
    if (const auto us = number(argv[2])) {
      return kill_after(argv + 3, *us);
    }
  }
  if (argc >= 4 && std::strcmp(argv[1], "watcher") == 0) {
    if (const auto n = number(argv[2])) {
      return stop_watcher(argv + 3, *n);
    }
  }
  say("usage: stop_at_step list|step N|time|after MICROSECONDS|watcher N PROGRAM [ARGUMENT...]");
  return Usage_Error;
}
