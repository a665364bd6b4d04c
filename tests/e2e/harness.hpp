#pragma once
// A real terminal for end-to-end tests: a program runs in a pseudo-terminal and
// libvterm reads what it draws, so a test sees the screen a user would see.
//
// Process layout. The harness forks a small supervisor that becomes the session
// leader with the pty's slave as its controlling terminal. The supervisor runs
// `stty -g` (the modes before), starts the program in its own foreground process
// group (as a job-control shell does, so SIGTSTP stops it for real), waits for it
// with wait4, reports the wait status and peak memory, takes the terminal back
// and runs `stty -g` again (the modes after). The program's standard input and
// output are the pty; its standard error is a pipe read separately.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tarnwick::e2e {

using std::chrono::milliseconds;

// Generous: the waits return as soon as the text is there.
inline constexpr milliseconds kTimeout{10'000};

// True when the environment demands that root- or peer-dependent tests run (CI).
bool requireE2E();

// Skips the test with `why` when `available` is false, or fails it under
// TARNWICK_REQUIRE_E2E=1.
#define E2E_REQUIRE(available, why)                              \
  do {                                                           \
    if (!(available)) {                                          \
      if (::tarnwick::e2e::requireE2E()) {                       \
        FAIL() << "required end-to-end peer missing: " << (why); \
      }                                                          \
      GTEST_SKIP() << (why);                                     \
    }                                                            \
  } while (0)

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// "#RRGGBB" -> Rgb; for expectations written like the theme's colours.
Rgb hex(std::string_view hexColour);
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

// One cell as the terminal shows it. Colours are nullopt when the cell uses the
// terminal's default colour; palette colours are converted to RGB by libvterm.
struct Cell {
  std::string text;  // UTF-8; "" for the right half of a wide character
  std::optional<Rgb> fg, bg;
  bool bold = false;
};

struct ExitStatus {
  int wait = 0;       // the raw wait status of the program
  long maxRssKb = 0;  // ru_maxrss of the program (wait4)
  [[nodiscard]] bool exited() const;
  [[nodiscard]] int code() const;  // exit code, -1 when not exited
  [[nodiscard]] bool signaled() const;
  [[nodiscard]] int signal() const;            // terminating signal, 0 when exited
  [[nodiscard]] std::string describe() const;  // "exit status 1", "signal 15"
};

struct Options {
  std::string program = TARNWICK_BINARY;
  std::vector<std::string> args;  // after the program name
  int rows = 30;
  int cols = 100;
  // Added to the clean environment PATH, HOME, TERM=xterm-256color (and USER,
  // LOGNAME with `user`); an entry here replaces a default of the same name.
  std::map<std::string, std::string> env;
  // Another local account to run the program as (the test must run as root):
  // supplementary groups, gid and uid of that account; HOME, USER and LOGNAME
  // follow it and the pty's slave is given to it, as login does.
  std::string user;
  std::string workdir;  // empty: the test's own
};

class Terminal {
 public:
  explicit Terminal(Options options = {});
  ~Terminal();  // kills what is still running, process groups included
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Input, as a terminal would send it.
  void sendKeys(std::string_view bytes);  // raw bytes, unchanged
  // "up", "down", "left", "right", "home", "end", "pgup", "pgdown", "insert",
  // "delete", "backspace", "tab", "shift+tab", "enter", "esc", "f1".."f12",
  // "ctrl+a".."ctrl+z", "alt+<key>", "space", or one character as itself.
  // Encoded by libvterm, so cursor-key modes the program sets are honoured.
  void sendKey(std::string_view name);
  void paste(std::string_view text);  // bracketed when the program asked for it
  // From now on, every wait types `reply` once for each time `prompt` has been
  // written, before it looks again for what it waits for: for a password
  // prompt (sudo's) that may come at any step or not at all.
  // With a limit, only the first `limit` prompts get the reply.
  void replyToEvery(std::string prompt, std::string reply, int limit = -1);
  [[nodiscard]] int promptsReplied() const { return replied_; }

  // Waiting. Each pumps the program's output into the screen while it waits.
  testing::AssertionResult waitForText(std::string_view text, milliseconds timeout = kTimeout);
  testing::AssertionResult waitForTextGone(std::string_view text, milliseconds timeout = kTimeout);
  testing::AssertionResult waitUntil(const std::function<bool()>& done, std::string_view what,
                                     milliseconds timeout = kTimeout);
  // Reads whatever arrives within `period` (for "nothing changes" checks).
  void settle(milliseconds period = milliseconds{200});
  // Waits until no output has arrived for `quiet`: a redraw caught half-way is finished.
  testing::AssertionResult waitForQuiet(milliseconds quiet = milliseconds{150},
                                        milliseconds timeout = kTimeout);

  // The screen now shown (the alternate one while the program uses it).
  [[nodiscard]] int rows() const;
  [[nodiscard]] int cols() const;
  [[nodiscard]] std::string row(int r) const;    // trailing blanks removed
  [[nodiscard]] std::string screenText() const;  // rows joined by "\n", trailing blank rows removed
  [[nodiscard]] std::vector<std::string> rowCells(int r) const;  // one text per column
  [[nodiscard]] Cell cell(int r, int c) const;
  // Position (row, column in cells) of the first occurrence of `text` within one row.
  [[nodiscard]] std::optional<std::pair<int, int>> find(std::string_view text) const;
  [[nodiscard]] bool altScreen() const { return altScreen_; }
  [[nodiscard]] bool cursorVisible() const { return cursorVisible_; }
  [[nodiscard]] std::vector<std::string> scrollback() const { return scrollback_; }
  [[nodiscard]] const std::string& output() const { return output_; }  // every byte written to the pty
  [[nodiscard]] int damageCount() const { return damage_; }            // grows with every redraw

  // The process.
  [[nodiscard]] pid_t pid() const { return pid_; }
  void resize(int rows, int cols);  // the kernel sends SIGWINCH to the program
  void kill(int sig);
  [[nodiscard]] std::optional<ExitStatus> waitExit(milliseconds timeout = kTimeout);
  testing::AssertionResult waitStopped(milliseconds timeout = kTimeout);  // e.g. after SIGTSTP
  [[nodiscard]] const std::string& stderrText() const { return stderr_; }
  // `stty -g` in the same pty before the program started and after it ended
  // (the latter is known once waitExit has returned).
  [[nodiscard]] const std::string& modesBefore() const { return modesBefore_; }
  [[nodiscard]] const std::string& modesAfter() const { return modesAfter_; }
  // The pty's modes right now (tcgetattr through the master side), and the
  // same in the form of `stty -g`, comparable with modesBefore().
  [[nodiscard]] termios modes() const;
  [[nodiscard]] std::string modesNow() const;

  // What a failed expectation should show.
  [[nodiscard]] std::string dump() const;

 private:
  void start(const Options& options);
  void cleanUp();
  bool pump(milliseconds timeout);  // false once nothing more can arrive
  void readSideChannel();
  void writeToPty(const char* bytes, std::size_t len);
  void replyToPrompts();

  struct Callbacks;  // libvterm's screen callbacks
  friend struct Callbacks;

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  int stderrFd_ = -1;
  int sideFd_ = -1;
  pid_t supervisor_ = -1;
  pid_t pid_ = -1;
  bool supervisorReaped_ = false;
  std::string output_, stderr_, side_;
  std::string modesBefore_, modesAfter_;
  std::optional<ExitStatus> exit_;
  std::vector<std::string> scrollback_;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  int damage_ = 0;
  std::string prompt_, reply_;
  std::size_t promptScan_ = 0;  // where in output_ the next prompt is looked for
  int replied_ = 0;
  int replyLimit_ = -1;
};

// The steps of a dialogue as its user takes them: each waits until `label` is
// on the screen, then types `keys`, or `text` and Enter.
testing::AssertionResult press(Terminal& term, std::string_view label, std::string_view keys);
testing::AssertionResult answer(Terminal& term, std::string_view label, std::string_view text);

// How often `text` has been written to the terminal so far.
int timesWritten(const Terminal& term, std::string_view text);
// Waits until `text` has been written `count` times in all: for a question
// asked twice in a row, where the screen alone cannot tell the second from the first.
testing::AssertionResult waitForWritten(Terminal& term, std::string_view text, int count);
// Everything the normal screen showed: its scroll-back and what is on it now.
std::string normalScreenText(const Terminal& term);

}  // namespace tarnwick::e2e
