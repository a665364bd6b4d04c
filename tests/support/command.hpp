#pragma once
// Running a real program from a test: no shell, standard input given as text,
// what it writes captured.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarnwick::support {

struct CommandResult {
  int status = -1;     // exit code, -1 when it did not exit normally
  std::string output;  // standard output, and standard error unless it was dropped
};

enum class Stderr { Captured, Dropped };

// Runs a program (looked up on PATH) with `input` on its standard input.
inline CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = "",
                                Stderr stderrMode = Stderr::Captured) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    return {};
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    if (stderrMode == Stderr::Captured) {
      ::dup2(out[1], STDERR_FILENO);
    } else {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!input.empty()) {
    [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  CommandResult result;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// True when every program is in one of the usual system folders (root's
// tools such as useradd live in sbin, which an ordinary PATH may lack).
inline bool havePrograms(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    bool found = false;
    for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
      found = found || ::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0;
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnwick::support
