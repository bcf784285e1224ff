// Runs a built program the way an operator meets it: in a pseudo-terminal of
// 80 columns by 25 rows with the usual line discipline (canonical input,
// echo, NL to CR-NL on output), everything it and the echo print rendered by
// libvterm. A test types keys, sends signals or hangs up, and compares the
// rendered screen with the screen it expects.
//
// Every wait here is bounded by a generous limit and only ever waits for a
// state; the harness asserts nothing about how long a step took. Tests that
// bound how promptly the program ends measure that themselves
// (recorded_fixture.h).
//
// With LPTMENU_E2E_VALGRIND set to a valgrind executable, the program runs
// under memcheck; a memory error or leak turns into exit status 97.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

inline constexpr int Columns = 80;
inline constexpr int Rows = 25;

using Clock = std::chrono::steady_clock;

// Whether LPTMENU_E2E_VALGRIND asks for the programs to run under memcheck,
// which makes them several times slower.
bool Under_Valgrind();

// What the operator sees: 25 rows without their trailing blanks (a smaller
// window leaves the rows it lacks empty), in UTF-8 with each cell's marks
// after its character, and the cursor position, both counted from 1.
struct Screen {
  std::array<std::string, Rows> rows;
  int column = 1;
  int row = 1;
  bool operator==(const Screen&) const = default;
};

// The screen drawn as "NN|text" lines plus the cursor, for failure messages.
std::string Draw(const Screen& screen);
void PrintTo(const Screen& screen, std::ostream* out);

// Builds a screen from a picture of exactly 25 lines "NN|text" (row numbers
// 01 to 25 in order; text after the bar, trailing blanks ignored).
Screen Picture(std::string_view picture, int column, int row);

// Where the program's standard input or output is connected.
enum class Stream {
  Terminal,     // the pseudo-terminal
  File,         // a regular file (input: Launch::input_text; output: Session::output_text())
  Closed_Pipe,  // output only: a pipe whose reading end is already closed
  Endless,      // input only: a pipe fed Launch::input_text over and over, as `yes` does
  Full_Pipe,    // output only: a full pipe that nobody reads
  Closed,       // no descriptor at all (as `>&-` or `<&-` leave it)
};

struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  Stream input = Stream::Terminal;
  std::string input_text;
  Stream output = Stream::Terminal;
  // The window the terminal starts with.
  int columns = Columns;
  int rows = Rows;
  // Modes an earlier program may have left on the terminal: "stty -echo",
  // "stty -echoctl", "stty -onlcr", "stty -icrnl".
  bool echo = true;
  bool echo_control = true;  // false: "stty -echoctl", control characters echoed raw
  bool output_crlf = true;
  bool input_cr_to_nl = true;  // false: "stty -icrnl"
  // The editing characters (as "stty erase ^H kill ^X" sets them).
  cc_t erase = 0x7f;
  cc_t kill = 0x15;
  // The emulator left in bracketed-paste mode (as by "printf '\e[?2004h'"):
  // it then wraps a paste in ESC [ 200 ~ and ESC [ 201 ~.
  bool bracketed_paste = false;
  // Standard error: the terminal when the output is, a file otherwise;
  // Stream::Closed closes it, Stream::Full_Pipe makes it a full pipe.
  Stream error = Stream::Terminal;
  // RLIMIT_FSIZE for the program in bytes (as `ulimit -f`), 0 for none.
  long file_size_limit = 0;
  // false: the terminal is not the program's controlling terminal (as
  // under `su - user -c`): no window change reaches it as a signal.
  bool controlling_terminal = true;
  // Every signal blocked, as a launcher that blocks them around its fork
  // may leave them for the program it starts; none otherwise.
  bool signals_blocked = false;
};

// A private directory under $TMPDIR (or /tmp), removed with everything in it.
class Scratch_Dir {
 public:
  Scratch_Dir();
  ~Scratch_Dir();
  Scratch_Dir(const Scratch_Dir&) = delete;
  Scratch_Dir& operator=(const Scratch_Dir&) = delete;
  std::string path(std::string_view name) const;

 private:
  std::string root_;
};

