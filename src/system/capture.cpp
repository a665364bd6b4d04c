#include "system/capture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/file.hpp"
#include "system/process.hpp"
#include "system/signal_cleanup.hpp"

extern char** environ;

namespace tarnwick {

Result<Captured> runCaptured(const std::string& program, const std::vector<std::string>& args) {
  return runCapturedWithInput(program, args, std::nullopt);
}

Result<Captured> runCapturedWithInput(const std::string& program, const std::vector<std::string>& args,
                                      std::optional<std::string_view> input) {
  auto found = execLookPath(program);
  if (!found) {
    return fail(found.error());
  }
  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argvStore) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return fail(Error::system("pipe", "", errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int inFds[2] = {-1, -1};
  if (input) {
    if (::pipe2(inFds, O_CLOEXEC) != 0) {
      int err = errno;
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      posix_spawn_file_actions_destroy(&actions);
      return fail(Error::system("pipe", "", err));
    }
    posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  // The child starts with no signal held back, whatever is held back here,
  // and leads a process group of its own: it has no terminal to share, and a
  // terminating signal ends it with everything it started (a program a shell
  // wrapper runs, a helper of mount), not the child alone.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigmask(&attr, &noMask);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = 0;
  std::optional<EndChildOnSignal> endOnSignal;
  {
    // A terminating signal between the start and the registration would leave the child running.
    BlockTerminatingSignals blocked;
    rc = ::posix_spawn(&pid, found->c_str(), &actions, &attr, argv.data(), environ);
    if (rc == 0) {
      endOnSignal.emplace(pid, ChildScope::Group);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  std::optional<Error> inputError;
  if (input) {
    ::close(inFds[0]);
    if (rc == 0) {
      // A program that ends without reading everything must not end us by
      // SIGPIPE; its exit status tells the story. The input is small (a
      // credentials text), so it fits the pipe before the output is read.
      struct sigaction ignore{};
      struct sigaction old{};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, &old);
      if (auto written = writeAll(inFds[1], *input); !written) {
        inputError = Error::wrap("write to " + program, written.error());
      }
      ::sigaction(SIGPIPE, &old, nullptr);
    }
    ::close(inFds[1]);
  }
  Captured result;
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
      result.output.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(pipeFds[0]);
  if (rc != 0) {
    return fail(Error::system("fork/exec", *found, rc));
  }
  Result<int> waited = waitForChild(pid, endOnSignal);
  if (!waited) {
    return fail(Error::wrap("wait " + program, waited.error()));
  }
  const int status = *waited;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (inputError && result.status == 0) {
    return fail(*inputError);
  }
  return result;
}

}  // namespace tarnwick
