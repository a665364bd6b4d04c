#include "system/signal_cleanup.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>

namespace tarnwick {
namespace {

constexpr int kSlots = 32;

// Slots are filled and emptied on the main thread; the handler only reads
// them. Lock-free atomics are safe to read from a handler. A child that leads
// its own process group is kept as the negative of its pid.
std::array<std::atomic<pid_t>, kSlots> g_children{};
std::array<std::atomic<const char*>, kSlots> g_paths{};
// Orders the paths: a later registration is removed first.
std::array<std::atomic<unsigned>, kSlots> g_pathOrder{};
unsigned g_nextOrder = 1;
int g_registered = 0;

struct Watched {
  int sig;
  struct sigaction previous;
  bool installed;
};
std::array<Watched, 4> g_watched = {{
    {SIGTERM, {}, false},
    {SIGHUP, {}, false},
    {SIGINT, {}, false},
    {SIGQUIT, {}, false},
}};

void pause20ms() {
  timespec wait{0, 20'000'000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// target is the child's pid, or the negative of it for its whole group:
// SIGTERM, and SIGKILL when the child still runs after two seconds. The child
// is reaped; what it started has had the signal too, and is not ours to reap.
void endChild(pid_t target) {
  const pid_t pid = target < 0 ? -target : target;
  if (kill(target, SIGTERM) != 0) {
    return;
  }
  for (int i = 0; i < 100; ++i) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      return;
    }
    pause20ms();
  }
  kill(target, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void onTerminatingSignal(int sig) {
  const int savedErrno = errno;
  for (auto& child : g_children) {
    if (const pid_t target = child.load(); target != 0) {
      endChild(target);
    }
  }
  // The latest registration first: the files before their folder.
  for (;;) {
    int latest = -1;
    unsigned latestOrder = 0;
    for (int i = 0; i < kSlots; ++i) {
      if (g_paths[i].load() != nullptr && g_pathOrder[i].load() > latestOrder) {
        latest = i;
        latestOrder = g_pathOrder[i].load();
      }
    }
    if (latest < 0) {
      break;
    }
    const char* path = g_paths[latest].exchange(nullptr);
    if (unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) {
      rmdir(path);
    }
  }
  for (const auto& w : g_watched) {
    if (w.sig == sig && w.installed) {
      sigaction(sig, &w.previous, nullptr);
    }
  }
  // Blocked while this handler runs: delivered with the earlier disposition
  // as soon as it returns.
  raise(sig);
  errno = savedErrno;
}

void registered() {
  if (g_registered++ > 0) {
    return;
  }
  for (auto& w : g_watched) {
    w.installed = false;
    if (sigaction(w.sig, nullptr, &w.previous) != 0 || w.previous.sa_handler == SIG_IGN) {
      continue;  // nohup and background jobs keep ignoring it
    }
    struct sigaction action{};
    action.sa_handler = onTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (const auto& other : g_watched) {
      sigaddset(&action.sa_mask, other.sig);
    }
    w.installed = sigaction(w.sig, &action, nullptr) == 0;
  }
}

void unregistered() {
  if (--g_registered > 0) {
    return;
  }
  for (auto& w : g_watched) {
    if (w.installed) {
      sigaction(w.sig, &w.previous, nullptr);
      w.installed = false;
    }
  }
}

template <typename T>
int take(std::array<std::atomic<T>, kSlots>& slots, T value) {
  for (int i = 0; i < kSlots; ++i) {
    T empty{};
    if (slots[i].compare_exchange_strong(empty, value)) {
      return i;
    }
  }
  return -1;  // more than kSlots at once: this one is not looked after
}

}  // namespace

EndChildOnSignal::EndChildOnSignal(pid_t pid, ChildScope scope)
    : slot_(take(g_children, scope == ChildScope::Group ? -pid : pid)) {
  registered();
}

EndChildOnSignal::~EndChildOnSignal() {
  if (slot_ >= 0) {
    g_children[slot_].store(0);
  }
  unregistered();
}

RemoveOnSignal::RemoveOnSignal(const char* path) : slot_(-1) {
  // The order is set before the path is published.
  for (int i = 0; i < kSlots; ++i) {
    if (g_paths[i].load() == nullptr) {
      g_pathOrder[i].store(g_nextOrder++);
      g_paths[i].store(path);
      slot_ = i;
      break;
    }
  }
  registered();
}

RemoveOnSignal::~RemoveOnSignal() {
  if (slot_ >= 0) {
    g_paths[slot_].store(nullptr);
  }
  unregistered();
}

BlockTerminatingSignals::BlockTerminatingSignals() {
  sigset_t block;
  sigemptyset(&block);
  for (const auto& w : g_watched) {
    sigaddset(&block, w.sig);
  }
  sigprocmask(SIG_BLOCK, &block, &old_);
}

BlockTerminatingSignals::~BlockTerminatingSignals() {
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

Result<int> waitForChild(pid_t pid, std::optional<EndChildOnSignal>& guard) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      return fail(Error::fromErrno(errno));
    }
  }
  guard.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(Error::fromErrno(errno));
    }
  }
  return status;
}

}  // namespace tarnwick
