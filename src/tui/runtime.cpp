// The loop that runs one model on a terminal or a pipe: keys in, views out.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>

#include "tui/keys.hpp"
#include "tui/program.hpp"
#include "tui/renderer.hpp"
#include "tui/terminal.hpp"

namespace tarnwick::tui {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes read from a descriptor that no run has decoded yet. Dialogues run one
// after another on the same input, and one read may bring the keys of several
// ("s\r" then "y" from a script, or fast typing), so what a run leaves stays
// for the next run on that descriptor. The file identity guards against a
// descriptor number that was closed and reused for another file.
struct PendingInput {
  dev_t device = 0;
  ino_t inode = 0;
  std::string bytes;
  Clock::time_point lastByte{};
};

PendingInput& pendingInput(int fd) {
  static std::map<int, PendingInput> pending;
  PendingInput& p = pending[fd];
  struct stat st{};
  if (fstat(fd, &st) == 0 && (st.st_dev != p.device || st.st_ino != p.inode)) {
    p = PendingInput{st.st_dev, st.st_ino, {}, {}};
  }
  return p;
}

struct Timer {
  int tag;
  Clock::time_point due;
};

class Run {
 public:
  Run(Model& model, int inFd, int outFd)
      : model_(model),
        in_(inFd),
        out_(outFd),
        guard_(inFd, outFd),
        renderer_(guard_.outputIsTerminal() ? Renderer::Mode::Screen : Renderer::Mode::Plain),
        pending_(pendingInput(inFd)) {}

  Result<void> run() {
    if (auto started = signals_.start(); !started) {
      return started;
    }
    if (auto entered = guard_.enter(); !entered) {
      return entered;
    }
    Result<void> result = loop();
    // Leave explicitly so that a failure to restore is reported.
    if (auto left = guard_.leave(); !left && result) {
      result = left;
    }
    return result;
  }

 private:
  Result<void> loop() {
    std::optional<ScreenSize> size;
    if (guard_.outputIsTerminal()) {
      size = querySize(out_, in_);
      if (size) {
        renderer_.resize(*size);
      }
    }
    if (auto ok = apply(model_.init()); !ok) {
      return ok;
    }
    // With the size known, the model has it before its first frame, which is
    // then drawn once, for the terminal it is shown on.
    if (auto ok = size && !quit_ ? deliver(WindowSizeMsg{size->width, size->height}) : draw(); !ok) {
      return ok;
    }
    while (!quit_) {
      if (auto ok = step(); !ok) {
        return ok;
      }
    }
    return {};
  }

  // Decodes what has been read, fires due timers, then waits for one of:
  // input, a signal, the next timer, or the end of an ESC's grace time.
  Result<void> step() {
    std::optional<Clock::time_point> keyDue;
    if (auto ok = decodePending(keyDue); !ok || quit_) {
      return ok;
    }
    if (ended_) {
      // Whatever was left has been decoded as the last keys.
      return fail("read keys: unexpected end of input");
    }
    if (auto ok = fireTimers(); !ok || quit_) {
      return ok;
    }

    std::optional<Clock::time_point> due = keyDue;
    for (const Timer& t : timers_) {
      due = due ? std::min(*due, t.due) : t.due;
    }
    int timeout = -1;
    if (due) {
      const auto wait = std::chrono::ceil<milliseconds>(*due - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 24 * 3600 * 1000));
    }
    std::array<pollfd, 2> fds{{{signals_.fd(), POLLIN, 0}, {in_, POLLIN, 0}}};
    const nfds_t count = ended_ ? 1 : 2;
    if (poll(fds.data(), count, timeout) < 0) {
      if (errno == EINTR) {
        return {};
      }
      return fail(Error::system("wait for input", "", errno));
    }
    if (fds[0].revents != 0) {
      for (const int sig : signals_.take()) {
        if (auto ok = onSignal(sig); !ok || quit_) {
          return ok;
        }
      }
    }
    if (count == 2 && fds[1].revents != 0) {
      return readInput();
    }
    return {};
  }