class Session {
 public:
  explicit Session(const Launch& launch);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Keys as the keyboard sends them: Enter is "\r", Ctrl-D "\x04".
  void type(std::string_view keys);
  // Text pasted into the window, as the emulator sends it in its mode.
  void paste(std::string_view text);
  void send_signal(int signal_number);
  // Closes the terminal's master side, as when the terminal window goes away.
  void hang_up();
  // Resizes the window, as the operator dragging its corner: the emulator
  // and the terminal's size, which signals the program (SIGWINCH).
  void resize(int columns, int rows);
  // Output from someone else straight onto the screen, as a shell's
  // "Stopped" line or a broadcast message would land.
  void scribble(std::string_view text);
  // Waits until the program has stopped (SIGSTOP, Ctrl-Z); false if it
  // ended or never stopped within the limit.
  bool stopped();
  // The terminal's modes as the program has left them.
  termios modes() const;
  // Sets the terminal's modes, as another program would.
  void set_modes(const termios& modes);
  // Whether the program is still there (running or stopped), without
  // waiting; once it has ended, ending() tells how.
  bool running();
  pid_t pid() const { return pid_; }

  // Waits until the program has read every line typed and sleeps in a wait
  // (for input, for room on a held screen, or a pause), so that everything
  // it does before that wait is done; then reads what it wrote meanwhile.
  testing::AssertionResult settled();
  // The processor time the program has used so far, user and system.
  Clock::duration processor_time() const;
  // The bytes the screen received since the last action.
  std::size_t bytes_since_action() const { return bytes_since_action_; }

  // Waits until output that followed the last action leaves exactly the
  // expected screen, then until output pauses, and checks it again.
  testing::AssertionResult shows(const Screen& expected);
  // Waits until output that followed the last action makes condition true;
  // where the action draws nothing, until the program has taken it (see
  // settled) with condition true.
  testing::AssertionResult reaches(const std::function<bool(const Screen&)>& condition,
                                   std::string_view what);
  Screen screen() const;

  // Waits for the program to end: "exit N", "killed by signal N", or a
  // description of a program that would not end (it is then killed). Once
  // the program has ended (also when stopped() found it so), every call
  // gives the same answer.
  std::string ending();

  // After the program has ended: what a shell reading the same terminal
  // next would get, every byte typed and not read (taken as an interactive
  // shell takes it, without waiting for a line end).
  std::string unread_input();

  // What the program wrote when Launch::output was Stream::File.
  std::string output_text() const;
  // Standard error (when it was not the terminal) and the valgrind report.
  std::string diagnostics() const;

 private:
  // Reads what is there within the deadline into the emulator; false on
  // time-out or once the terminal has no writer left.
  bool pump(Clock::time_point deadline);
  bool terminal_gone() const;
  void drain_until_quiet(Clock::time_point deadline);
  std::string reap(Clock::time_point deadline);

  Scratch_Dir scratch_;
  int master_ = -1;
  pid_t pid_ = -1;
  pid_t feeder_pid_ = -1;   // the writer behind Stream::Endless
  int unread_output_ = -1;  // the reading end behind Stream::Full_Pipe
  int unread_error_ = -1;   // the same for standard error
  // How the program ended, once it has been reaped.
  std::optional<std::string> ending_;
  bool master_closed_by_writer_ = false;
  std::size_t bytes_since_action_ = 0;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds quiet_;
  VTerm* vterm_ = nullptr;
  VTermScreen* vterm_screen_ = nullptr;
};

// The last real-time signal a program can have a handler for: SIGRTMAX, or
// the one below it under valgrind, which keeps SIGRTMAX for itself.
int Last_Real_Time_Signal();

// A process's state letter in /proc (R, S, T for stopped ...), or '?'.
char Process_State(pid_t pid);

// Register accesses recorded by lptmenu-sim-recorded, one entry per access:
// "data FF", "control 02" for writes, "read status 7F" for reads.
std::vector<std::string> Recorded_Accesses(const std::string& record_file);
// The accesses with the tones among them: "tone 700", "silence".
std::vector<std::string> Recorded_Events(const std::string& record_file);

}  // namespace e2e
