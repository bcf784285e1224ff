// console_typist TTY VCSA STDERR LINES PROGRAM [ARGUMENT...]: runs PROGRAM on
// the kernel's virtual console TTY (its controlling terminal, standard input
// and output; standard error to the file STDERR) and types LINES at it, one
// selection a character ("1745089"), each followed by Enter, each only once
// the program waits at its prompt. Before each line and after the program
// ended it prints what the console shows, from VCSA (/dev/vcsaN: rows,
// columns, cursor column and row, then a character and an attribute per
// cell), as
//
//   @@CONSOLE-SCREEN <label> <rows> <columns> <column> <row> <hex of the characters>@@
//
// and at the end "@@CONSOLE-STATUS <exit status>@@" (or "signal N").
//
// Typing only at the prompt keeps the screen as an operator's: characters
// pushed in ahead of time would be echoed at once, before the menu is drawn.
// The program waits at its prompt when it sleeps, the console's cursor is at
// the prompt position (column 28, row 13) and the screen has not changed for
// a while. Typing is the kernel's TIOCSTI, as if from the keyboard. Exit
// status 0 when the program ran to its end, 1 when a step did not happen
// within its time limit (the program is then killed), 2 on a usage or set-up
// error.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int Prompt_Column = 28;
constexpr int Prompt_Row = 13;
constexpr int Quiet_Polls = 10;  // 10 polls of 20 ms with nothing changing
constexpr int Poll_Milliseconds = 20;
constexpr int Step_Limit_Polls = 1500;  // 30 s for one step

struct Console {
  std::string cells;  // the whole of the vcsa file
  std::size_t rows() const { return static_cast<unsigned char>(cells[0]); }
  std::size_t columns() const { return static_cast<unsigned char>(cells[1]); }
  std::size_t count() const { return rows() * columns(); }
  int column() const { return static_cast<unsigned char>(cells[2]) + 1; }
  int row() const { return static_cast<unsigned char>(cells[3]) + 1; }
};

bool Read_Console(const char* vcsa, Console& console) {
  const int fd = ::open(vcsa, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  console.cells.clear();
  char buffer[8192];
  ssize_t count = 0;
  while ((count = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(console.cells.size()))) >
         0) {
    console.cells.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return console.cells.size() >= 4 && console.cells.size() >= 4 + 2 * console.count();
}

void Print_Console(const char* label, const Console& console) {
  std::printf("@@CONSOLE-SCREEN %s %zu %zu %d %d ", label, console.rows(), console.columns(),
              console.column(), console.row());
  const std::size_t cells = console.count();
  for (std::size_t i = 0; i < cells; ++i) {
    std::printf("%02x", static_cast<unsigned char>(console.cells[4 + 2 * i]));
  }
  std::printf("@@\n");
  std::fflush(stdout);
}

// The state letter of /proc/PID/stat ('S' sleeping, 'R' running, ...).
char Process_State(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    return '?';
  }
  char text[512] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const char* end_of_name = std::strrchr(text, ')');
  return got > 0 && end_of_name != nullptr && end_of_name[1] == ' ' ? end_of_name[2] : '?';
}

void Pause() {
  const timespec wait{0, Poll_Milliseconds * 1'000'000L};
  ::nanosleep(&wait, nullptr);
}

// Waits until the program sits at its prompt; false when it ended or the
// limit passed.
bool Wait_For_Prompt(pid_t pid, const char* vcsa, Console& console) {
  std::string last;
  int quiet = 0;
  for (int poll = 0; poll < Step_Limit_Polls; ++poll) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return false;  // it ended before reaching its prompt
    }
    if (!Read_Console(vcsa, console)) {
      return false;
    }
    const bool at_prompt = console.column() == Prompt_Column && console.row() == Prompt_Row &&
                           Process_State(pid) == 'S';
    quiet = at_prompt && console.cells == last ? quiet + 1 : 0;
    if (quiet >= Quiet_Polls) {
      return true;
    }
    last = console.cells;
    Pause();
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: console_typist TTY VCSA STDERR LINES PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const char* tty = argv[1];
  const char* vcsa = argv[2];
  const char* error_file = argv[3];
  const std::string lines = argv[4];

  const int typing = ::open(tty, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (typing < 0) {
    std::fprintf(stderr, "console_typist: cannot open %s: %s\n", tty, std::strerror(errno));
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "console_typist: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (pid == 0) {
    // A session of its own with the console as its controlling terminal, as
    // getty and login would leave it.
    const int terminal = ::setsid() < 0 ? -1 : ::open(tty, O_RDWR);
    const int errors = ::open(error_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (terminal < 0 || errors < 0 || ::ioctl(terminal, TIOCSCTTY, 1) != 0 ||
        ::dup2(terminal, 0) < 0 || ::dup2(terminal, 1) < 0 || ::dup2(errors, 2) < 0) {
      std::fprintf(stderr, "console_typist: cannot set up %s: %s\n", tty, std::strerror(errno));
      ::_exit(126);
    }
    ::close(terminal);
    ::close(errors);
    ::execv(argv[5], argv + 5);
    std::fprintf(stderr, "console_typist: cannot run %s: %s\n", argv[5], std::strerror(errno));
    ::_exit(127);
  }

  int result = 0;
  Console console;
  for (const char selection : lines) {
    if (!Wait_For_Prompt(pid, vcsa, console)) {
      std::printf("@@CONSOLE-TIMEOUT before %c@@\n", selection);
      ::kill(pid, SIGKILL);
      result = 1;
      break;
    }
    const std::string label = std::string("before-") + selection;
    Print_Console(label.c_str(), console);
    for (const char key : {selection, '\r'}) {
      char pushed = key;
      if (::ioctl(typing, TIOCSTI, &pushed) != 0) {
        std::fprintf(stderr, "console_typist: TIOCSTI: %s\n", std::strerror(errno));
        ::kill(pid, SIGKILL);
        result = 2;
        break;
      }
    }
    if (result != 0) {
      break;
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (Read_Console(vcsa, console)) {
    Print_Console("end", console);
  }
  if (WIFEXITED(status)) {
    std::printf("@@CONSOLE-STATUS %d@@\n", WEXITSTATUS(status));
  } else {
    std::printf("@@CONSOLE-STATUS signal %d@@\n", WTERMSIG(status));
  }
  return result;
}
