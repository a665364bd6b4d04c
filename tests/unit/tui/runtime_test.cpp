#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tui/program.hpp"

namespace tarnwick::tui {
namespace {

using namespace std::chrono_literals;

// A model that writes down every message it gets and answers with `react`.
class RecordingModel : public Model {
 public:
  Cmd initCmd = Cmd::none();
  std::function<Cmd(const Msg&)> react = [](const Msg&) { return Cmd::none(); };
  std::vector<std::string> log;
  int inits = 0;

  Cmd init() override {
    ++inits;
    return initCmd;
  }
  Cmd update(const Msg& msg) override {
    if (const auto* key = std::get_if<KeyMsg>(&msg)) {
      log.push_back((key->paste ? "paste:" : "") + key->key);
    } else if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
      log.push_back("size:" + std::to_string(size->width) + "x" + std::to_string(size->height));
    } else if (const auto* tick = std::get_if<TickMsg>(&msg)) {
      log.push_back("tick:" + std::to_string(tick->tag));
    }
    return react(msg);
  }
  std::string view() const override { return "seen " + std::to_string(log.size()); }
};

std::function<Cmd(const Msg&)> quitOnKey(std::string name) {
  return [name](const Msg& msg) {
    const auto* key = std::get_if<KeyMsg>(&msg);
    return key && key->key == name ? Cmd::quit() : Cmd::none();
  };
}

// A pipe to script keys through; the write end stays open until closeInput().
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  int in() const { return fds[0]; }
  void send(std::string_view bytes) const {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeInput() {
    close(fds[1]);
    fds[1] = -1;
  }
};

// A temporary file to draw into.
struct Output {
  FILE* file = std::tmpfile();
  ~Output() { std::fclose(file); }
  int fd() const { return fileno(file); }
  std::string text() const {
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    off_t at = 0;
    while ((n = pread(fd(), buffer, sizeof buffer, at)) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }
};

TEST(RunProgram, DeliversScriptedKeysUntilTheModelQuits) {
  Pipe keys;
  keys.send("ab\x1b[A\x1b[200~x\ny\x1b[201~\rq");
  keys.closeInput();
  Output out;
  RecordingModel model;
  model.react = quitOnKey("q");

  ASSERT_TRUE(runProgram(model, keys.in(), out.fd()));
  EXPECT_EQ(model.inits, 1);
  EXPECT_EQ(model.log, (std::vector<std::string>{"a", "b", "up", "paste:xy", "enter", "q"}));
  // Not a terminal: every changed view is written out plainly.
  EXPECT_EQ(out.text(), "seen 0\nseen 1\nseen 2\nseen 3\nseen 4\nseen 5\nseen 6\n");
}

TEST(RunProgram, LeavesUnreadKeysForTheNextRunOnTheSameInput) {
  Pipe keys;
  keys.send("s\ry");
  keys.closeInput();
  Output out;

  RecordingModel first;
  first.react = quitOnKey("enter");
  ASSERT_TRUE(runProgram(first, keys.in(), out.fd()));
  EXPECT_EQ(first.log, (std::vector<std::string>{"s", "enter"}));

  RecordingModel second;
  second.react = [](const Msg&) { return Cmd::quit(); };
  ASSERT_TRUE(runProgram(second, keys.in(), out.fd()));
  EXPECT_EQ(second.log, std::vector<std::string>{"y"});

  RecordingModel third;
  const auto ended = runProgram(third, keys.in(), out.fd());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "read keys: unexpected end of input");
}

TEST(RunProgram, EndOfInputBeforeQuitIsAnErrorAfterTheLastKeys) {
  Pipe keys;
  keys.send("x\x1b");  // the ESC at the very end is the Esc key
  keys.closeInput();
  Output out;
  RecordingModel model;
  const auto result = runProgram(model, keys.in(), out.fd());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "read keys: unexpected end of input");
  EXPECT_EQ(model.log, (std::vector<std::string>{"x", "esc"}));
}

TEST(RunProgram, LoneEscIsDeliveredOnceTheInputStaysQuiet) {
  Pipe keys;
  keys.send("\x1b");  // the pipe stays open: only the ESC timer can settle it
  Output out;
  RecordingModel model;
  model.react = quitOnKey("esc");
  ASSERT_TRUE(runProgram(model, keys.in(), out.fd()));
  EXPECT_EQ(model.log, std::vector<std::string>{"esc"});
}

