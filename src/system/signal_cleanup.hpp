#pragma once
// What a terminating signal must not leave behind: a program we started still
// running, and private temporary files. While anything is registered here,
// SIGTERM, SIGHUP, SIGINT and SIGQUIT (each unless it was ignored) end every
// registered child (SIGTERM, then SIGKILL after two seconds) and wait for it,
// remove every registered path (the last registered first, so a folder's files
// go before the folder), and then end the process by the same signal with the
// disposition it had before. The handler uses only async-signal-safe calls on
// what was registered; registering happens on the main thread only.

#include <signal.h>
#include <sys/types.h>

#include <optional>

#include "base/error.hpp"

namespace tarnwick {

// A child ended and reaped by a terminating signal until the guard goes. A
// child that leads a process group of its own (one started without the
// terminal) is ended with its whole group, so that nothing it started in
// turn (a program a shell runs, a helper of mount) goes on without us.
enum class ChildScope { Process, Group };
class EndChildOnSignal {
 public:
  explicit EndChildOnSignal(pid_t pid, ChildScope scope = ChildScope::Process);
  ~EndChildOnSignal();
  EndChildOnSignal(const EndChildOnSignal&) = delete;
  EndChildOnSignal& operator=(const EndChildOnSignal&) = delete;

 private:
  int slot_;
};

// A file or an empty folder removed by a terminating signal until the guard
// goes. path must stay valid and unchanged for as long as the guard lives.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const char* path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  int slot_;
};

// Holds back the terminating signals for as long as it lives (a child started
// meanwhile gets its own mask from posix_spawn's attributes).
class BlockTerminatingSignals {
 public:
  BlockTerminatingSignals();
  ~BlockTerminatingSignals();
  BlockTerminatingSignals(const BlockTerminatingSignals&) = delete;
  BlockTerminatingSignals& operator=(const BlockTerminatingSignals&) = delete;

 private:
  sigset_t old_{};
};

// Waits for the child to end, lets its guard go, and only then reaps it: a
// signal never reaches a pid that another process may have been given. The
// wait status.
[[nodiscard]] Result<int> waitForChild(pid_t pid, std::optional<EndChildOnSignal>& guard);

}  // namespace tarnwick