  Result<void> decodePending(std::optional<Clock::time_point>& keyDue) {
    const auto now = Clock::now();
    while (!quit_ && !pending_.bytes.empty()) {
      const milliseconds idle =
          ended_ ? kInputEnded : std::chrono::duration_cast<milliseconds>(now - pending_.lastByte);
      Decoded d = decodeKey(pending_.bytes, idle);
      if (d.kind == Decoded::Kind::NeedMore) {
        if (d.retryAfter) {
          keyDue = pending_.lastByte + *d.retryAfter;
        }
        break;
      }
      pending_.bytes.erase(0, d.used);
      if (d.kind == Decoded::Kind::Key) {
        if (auto ok = deliver(std::move(d.key)); !ok) {
          return ok;
        }
      }
    }
    return {};
  }

  Result<void> readInput() {
    std::array<char, 4096> buffer{};
    const ssize_t n = read(in_, buffer.data(), buffer.size());
    if (n > 0) {
      pending_.bytes.append(buffer.data(), static_cast<std::size_t>(n));
      pending_.lastByte = Clock::now();
    } else if (n == 0) {
      ended_ = true;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(Error::system("read keys", "", errno));
    }
    return {};
  }

  Result<void> fireTimers() {
    const auto now = Clock::now();
    while (!quit_) {
      auto it = std::min_element(timers_.begin(), timers_.end(),
                                 [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (it == timers_.end() || it->due > now) {
        break;
      }
      const int tag = it->tag;
      timers_.erase(it);
      if (auto ok = deliver(TickMsg{tag}); !ok) {
        return ok;
      }
    }
    return {};
  }

  Result<void> onSignal(int sig) {
    switch (sig) {
      case SIGINT:
        return fail("interrupted");
      case SIGWINCH:
        return resized();
      case SIGTSTP: {
        // Hand the terminal back as we found it, stop, and take it again.
        // The SIGCONT that woke us comes next and only sets the modes again.
        (void)guard_.leave();
        signals_.stopProcess();
        if (auto ok = guard_.enter(); !ok) {
          return ok;
        }
        return resized();
      }
      case SIGCONT:
        // Continued after a stop we did not see coming (SIGSTOP): the shell
        // may have put its own terminal mode back meanwhile.
        if (auto ok = guard_.reapply(); !ok) {
          return ok;
        }
        renderer_.invalidate();
        return draw();
      default:
        return {};
    }
  }

  Result<void> resized() {
    renderer_.invalidate();
    if (guard_.outputIsTerminal()) {
      if (auto size = querySize(out_, in_)) {
        renderer_.resize(*size);
        return deliver(WindowSizeMsg{size->width, size->height});
      }
    }
    return draw();
  }

  Result<void> deliver(Msg msg) {
    if (auto ok = apply(model_.update(msg)); !ok) {
      return ok;
    }
    return draw();
  }

  Result<void> apply(const Cmd& cmd) {
    switch (cmd.kind) {
      case Cmd::Kind::None:
        break;
      case Cmd::Kind::Quit:
        quit_ = true;
        break;
      case Cmd::Kind::Tick: {
        // Only the latest tick asked for with a tag counts.
        std::erase_if(timers_, [&](const Timer& t) { return t.tag == cmd.tag; });
        const auto delay = std::clamp(cmd.delay, milliseconds{0}, milliseconds{std::chrono::hours{24}});
        timers_.push_back({cmd.tag, Clock::now() + delay});
        break;
      }
    }
    return {};
  }

  Result<void> draw() {
    const std::string bytes = renderer_.frame(model_.view());
    if (auto written = writeAll(out_, bytes); !written) {
      return fail(Error::wrap("draw screen", written.error()));
    }
    return {};
  }

  Model& model_;
  int in_;
  int out_;
  SignalWatch signals_;
  TerminalGuard guard_;
  Renderer renderer_;
  PendingInput& pending_;
  std::vector<Timer> timers_;
  bool ended_ = false;
  bool quit_ = false;
};

}  // namespace

Result<void> runProgram(Model& model, int inFd, int outFd) {
  // The guard is destroyed before the signal watch: the terminal is back in
  // its own mode before the old signal dispositions return.
  if (inFd < 0) {
    // poll() would pass over it and wait for ever.
    return fail(Error::system("read keys", "", EBADF));
  }
  Run run(model, inFd, outFd);
  return run.run();
}

Result<std::string> dialogueAnswer(const Result<void>& run, bool cancelled, const std::string& answer) {
  if (!run) {
    return fail(run.error());
  }
  if (cancelled) {
    return fail(kCancelled);
  }
  return answer;
}

}  // namespace tarnwick::tui