TEST(RunProgram, DeliversTicksAndKeepsOnlyTheLatestPerTag) {
  Pipe keys;
  keys.send("xy");
  Output out;
  RecordingModel model;
  model.initCmd = Cmd::tick(1ms, 1);
  model.react = [](const Msg& msg) {
    if (const auto* key = std::get_if<KeyMsg>(&msg)) {
      // x puts tag 1 off to 30 ms; y asks for tag 2 at 5 ms.
      return key->key == "x" ? Cmd::tick(30ms, 1) : Cmd::tick(5ms, 2);
    }
    const auto& tick = std::get<TickMsg>(msg);
    return tick.tag == 1 ? Cmd::quit() : Cmd::none();
  };
  ASSERT_TRUE(runProgram(model, keys.in(), out.fd()));
  EXPECT_EQ(model.log, (std::vector<std::string>{"x", "y", "tick:2", "tick:1"}));
}

TEST(RunProgram, SigintFromOutsideEndsTheRunWithAnError) {
  struct sigaction before{};
  sigaction(SIGINT, nullptr, &before);
  Pipe keys;
  Output out;
  RecordingModel model;
  model.initCmd = Cmd::tick(0ms, 1);
  model.react = [](const Msg&) {
    kill(getpid(), SIGINT);
    return Cmd::none();
  };
  const auto result = runProgram(model, keys.in(), out.fd());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "interrupted");

  struct sigaction after{};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(RunProgram, ReportsReadAndWriteFailures) {
  const int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  Output out;
  RecordingModel model;
  auto result = runProgram(model, dir, out.fd());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "read keys: is a directory");
  close(dir);

  result = runProgram(model, -1, out.fd());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "read keys: bad file descriptor");

  Pipe keys;
  keys.send("q");
  const int readOnly = open("/dev/null", O_RDONLY);
  result = runProgram(model, keys.in(), readOnly);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "draw screen: bad file descriptor");
  close(readOnly);
}

// A pseudo-terminal with a known size; the test plays the terminal on the master side.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  void type(std::string_view bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything drawn so far, waiting up to `patience` for `until` to be drawn anew.
  std::string screen(std::string_view until = {}, std::chrono::milliseconds patience = 0ms) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const std::size_t from = drawn_.size();
    for (;;) {
      pollfd p{master, POLLIN, 0};
      const bool waitMore = !until.empty() && drawn_.find(until, from) == std::string::npos &&
                            std::chrono::steady_clock::now() < deadline;
      if (poll(&p, 1, waitMore ? 20 : 0) <= 0) {
        if (!waitMore) {
          return drawn_;
        }
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) {
        return drawn_;
      }
      drawn_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  termios mode() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    return t;
  }

 private:
  std::string drawn_;
};

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(RunProgramOnTerminal, RawModeAndAlternateScreenOnlyForTheRun) {
  Pty pty;
  const termios before = pty.mode();
  ASSERT_TRUE(before.c_lflag & ICANON);

  RecordingModel model;
  termios during{};
  model.initCmd = Cmd::tick(0ms, 1);
  model.react = [&](const Msg& msg) {
    during = pty.mode();
    if (std::holds_alternative<TickMsg>(msg)) {
      pty.type("k\x03");  // typed once raw mode is on, so Ctrl+C is a key
    }
    return quitOnKey("ctrl+c")(msg);
  };
  ASSERT_TRUE(runProgram(model, pty.slave, pty.slave));

  EXPECT_EQ(model.log, (std::vector<std::string>{"size:100x30", "tick:1", "k", "ctrl+c"}));
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_TRUE(sameMode(pty.mode(), before));

  const std::string screen = pty.screen();
  EXPECT_TRUE(screen.starts_with("\x1b[?1049h\x1b[?25l\x1b[?2004h")) << testing::PrintToString(screen);
  EXPECT_TRUE(screen.ends_with("\x1b[?2004l\x1b[?25h\x1b[?1049l")) << testing::PrintToString(screen);
  EXPECT_NE(screen.find("\x1b[1;1Hseen 3"), std::string::npos);
}

