/*
 * Starts programs for OSCommandRunner with posix_spawn, after resolving the name by a PATH search
 * that skips relative entries. Every public run method goes through spawn. It sets up optional
 * pipes for captured standard output or standard error and for standard input, and starts the
 * child with default SIGINT, SIGQUIT and SIGPIPE. It then writes the input whole and reads the
 * output pipe to its end before waiting. The child is registered with EndChildOnSignal while
 * terminating signals are blocked, and waitForChild reaps it. Its wait status becomes the captured
 * text or an exited or signalled error.
 */
#include "system/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file.hpp"
#include "base/text.hpp"
#include "system/signal_cleanup.hpp"

extern char** environ;

namespace tarnwick {

namespace {

// A path passes when stat succeeds (links followed), it is not a folder and any owner, group or
// other execute bit is set. On failure err gets errno, EISDIR or EACCES, and execLookPath reports
// that only for a name with a slash.
bool isExecutableFile(const std::string& path, int& err) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
    return false;
  }
  if ((st.st_mode & 0111) == 0) {
    err = EACCES;
    return false;
  }
  return true;
}

// Lowers only the first letter of strsignal's text, so Error::signalled reads "signal: " followed
// by a lowercase description. A null text gives "signal 15" for signal 15.
std::string signalName(int sig) {
  const char* text = ::strsignal(sig);
  std::string name = text != nullptr ? text : "signal " + std::to_string(sig);
  return toLower(name.substr(0, 1)) + name.substr(1);
}

// Ignores SIGINT and SIGQUIT in this process while a child owns the terminal,
// as system(3) does, and puts the old dispositions back afterwards.
class IgnoreInterrupts {
 public:
  // The old dispositions go into oldInt_ and oldQuit_ so the destructor puts back exactly what was
  // there. spawn keeps one alive across the write, the read and the wait.
  IgnoreInterrupts() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt_);
    ::sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction oldInt_{};
  struct sigaction oldQuit_{};
};

// Ignores SIGPIPE while this process writes to a child's pipe.
class IgnoreBrokenPipe {
 public:
  // The previous SIGPIPE disposition is saved in old_ and restored by the destructor, so the
  // ignoring lasts only as long as the object.
  IgnoreBrokenPipe() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old_);
  }
  ~IgnoreBrokenPipe() { ::sigaction(SIGPIPE, &old_, nullptr); }
  IgnoreBrokenPipe(const IgnoreBrokenPipe&) = delete;
  IgnoreBrokenPipe& operator=(const IgnoreBrokenPipe&) = delete;

 private:
  struct sigaction old_{};
};

}  // namespace

// A name containing a slash is only checked, never searched. Otherwise each absolute PATH entry is
// tried in order and the first executable candidate wins. With PATH "/usr/bin::bin:/bin" it tries
// /usr/bin, skips the empty entry and "bin", then tries /bin.
Result<std::string> execLookPath(const std::string& name) {
  int err = 0;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name, err)) {
      return name;
    }
    return fail(fmt::format("exec: {}: {}", quoted(name), errnoText(err)));
  }
  // An unset or empty PATH means the usual folders, never the current one; an
  // empty or relative entry would find a program planted in whatever folder the
  // administrator stands in, and run it as root.
  const char* env = std::getenv("PATH");
  std::string_view path =
      env != nullptr && *env != '\0' ? env : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  // Looping while start <= size lets a trailing colon yield one last, empty entry, which the check
  // below skips. After the final entry, colon equals size and start becomes size + 1.
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string_view::npos) {
      colon = path.size();
    }
    std::string dir(path.substr(start, colon - start));
    start = colon + 1;
    if (!dir.starts_with('/')) {
      continue;
    }
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate, err)) {
      return candidate;
    }
  }
  // Why each candidate failed is dropped; only "not found" is reported.
  return fail(fmt::format("exec: {}: executable file not found in $PATH", quoted(name)));
}

// spawn's captured string is empty here and is discarded.
Result<void> OSCommandRunner::run(const std::string& name, const std::vector<std::string>& args) {
  auto done = spawn(name, args, false);
  if (!done) {
    return fail(done.error());
  }
  return {};
}

Result<std::string> OSCommandRunner::output(const std::string& name, const std::vector<std::string>& args) {
  return spawn(name, args, true);
}

Result<void> OSCommandRunner::runWithInput(const std::string& name, const std::vector<std::string>& args,
                                           std::string_view input) {
  auto done = spawn(name, args, false, input);
  if (!done) {
    return fail(done.error());
  }
  return {};
}

Result<std::string> OSCommandRunner::outputWithInput(const std::string& name,
                                                     const std::vector<std::string>& args,
                                                     std::string_view input) {
  return spawn(name, args, true, input);
}

