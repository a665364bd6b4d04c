#include "tui/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tui/escapes.hpp"

namespace tarnwick::tui {
namespace {

constexpr std::string_view kAltScreenOn = "\x1b[?1049h";
constexpr std::string_view kAltScreenOff = "\x1b[?1049l";
constexpr std::string_view kCursorOn = "\x1b[?25h";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

// What a fatal-signal handler needs to put the terminal back, filled in
// before `g_armed` is set. The reset bytes are complete before their length
// is published, so the handler sees either none or all of them.
struct Emergency {
  int ttyFd = -1;
  termios mode{};
  int outFd = -1;
  std::array<char, 128> reset{};
};
Emergency g_emergency;
volatile sig_atomic_t g_resetLength = 0;
volatile sig_atomic_t g_armed = 0;
// The write end of the running SignalWatch's pipe, -1 when none runs.
volatile sig_atomic_t g_pipeFd = -1;

// Only async-signal-safe calls: write, tcsetattr, sigaction, raise.
void restoreFromHandler() {
  if (!g_armed) {
    return;
  }
  g_armed = 0;
  const auto length = static_cast<std::size_t>(g_resetLength);
  if (length > 0 && g_emergency.outFd >= 0) {
    if (write(g_emergency.outFd, g_emergency.reset.data(), length) < 0) {
      // Nothing more can be done from a handler.
    }
  }
  if (g_emergency.ttyFd >= 0) {
    tcsetattr(g_emergency.ttyFd, TCSANOW, &g_emergency.mode);
  }
}

void onFatalSignal(int sig) {
  const int savedErrno = errno;
  restoreFromHandler();
  // Let the signal end the process as it would have without us: the default
  // action, delivered as soon as this handler returns and unblocks it.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = savedErrno;
}

// A stack of its own for the fatal handler: a SIGSEGV from a stack that ran
// out would otherwise find no room to put the terminal back.
// It is mapped apart rather than kept among the program's static data, where
// it would sit between variables every start touches and spread them over
// more pages; its own pages are touched only if a fatal signal comes.
void useSignalStack() {
  constexpr std::size_t kSize = 64 * 1024;
  static void* memory = nullptr;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
    return;
  }
  if (memory == nullptr) {
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      return;  // the handler then runs on the normal stack
    }
    memory = mapped;
  }
  stack_t ours{};
  ours.ss_sp = memory;
  ours.ss_size = kSize;
  sigaltstack(&ours, nullptr);
}

void onNotedSignal(int sig) {
  const int savedErrno = errno;
  const int fd = g_pipeFd;
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    if (write(fd, &byte, 1) < 0) {
      // A full pipe already holds enough wake-ups.
    }
  }
  errno = savedErrno;
}

struct Watched {
  int sig;
  bool fatal;
  struct sigaction previous;
  bool installed;
};
std::array<Watched, 12> g_watched = {{
    {SIGTERM, true, {}, false},
    {SIGHUP, true, {}, false},
    {SIGQUIT, true, {}, false},
    // A fault of our own: the default action still ends the process (with its
    // core), only the terminal is put back first.
    {SIGSEGV, true, {}, false},
    {SIGBUS, true, {}, false},
    {SIGFPE, true, {}, false},
    {SIGILL, true, {}, false},
    {SIGABRT, true, {}, false},
    {SIGINT, false, {}, false},
    {SIGTSTP, false, {}, false},
    {SIGCONT, false, {}, false},
    {SIGWINCH, false, {}, false},
}};

}  // namespace

std::optional<ScreenSize> querySize(int outFd, int inFd) {
  for (const int fd : {outFd, inFd}) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      return ScreenSize{ws.ws_col, ws.ws_row};
    }
  }
  return std::nullopt;
}

TerminalGuard::TerminalGuard(int inFd, int outFd)
    : inFd_(inFd), outFd_(outFd), inTty_(isatty(inFd) == 1), outTty_(isatty(outFd) == 1) {}

TerminalGuard::~TerminalGuard() {
  (void)leave();
}

