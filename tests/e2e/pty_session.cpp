#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Reads errno, so it has to follow the failing call directly, before another call can change the
// value.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A variable that is set but empty counts as unset, so callers need only test for null.
const char* Valgrind() {
  const char* valgrind = std::getenv("LPTMENU_E2E_VALGRIND");
  return valgrind != nullptr && *valgrind != '\0' ? valgrind : nullptr;
}

// A test started without standard input (or output) must not hand the
// program's terminal out as descriptor 0, 1 or 2 by accident.
void Keep_Standard_Descriptors_Taken() {
  // open() returns the lowest free descriptor. Going up from 0, the one opened is therefore fd
  // itself, and it stays open on purpose. Were the terminal or a pipe to land on 0 to 2, the dup2
  // calls in the child could overwrite it before it was copied.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (::open("/dev/null", O_RDWR) < 0) {
        Fail("opening /dev/null");
      }
    }
  }
}

// dup2 does not pass this flag on to the copy. The originals vanish at execv while the program's
// standard streams stay open.
void Set_Close_On_Exec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    Fail("fcntl");
  }
}

std::string Utf8(std::uint32_t c) {
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xc0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xe0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    bytes += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    bytes += static_cast<char>(0xf0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    bytes += static_cast<char>(0x80 | (c & 0x3f));
  }
  return bytes;
}

// The line discipline a login terminal starts with, less what the launch
// asks to leave out.
void Use_Standard_Modes(int slave, const Launch& launch) {
  termios modes{};
  if (::tcgetattr(slave, &modes) != 0) {
    Fail("tcgetattr");
  }
  modes.c_iflag |= ICRNL | IXON;
  modes.c_oflag |= OPOST | ONLCR;
  modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | IEXTEN;
  modes.c_cc[VEOF] = 0x04;
  modes.c_cc[VINTR] = 0x03;
  modes.c_cc[VSUSP] = 0x1a;
  modes.c_cc[VERASE] = launch.erase;
  modes.c_cc[VKILL] = launch.kill;
  modes.c_cc[VWERASE] = 0x17;
  modes.c_cc[VLNEXT] = 0x16;
  modes.c_cc[VREPRINT] = 0x12;
  if (!launch.echo) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  if (!launch.echo_control) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  }
  if (!launch.output_crlf) {
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  }
  if (!launch.input_cr_to_nl) {
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  }
  if (::tcsetattr(slave, TCSANOW, &modes) != 0) {
    Fail("tcsetattr");
  }
}

// A pipe whose writing end a child process of its own fills with text, over
// and over, until the reader goes away; returns the reading end.
int Endless_Input(const std::string& text, pid_t& feeder) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    Fail("pipe2");
  }
  // The caller owns the feeder: ~Session() kills and reaps it through this pid.
  feeder = ::fork();
  if (feeder < 0) {
    Fail("fork");
  }
  if (feeder == 0) {
    // Nothing but the writing end stays open, or the program's terminal
    // would never show its end on the master.
    const int out = pipe_ends[1];
    ::close_range(0, static_cast<unsigned>(out) - 1, 0);
    ::close_range(static_cast<unsigned>(out) + 1, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // The pipe blocks when full, so the feeder sleeps until the program reads. Once the last
    // reading end is closed, SIGPIPE ends it.
    for (;;) {
      if (::write(out, text.data(), text.size()) < 0 && errno != EINTR) {
        ::_exit(0);
      }
    }
  }
  ::close(pipe_ends[1]);
  return pipe_ends[0];
}

// A pipe filled to the brim whose reading end is kept in unread and never
// read; returns the writing end.
int Full_Pipe(int& unread) {
  // Non-blocking while it is being filled, or the write that finds no room would hang the test.
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    Fail("pipe2");
  }
  ::fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
  const std::string block(512, 'x');
  // Goes on until a write is refused, whatever capacity the pipe ended up with. With 4096 bytes,
  // eight blocks of 512 fit and the ninth write fails.
  while (::write(pipe_ends[1], block.data(), block.size()) > 0) {
  }
  // The program gets it blocking, as a shell hands out a pipe.
  if (::fcntl(pipe_ends[1], F_SETFL, 0) != 0) {
    Fail("fcntl");
  }
  // The reading end must stay open: without a reader the program would get SIGPIPE or EPIPE
  // instead of blocking.
  unread = pipe_ends[0];
  return pipe_ends[1];
}

