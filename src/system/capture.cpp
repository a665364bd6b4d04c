#include "system/capture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "system/process.hpp"

extern char** environ;

namespace tarnwick {

Result<Captured> runCaptured(const std::string& program, const std::vector<std::string>& args) {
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
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, found->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(Error::system("wait", program, errno));
    }
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tarnwick