TEST(RunProgramOnTerminal, ResizeSendsTheNewSizeAndRepaints) {
  Pty pty;
  RecordingModel model;
  model.initCmd = Cmd::tick(0ms, 1);
  model.react = [&](const Msg& msg) {
    if (std::holds_alternative<TickMsg>(msg)) {
      winsize ws{};
      ws.ws_col = 120;
      ws.ws_row = 40;
      ioctl(pty.master, TIOCSWINSZ, &ws);
      raise(SIGWINCH);
      return Cmd::none();
    }
    const auto* size = std::get_if<WindowSizeMsg>(&msg);
    return size && size->width == 120 ? Cmd::quit() : Cmd::none();
  };
  ASSERT_TRUE(runProgram(model, pty.slave, pty.slave));
  EXPECT_EQ(model.log, (std::vector<std::string>{"size:100x30", "tick:1", "size:120x40"}));
  const std::string screen = pty.screen();
  std::size_t clears = 0;
  for (auto at = screen.find("\x1b[2J"); at != std::string::npos; at = screen.find("\x1b[2J", at + 1)) {
    ++clears;
  }
  EXPECT_EQ(clears, 2u) << "a full paint at start and after the resize";
}

// Runs a model that never quits on the pty in a child process and returns its pid.
pid_t runForeverInChild(Pty& pty) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own whose parent is in the same session, as a shell's job:
    // in an orphaned group (a test run under setsid, as CI may do) the kernel
    // throws a stop signal away and the child would never stop.
    setpgid(0, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would dump one
    RecordingModel model;
    model.react = [quit = quitOnKey("q")](const Msg& msg) {
      const auto* key = std::get_if<KeyMsg>(&msg);
      if (key != nullptr && key->key == "!") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;  // a real fault of the program's own
      }
      return quit(msg);
    };
    const auto result = runProgram(model, pty.slave, pty.slave);
    _exit(result ? 0 : 3);
  }
  EXPECT_GT(pid, 0);
  // The run has set up once the first frame is out.
  EXPECT_NE(pty.screen("seen", 5s).find("seen"), std::string::npos);
  return pid;
}

TEST(RunProgramOnTerminal, FatalSignalsRestoreTheTerminalAndEndTheProcess) {
  // 0 stands for a segmentation fault the model itself makes. Under the
  // sanitizers the bad store is caught and reported before it can fault, so
  // that case belongs to the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
  constexpr bool kOwnFault = false;
#else
  constexpr bool kOwnFault = true;
#endif
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, 0}) {
    if (sig == 0 && !kOwnFault) {
      continue;
    }
    SCOPED_TRACE(sig == 0 ? "fault" : strsignal(sig));
    Pty pty;
    const termios before = pty.mode();
    const pid_t pid = runForeverInChild(pty);
    if (sig == 0) {
      pty.type("!");
    } else {
      kill(pid, sig);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig == 0 ? SIGSEGV : sig);
    EXPECT_TRUE(sameMode(pty.mode(), before));
    EXPECT_TRUE(pty.screen().ends_with("\x1b[0m\x1b[?2004l\x1b[?25h\x1b[?1049l"));
  }
}

TEST(RunProgramOnTerminal, StopHandsTheTerminalBackAndContinueTakesItAgain) {
  Pty pty;
  const termios before = pty.mode();
  const pid_t pid = runForeverInChild(pty);

  kill(pid, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(sameMode(pty.mode(), before));
  EXPECT_TRUE(pty.screen().ends_with("\x1b[?1049l"));

  kill(pid, SIGCONT);
  // Back on the alternate screen with the frame painted again, in raw mode.
  const std::string screen = pty.screen("\x1b[?1049h\x1b[?25l\x1b[?2004h\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 5s);
  EXPECT_NE(screen.rfind("seen"), std::string::npos);
  EXPECT_GT(screen.rfind("\x1b[?1049h"), screen.rfind("\x1b[?1049l")) << testing::PrintToString(screen);
  EXPECT_FALSE(pty.mode().c_lflag & ICANON);

  pty.type("q");
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(sameMode(pty.mode(), before));
}

}  // namespace
}  // namespace tarnwick::tui