// A file that does not exist reads as empty text, which diagnostics() relies on.
std::string Read_File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trim_Right(std::string text) {
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// The program's side of the terminal, opened once more, not as a
// controlling terminal.
int Open_Program_Side(int master) {
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    Fail("ptsname_r");
  }
  // O_NONBLOCK lets unread_input() stop at an empty queue instead of waiting for keys.
  const int side = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (side < 0) {
    Fail(std::string("opening ") + name);
  }
  return side;
}

// The fields of /proc/PID/stat from the state on (the command name before
// it may hold blanks); none once the process is gone.
std::vector<std::string> Stat_Fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Searches from the right, since the name may hold a parenthesis too: "12 (a) b) S 1" gives the
  // fields "S" and "1".
  const std::size_t end_of_name = line.rfind(')');
  std::vector<std::string> fields;
  if (end_of_name == std::string::npos) {
    return fields;
  }
  std::istringstream rest(line.substr(end_of_name + 1));
  std::string field;
  while (rest >> field) {
    fields.push_back(field);
  }
  return fields;
}

// A wait status as Session::ending() reports it.
std::string Describe(int status) {
  // On Linux a status of 256 gives "exit 1" and a status of 9 gives "killed by signal 9".
  if (WIFEXITED(status)) {
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

}  // namespace

bool Under_Valgrind() {
  return Valgrind() != nullptr;
}

int Last_Real_Time_Signal() {
  return Under_Valgrind() ? SIGRTMAX - 1 : SIGRTMAX;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Screen.
void PrintTo(const Screen& screen, std::ostream* out) {
  *out << "\n" << Draw(screen);
}

// Numbers the rows the way Picture() reads them, "01|" for index 0 and "10|" for index 9. The rows
// of a failure message can be copied into a test, without the cursor line.
std::string Draw(const Screen& screen) {
  std::ostringstream out;
  for (int row = 0; row < Rows; ++row) {
    out << (row < 9 ? "0" : "") << row + 1 << '|' << screen.rows[static_cast<std::size_t>(row)]
        << '\n';
  }
  out << "cursor at column " << screen.column << ", row " << screen.row << '\n';
  return out.str();
}

// Parses the rows as Draw() writes them. The numbers must run from 01 to Rows without a gap, so a
// row lost or doubled while editing a test throws instead of shifting the picture. Column and row
// count from 1.
Screen Picture(std::string_view picture, int column, int row) {
  Screen screen;
  screen.column = column;
  screen.row = row;
  // Lets a raw string literal begin its first row on a line of its own.
  if (!picture.empty() && picture.front() == '\n') {
    picture.remove_prefix(1);
  }
  int expected_row = 1;
  while (!picture.empty()) {
    const std::size_t end = picture.find('\n');
    const std::string_view line = picture.substr(0, end);
    picture.remove_prefix(end == std::string_view::npos ? picture.size() : end + 1);
    const std::string number = (expected_row < 10 ? "0" : "") + std::to_string(expected_row);
    // The row limit is tested first and keeps the index below within the array. The prefix test
    // ensures that the line has the three characters cut off afterwards.
    if (expected_row > Rows || line.substr(0, 3) != number + "|") {
      throw std::invalid_argument("picture line " + number + " reads '" + std::string(line) + "'");
    }
    // Trailing blanks go here as they do in screen(), so a picture need not be padded to the full
    // width.
    screen.rows[static_cast<std::size_t>(expected_row - 1)] =
        Trim_Right(std::string(line.substr(3)));
    ++expected_row;
  }
  // After a complete picture expected_row stands one past the last row; a smaller value means rows
  // are missing.
  if (expected_row != Rows + 1) {
    throw std::invalid_argument("picture has " + std::to_string(expected_row - 1) + " rows");
  }
  return screen;
}

Scratch_Dir::Scratch_Dir() {
  const char* temporary = std::getenv("TMPDIR");
  std::string name = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                     "/lptmenu-e2e-XXXXXX";
  // mkdtemp writes the unique name over the X characters in place, hence the writable string.
  if (::mkdtemp(name.data()) == nullptr) {
    Fail("mkdtemp");
  }
  root_ = name;
}

Scratch_Dir::~Scratch_Dir() {
  std::error_code ignored;
  // This overload reports a failed deletion through the error code, so it does not throw out of
  // the destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::string Scratch_Dir::path(std::string_view name) const {
  return root_ + "/" + std::string(name);
}

Session::Session(const Launch& launch)
    : limit_(Valgrind() != nullptr ? 120s : 30s), quiet_(Valgrind() != nullptr ? 300ms : 100ms) {
  Keep_Standard_Descriptors_Taken();

  winsize size{};
  size.ws_row = static_cast<unsigned short>(launch.rows);
  size.ws_col = static_cast<unsigned short>(launch.columns);
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    Fail("openpty");
  }
  Set_Close_On_Exec(master_);
  Set_Close_On_Exec(slave);
  if (::fcntl(master_, F_SETFL, O_NONBLOCK) != 0) {
    Fail("fcntl");
  }
  Use_Standard_Modes(slave, launch);

  vterm_ = vterm_new(launch.rows, launch.columns);
  vterm_set_utf8(vterm_, 1);
  vterm_screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(vterm_screen_, 1);
  if (launch.bracketed_paste) {
    scribble("\x1b[?2004h");
  }

  int input = slave;
  if (launch.input == Stream::File) {
    const std::string path = scratch_.path("input");
    std::ofstream(path, std::ios::binary) << launch.input_text;
    input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } else if (launch.input == Stream::Endless) {
    input = Endless_Input(launch.input_text, feeder_pid_);
  }
  int output = slave;
  if (launch.output == Stream::File) {
    output =
        ::open(scratch_.path("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else if (launch.output == Stream::Closed_Pipe) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
      Fail("pipe2");
    }
    ::close(pipe_ends[0]);
    output = pipe_ends[1];
  } else if (launch.output == Stream::Full_Pipe) {
    output = Full_Pipe(unread_output_);
  }
  int error = slave;
  if (launch.error == Stream::Full_Pipe) {
    error = Full_Pipe(unread_error_);
  } else if (launch.output != Stream::Terminal) {
    error = ::open(scratch_.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (input < 0 || output < 0 || error < 0) {
    Fail("opening the program's standard streams");
  }

  std::vector<std::string> words;
  if (const char* valgrind = Valgrind()) {
    words = {valgrind, "--quiet", "--error-exitcode=97", "--leak-check=full",
             "--log-file=" + scratch_.path("valgrind.log")};
  }
  words.push_back(launch.program);
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // cppcheck-suppress constVariableReference ; execv wants char*, from data()
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) {
    Fail("fork");
  }
  if (pid_ == 0) {
    // The child: a session of its own with the terminal as its controlling
    // terminal (so a hang-up signals it), default signal handling with no
    // signal blocked (or all, when asked), and the chosen standard streams.
    // Only async-signal-safe calls from here on.
    ::setsid();
    if (launch.controlling_terminal) {
      ::ioctl(slave, TIOCSCTTY, 0);
    }
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    if (launch.input == Stream::Closed) {
      ::close(STDIN_FILENO);
    }
    if (launch.output == Stream::Closed) {
      ::close(STDOUT_FILENO);
    }
    if (launch.error == Stream::Closed) {
      ::close(STDERR_FILENO);
    }
    // A crash a test provokes leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (launch.file_size_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(launch.file_size_limit),
                         static_cast<rlim_t>(launch.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t mask;
    if (launch.signals_blocked) {
      sigfillset(&mask);
    } else {
      sigemptyset(&mask);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The program's side of the terminal must have no writer left here, or
  // its end would never show on the master.
  for (int fd : {input, output, error}) {
    if (fd != slave) {
      ::close(fd);
    }
  }
  ::close(slave);
}

Session::~Session() {
  // Once ending_ is set the process has been reaped and its number may belong to another one, so
  // it must not be signalled.
  if (pid_ > 0 && !ending_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (feeder_pid_ > 0) {
    ::kill(feeder_pid_, SIGKILL);
    int status = 0;
    ::waitpid(feeder_pid_, &status, 0);
  }
  for (int unread : {unread_output_, unread_error_}) {
    if (unread >= 0) {
      ::close(unread);
    }
  }
  if (master_ >= 0) {
    ::close(master_);
  }
  if (vterm_ != nullptr) {
    vterm_free(vterm_);
  }
}

// Writes the keys as far as the terminal takes them. When its input queue is full, pump() reads
// output in between, so that a program blocked on writing can get back to reading.
void Session::type(std::string_view keys) {
  // Reset before the write, so that an echo or answer arriving while typing already counts as
  // fresh output.
  bytes_since_action_ = 0;
  const Clock::time_point deadline = Clock::now() + limit_;
  while (!keys.empty() && Clock::now() < deadline) {
    const ssize_t written = ::write(master_, keys.data(), keys.size());
    if (written > 0) {
      keys.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "typing on the terminal: " << std::strerror(errno);
      return;
    } else {
      pump(Clock::now() + 10ms);
    }
  }
}

// Gets the paste markers from the emulator. In bracketed paste mode "ab" is typed as ESC[200~ab
// ESC[201~ without the blank; otherwise the text goes out bare.
void Session::paste(std::string_view text) {
  // What the emulator had to say before (answers to queries) is dropped.
  std::array<char, 4096> buffer{};
  const auto take_output = [&] {
    std::string sent;
    while (const std::size_t got = vterm_output_read(vterm_, buffer.data(), buffer.size())) {
      sent.append(buffer.data(), got);
    }
    return sent;
  };
  take_output();
  vterm_keyboard_start_paste(vterm_);
  std::string keys = take_output() + std::string(text);
  vterm_keyboard_end_paste(vterm_);
  type(keys + take_output());
}

void Session::send_signal(int signal_number) {
  bytes_since_action_ = 0;
  if (::kill(pid_, signal_number) != 0) {
    ADD_FAILURE() << "kill: " << std::strerror(errno);
  }
}

void Session::hang_up() {
  ::close(master_);
  // Makes terminal_gone() true, so pump() stops at once, and keeps the destructor from closing the
  // descriptor again.
  master_ = -1;
}

void Session::resize(int columns, int rows) {
  bytes_since_action_ = 0;
  // The emulator changes first, so that what the program redraws on SIGWINCH lands on a grid of
  // the new size.
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) {
    ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
  }
}

// Draws on the emulator behind the program's back. These bytes are not counted as output, so they
// do not satisfy reaches() by themselves.
void Session::scribble(std::string_view text) {
  vterm_input_write(vterm_, text.data(), text.size());
}

// Waits for the program to be suspended, and pumps meanwhile so that full terminal buffers cannot
// keep it from getting there.
bool Session::stopped() {
  const Clock::time_point deadline = Clock::now() + limit_;
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (done == pid_) {
      if (WIFSTOPPED(status)) {
        return true;
      }
      // It ended instead of stopping, and waitpid has reaped it; the status must be kept now for
      // ending().
      ending_ = Describe(status);
      return false;
    }
    pump(Clock::now() + 5ms);
  }
  return false;
}

// On Linux the master answers with the modes of the program's side, so this shows what the program
// has set.
termios Session::modes() const {
  termios modes{};
  if (::tcgetattr(master_, &modes) != 0) {
    ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  }
  return modes;
}

void Session::set_modes(const termios& modes) {
  if (::tcsetattr(master_, TCSANOW, &modes) != 0) {
    ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
  }
}

// Doubles as a reaping point: the call that finds the program ended is the only one to get its
// status, and so stores it.
bool Session::running() {
  if (ending_) {
    return false;
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ending_ = Describe(status);
    return false;
  }
  return true;
}

// Succeeds once the program has slept with an empty input queue for quiet_ on end, then takes in
// the output still under way. It needs the master open, so it cannot follow hang_up().
testing::AssertionResult Session::settled() {
  const Clock::time_point deadline = Clock::now() + limit_;
  // A line typed reaches the terminal's input queue a moment after the
  // write that typed it: the program must be found asleep with nothing to
  // read for a while on end.
  Clock::time_point asleep_since = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    const char state = Process_State(pid_);
    if (state == '?' || state == 'Z') {
      return testing::AssertionFailure() << "the program ended before it settled in a wait";
    }
    // Opened and closed again on each look, because a descriptor kept here would hide the end of
    // the program's side from pump().
    const int side = Open_Program_Side(master_);
    int unread = 0;
    if (::ioctl(side, FIONREAD, &unread) != 0) {
      // A failed query counts as unread input, so it restarts the quiet span instead of passing
      // for an empty queue.
      unread = -1;
    }
    ::close(side);
    if (state != 'S' || unread != 0) {
      asleep_since = now;
    } else if (now - asleep_since >= quiet_) {
      break;
    }
    if (now >= deadline) {
      return testing::AssertionFailure() << "the program never settled in a wait (state " << state
                                         << ", " << unread << " bytes typed and unread)";
    }
    pump(now + 5ms);
  }
  drain_until_quiet(Clock::now() + limit_);
  return testing::AssertionSuccess();
}

Clock::duration Session::processor_time() const {
  const std::vector<std::string> fields = Stat_Fields(pid_);
  // utime and stime, the 14th and 15th fields, in clock ticks.
  if (fields.size() < 13) {
    ADD_FAILURE() << "no /proc/" << pid_ << "/stat";
    return {};
  }
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK))));
}