Result<void> TerminalGuard::enter() {
  if (!undo_.empty()) {
    return {};
  }
  if (inTty_) {
    if (!original_) {
      termios mode{};
      if (tcgetattr(inFd_, &mode) < 0) {
        return fail(Error::system("read terminal mode", "", errno));
      }
      original_ = mode;
    }
    raw_ = *original_;
    cfmakeraw(&raw_);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    if (tcsetattr(inFd_, TCSANOW, &raw_) < 0) {
      return fail(Error::system("set terminal to raw mode", "", errno));
    }
    // Recorded only now that raw mode is on: leaving twice is harmless.
    undo_.emplace_back([this]() -> Result<void> {
      if (tcsetattr(inFd_, TCSANOW, &*original_) < 0) {
        return fail(Error::system("restore terminal mode", "", errno));
      }
      return {};
    });
    g_emergency.ttyFd = inFd_;
    g_emergency.mode = *original_;
    g_armed = 1;
  }
  if (outTty_) {
    std::string on{kAltScreenOn};
    std::string off{kCursorOn};
    off += kAltScreenOff;
    on += kHideCursor;
    if (inTty_) {
      on += kPasteOn;
      off.insert(0, kPasteOff);
    }
    off.insert(0, kReset);
    enterSequence_ = on;
    // Pushed before writing: a write cut short may have switched some modes.
    undo_.emplace_back([this, off]() -> Result<void> {
      if (auto written = writeAll(outFd_, off); !written) {
        return fail(Error::wrap("restore screen", written.error()));
      }
      return {};
    });
    std::copy(off.begin(), off.end(), g_emergency.reset.begin());
    g_emergency.outFd = outFd_;
    g_resetLength = static_cast<sig_atomic_t>(off.size());
    g_armed = 1;
    if (auto written = writeAll(outFd_, on); !written) {
      (void)leave();
      return fail(Error::wrap("open the alternate screen", written.error()));
    }
  }
  return {};
}

Result<void> TerminalGuard::reapply() {
  if (undo_.empty()) {
    return {};
  }
  if (inTty_ && tcsetattr(inFd_, TCSANOW, &raw_) < 0) {
    return fail(Error::system("set terminal to raw mode", "", errno));
  }
  if (outTty_) {
    // The alternate screen is still open: a stop we did not handle left it as
    // it was, and a second ?1049h would save the alternate screen's cursor over
    // the normal screen's. Only the cursor and paste modes are set again.
    std::string_view modes = enterSequence_;
    modes.remove_prefix(kAltScreenOn.size());
    if (auto written = writeAll(outFd_, modes); !written) {
      return fail(Error::wrap("set terminal modes", written.error()));
    }
  }
  return {};
}

Result<void> TerminalGuard::leave() {
  Result<void> result;
  while (!undo_.empty()) {
    auto step = std::move(undo_.back());
    undo_.pop_back();
    if (auto done = step(); !done && result) {
      result = std::move(done);
    }
  }
  // Disarmed only now: a fatal signal during the steps above repeats them.
  g_armed = 0;
  g_resetLength = 0;
  g_emergency.ttyFd = -1;
  g_emergency.outFd = -1;
  return result;
}

SignalWatch::~SignalWatch() {
  stop();
}

Result<void> SignalWatch::start() {
  if (g_pipeFd >= 0) {
    return fail("watch signals: another full-screen run is active");
  }
  if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) < 0) {
    return fail(Error::system("create signal pipe", "", errno));
  }
  g_pipeFd = pipe_[1];
  started_ = true;
  useSignalStack();
  for (auto& w : g_watched) {
    w.installed = false;
    if (sigaction(w.sig, nullptr, &w.previous) < 0 || w.previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action{};
    action.sa_handler = w.fatal ? onFatalSignal : onNotedSignal;
    sigemptyset(&action.sa_mask);
    for (const auto& other : g_watched) {
      sigaddset(&action.sa_mask, other.sig);
    }
    // A fault re-runs the faulting instruction once the handler returns; with
    // the default action back in place, that ends the process as before.
    action.sa_flags = w.fatal ? SA_ONSTACK : SA_RESTART;
    if (sigaction(w.sig, &action, nullptr) == 0) {
      w.installed = true;
    }
  }
  return {};
}

std::vector<int> SignalWatch::take() {
  std::vector<int> signals;
  if (pipe_[0] < 0) {
    return signals;
  }
  std::array<unsigned char, 64> buffer{};
  for (;;) {
    const ssize_t n = read(pipe_[0], buffer.data(), buffer.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      break;
    }
    signals.insert(signals.end(), buffer.begin(), buffer.begin() + n);
  }
  return signals;
}

void SignalWatch::stopProcess() {
  struct sigaction dfl{};
  struct sigaction ours{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  raise(SIGTSTP);  // returns once continued
  sigaction(SIGTSTP, &ours, nullptr);
}

void SignalWatch::stop() {
  if (!started_) {
    return;
  }
  for (auto& w : g_watched) {
    if (w.installed) {
      sigaction(w.sig, &w.previous, nullptr);
      w.installed = false;
    }
  }
  g_pipeFd = -1;
  close(pipe_[0]);
  close(pipe_[1]);
  pipe_[0] = pipe_[1] = -1;
  started_ = false;
}

}  // namespace tarnwick::tui
