#pragma once

#include <termios.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file.hpp"
#include "tui/renderer.hpp"

namespace tarnwick::tui {

// The size of the terminal on outFd, or on inFd when outFd does not know it.
[[nodiscard]] std::optional<ScreenSize> querySize(int outFd, int inFd);

// Puts the terminal into the state of a full-screen run and takes it back out.
// An input terminal goes into raw mode (no echo, no line editing, no signals
// from Ctrl+C or Ctrl+Z, no output processing: we address the cursor
// ourselves); an output terminal switches to the alternate screen with a
// hidden cursor and bracketed paste (the latter only when the input is a
// terminal too, as pastes come back through it). Every step that succeeded
// pushes its undo; leave() pops them in reverse. While entered, a fatal signal
// restores the same state from its handler (see SignalWatch).
class TerminalGuard {
 public:
  TerminalGuard(int inFd, int outFd);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  [[nodiscard]] bool inputIsTerminal() const { return inTty_; }
  [[nodiscard]] bool outputIsTerminal() const { return outTty_; }

  // Switches the terminal over. On failure whatever was already switched is
  // switched back before the error returns. Entering again after leave()
  // works and keeps the mode recorded the first time.
  [[nodiscard]] Result<void> enter();
  // Sets raw mode and the alternate screen again without undoing first: after
  // a SIGCONT the shell may have put its own mode back.
  [[nodiscard]] Result<void> reapply();
  // Undoes every step in reverse. Harmless when nothing is switched. Reports
  // the first failure but carries on with the other steps.
  [[nodiscard]] Result<void> leave();

 private:
  int inFd_;
  int outFd_;
  bool inTty_;
  bool outTty_;
  std::optional<termios> original_;
  termios raw_{};
  std::string enterSequence_;
  std::vector<std::function<Result<void>()>> undo_;
};

// Watches the signals that concern a full-screen run, for as long as it lives,
// and then puts the earlier dispositions back. SIGTERM, SIGHUP, SIGQUIT and
// the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) restore the terminal
// from inside the handler, with only async-signal-safe calls on bytes prepared
// on entry, and end the process by the same signal with its default action.
// SIGINT, SIGTSTP, SIGCONT and SIGWINCH are only noted: the handler writes the
// signal number to a pipe that the run's poll() watches. A signal that was
// ignored before the run stays ignored (nohup, background jobs).
class SignalWatch {
 public:
  SignalWatch() = default;
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  [[nodiscard]] Result<void> start();
  // Readable when a noted signal has arrived.
  [[nodiscard]] int fd() const { return pipe_[0]; }
  // The noted signals since the last call, in order of arrival.
  [[nodiscard]] std::vector<int> take();
  // Stops the process as SIGTSTP would have without our handler; returns
  // once the process has been continued.
  void stopProcess();

 private:
  void stop();
  int pipe_[2] = {-1, -1};
  bool started_ = false;
};

}  // namespace tarnwick::tui