bool Session::terminal_gone() const {
  return master_ < 0 || master_closed_by_writer_;
}

// Waits for output until the deadline and passes one read of it to the emulator. True means that
// calling again may bring more; false means nothing came, poll was interrupted or the terminal is
// gone.
bool Session::pump(Clock::time_point deadline) {
  if (terminal_gone()) {
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd ready{master_, POLLIN, 0};
  // A deadline already past becomes 0, which still picks up waiting output; a negative timeout
  // would make poll wait forever.
  const int count = ::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
  if (count <= 0) {
    return false;
  }
  char buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got > 0) {
    vterm_input_write(vterm_, buffer, static_cast<std::size_t>(got));
    bytes_since_action_ += static_cast<std::size_t>(got);
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    return true;
  }
  // EIO: every descriptor of the program's side is closed.
  master_closed_by_writer_ = true;
  return false;
}

// The quiet span starts anew after each piece of output, so this ends at the first gap of quiet_
// or at the deadline.
void Session::drain_until_quiet(Clock::time_point deadline) {
  while (Clock::now() < deadline && pump(std::min(deadline, Clock::now() + quiet_))) {
  }
}

Screen Session::screen() const {
  Screen shown;
  int rows = 0;
  int columns = 0;
  vterm_get_size(vterm_, &rows, &columns);
  for (int row = 0; row < std::min(rows, Rows); ++row) {
    std::string text;
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vterm_screen_, VTermPos{row, column}, &cell);
      if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
        continue;  // the right half of a wide character
      }
      if (cell.chars[0] == 0) {
        text += ' ';
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        text += Utf8(cell.chars[i]);
      }
    }
    shown.rows[static_cast<std::size_t>(row)] = Trim_Right(text);
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
  shown.column = cursor.col + 1;
  shown.row = cursor.row + 1;
  return shown;
}