Result<void> OSCommandRunner::runCapturingError(const std::string& name, const std::vector<std::string>& args,
                                                std::string& standardError) {
  // Cleared first so that text from an earlier call never survives, since spawn appends into it.
  standardError.clear();
  auto done = spawn(name, args, false, std::nullopt, &standardError);
  if (!done) {
    return fail(done.error());
  }
  return {};
}

Result<std::string> OSCommandRunner::spawn(const std::string& name, const std::vector<std::string>& args,
                                           bool capture, std::optional<std::string_view> input,
                                           std::string* standardError) {
  // capture takes precedence: only the standard output pipe is made and read, so a caller passing
  // both gets no standard error.
  if (capture) {
    standardError = nullptr;
  }
  auto program = execLookPath(name);
  if (!program) {
    return fail(program.error());
  }
  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  // argv[0] is the name as given, while posix_spawn gets the resolved path.
  argvStore.push_back(name);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argvStore's strings, so argvStore must outlive posix_spawn.
  for (auto& arg : argvStore) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  // The child gets default SIGINT and SIGQUIT even though we ignore them meanwhile.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  // An ignored SIGPIPE would outlive the exec; the child gets the usual one.
  sigaddset(&defaults, SIGPIPE);
  // SETSIGDEF resets the listed signals in the child and SETSIGMASK empties its mask, so the
  // blocking around posix_spawn below does not reach the child.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigmask(&attr, &noMask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The write end pipeFds[1] is duplicated onto the child's stdout or stderr. O_CLOEXEC keeps the
  // original descriptors out of the child, and the dup2 copies do not carry the flag.
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      int err = errno;
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return fail(Error::system("pipe", "", err));
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else if (standardError != nullptr) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      int err = errno;
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return fail(Error::system("pipe", "", err));
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  }
  // inFds[0] becomes the child's stdin. If this pipe fails, the output pipe already made is closed
  // before returning.
  int inFds[2] = {-1, -1};
  if (input) {
    if (::pipe2(inFds, O_CLOEXEC) != 0) {
      int err = errno;
      for (int fd : pipeFds) {
        if (fd >= 0) {
          ::close(fd);
        }
      }
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return fail(Error::system("pipe", "", err));
    }
    posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
  }

  IgnoreInterrupts ignore;
  pid_t pid = 0;
  int rc = 0;
  // Engaged only when posix_spawn succeeds; waitForChild releases it once the child has exited.
  std::optional<EndChildOnSignal> endOnSignal;
  {
    // A terminating signal between the start and the registration would leave the child running.
    BlockTerminatingSignals blocked;
    rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), environ);
    if (rc == 0) {
      endOnSignal.emplace(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  std::optional<Error> inputError;
  if (input) {
    ::close(inFds[0]);
    if (rc == 0) {
      // A program that ends without reading everything must not end us by
      // SIGPIPE; its exit status tells the story.
      IgnoreBrokenPipe quiet;
      // A write failure is remembered rather than returned, so the output is still drained and the
      // child reaped. It decides the result only when the child exits 0.
      if (auto written = writeAll(inFds[1], *input); !written) {
        inputError = Error::wrap("write to " + name, written.error());
      }
    }
    ::close(inFds[1]);
  }
  std::string captured;
  if (capture || standardError != nullptr) {
    // Read to the end, so that the program never waits on a full pipe; only
    // the first part of its standard error is kept.
    std::string& into = capture ? captured : *standardError;
    // Captured standard output is unlimited; standard error is cut at kMaxCapturedError.
    const std::size_t keep = capture ? std::string::npos : kMaxCapturedError;
    ::close(pipeFds[1]);
    if (rc == 0) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          break;
        }
        const auto got = static_cast<std::size_t>(n);
        // Adds at most the room left under keep. With keep 65536 and 65000 bytes held, a 4096-byte
        // read adds 536 and later reads add nothing, but they are still drained.
        into.append(buf, std::min(got, keep - std::min(keep, into.size())));
      }
    }
    ::close(pipeFds[0]);
  }
  // rc is posix_spawn's error number, not errno. It is reported only after every pipe has been
  // closed.
  if (rc != 0) {
    return fail(Error::system("fork/exec", *program, rc));
  }
  Result<int> waited = waitForChild(pid, endOnSignal);
  if (!waited) {
    return fail(Error::wrap("wait " + name, waited.error()));
  }
  const int status = *waited;
  // A nonzero exit status takes precedence over an input write error.
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) {
      if (inputError) {
        return fail(*inputError);
      }
      return captured;
    }
    return fail(Error::exited(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalName(WTERMSIG(status));
    if (WCOREDUMP(status)) {
      text += " (core dumped)";
    }
    return fail(Error::signalled(text));
  }
  // Reached for a status that is neither an exit nor a termination by signal.
  return fail(fmt::format("unexpected wait status {}", status));
}

}  // namespace tarnwick