testing::AssertionResult Session::reaches(const std::function<bool(const Screen&)>& condition,
                                          std::string_view what) {
  const Clock::time_point deadline = Clock::now() + limit_;
  bool looked_when_settled = false;
  for (;;) {
    if (bytes_since_action_ > 0 && condition(screen())) {
      return testing::AssertionSuccess();
    }
    // An action the program rightly answers with nothing drawn (Enter on
    // an empty line): the screen as it is once the program has taken it.
    if (bytes_since_action_ == 0 && !looked_when_settled && condition(screen())) {
      looked_when_settled = true;
      if (settled() && condition(screen())) {
        return testing::AssertionSuccess();
      }
    }
    if (!pump(deadline) && (terminal_gone() || Clock::now() >= deadline)) {
      return testing::AssertionFailure()
             << "the screen never came to " << what
             << (terminal_gone() ? " (the terminal is closed)" : "") << "; it shows:\n"
             << Draw(screen());
    }
  }
}

// Stricter than reaches(): the screen must still match after the output has gone quiet, so a
// picture that is merely passed through fails.
testing::AssertionResult Session::shows(const Screen& expected) {
  const testing::AssertionResult reached =
      reaches([&](const Screen& shown) { return shown == expected; }, "the expected screen");
  if (!reached) {
    return testing::AssertionFailure() << reached.message() << "expected:\n" << Draw(expected);
  }
  drain_until_quiet(Clock::now() + limit_);
  if (screen() != expected) {
    return testing::AssertionFailure() << "the expected screen came, then changed to:\n"
                                       << Draw(screen()) << "expected:\n"
                                       << Draw(expected);
  }
  return testing::AssertionSuccess();
}

std::string Session::ending() {
  const Clock::time_point deadline = Clock::now() + limit_;
  // Output has to be taken first, or a program blocked on a full terminal would never come to its
  // end.
  while (pump(deadline)) {
  }
  return reap(deadline);
}

// Polls for the end and kills the program at the deadline, so a hung program yields a text to
// compare instead of a hung test. Later calls return the stored text.
std::string Session::reap(Clock::time_point deadline) {
  if (ending_) {
    return *ending_;
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      return std::string("waitpid: ") + std::strerror(errno);
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ending_ = "still running after " + std::to_string(limit_.count()) + " ms (killed)";
      return *ending_;
    }
    std::this_thread::sleep_for(5ms);
  }
  ending_ = Describe(status);
  return *ending_;
}

std::string Session::unread_input() {
  if (!ending_) {
    ADD_FAILURE() << "unread_input() before the program ended";
    return {};
  }
  // The terminal keeps its input queue while its program side is closed;
  // opened again it hands the queue to the next reader.
  const int reader = Open_Program_Side(master_);
  termios as_a_shell{};
  if (::tcgetattr(reader, &as_a_shell) != 0) {
    Fail("tcgetattr");
  }
  // Without ICANON a line typed but not finished can be read as well, as it would be by a shell
  // that edits its own line.
  as_a_shell.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // TCSANOW matters: TCSAFLUSH would throw away the very input being looked for.
  if (::tcsetattr(reader, TCSANOW, &as_a_shell) != 0) {
    Fail("tcsetattr");
  }
  std::string unread;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(reader, buffer, sizeof buffer)) > 0) {
    unread.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(reader);
  return unread;
}

// Holds text only when the launch sent output to a file; otherwise the file does not exist and the
// result is empty.
std::string Session::output_text() const {
  return Read_File(scratch_.path("output"));
}

std::string Session::diagnostics() const {
  std::string text;
  for (const char* name : {"stderr", "valgrind.log"}) {
    const std::string content = Read_File(scratch_.path(name));
    if (!content.empty()) {
      text += std::string("--- ") + name + ":\n" + content;
    }
  }
  return text;
}

// The letter from /proc, such as 'S' for asleep or 'Z' for ended but not reaped; '?' once the
// process is gone.
char Process_State(pid_t pid) {
  const std::vector<std::string> fields = Stat_Fields(pid);
  return fields.empty() ? '?' : fields.front().front();
}

// Keeps the port accesses in their order and drops the tones and silences, for tests that do not
// care about sound.
std::vector<std::string> Recorded_Accesses(const std::string& record_file) {
  std::vector<std::string> accesses;
  for (std::string& event : Recorded_Events(record_file)) {
    if (event.rfind("tone ", 0) != 0 && event != "silence") {
      accesses.push_back(std::move(event));
    }
  }
  return accesses;
}

// Reads the record as blank-separated triples: "W 378 41" becomes "data 41" and "R 379 7F" becomes
// "read status 7F". An incomplete triple at the end is dropped, and a missing file gives no
// events.
std::vector<std::string> Recorded_Events(const std::string& record_file) {
  std::vector<std::string> accesses;
  std::istringstream lines(Read_File(record_file));
  std::string kind, address, value;
  while (lines >> kind >> address >> value) {
    if (kind == "S") {
      // For sounds the second word is the frequency in hexadecimal, so "S 1B8 0" becomes "tone
      // 440"; the third word is read but not used.
      const unsigned long hertz = std::stoul(address, nullptr, 16);
      accesses.push_back(hertz == 0 ? "silence" : "tone " + std::to_string(hertz));
      continue;
    }
    // Compared as text, so the case counts: "37A" is the control port, while "37a" would come out
    // as "port 37a".
    const std::string name = address == "378"   ? "data"
                             : address == "379" ? "status"
                             : address == "37A" ? "control"
                                                : "port " + address;
    std::string access = kind == "W" ? name : "read " + name;
    access += " ";
    access += value;
    accesses.push_back(std::move(access));
  }
  return accesses;
}

}  // namespace e2e
