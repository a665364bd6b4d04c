#include "system/capture.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/scratch.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Gone, or a zombie waiting for whoever reaps orphans.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A program a shell wrapper starts (as the wrappers of smbpasswd, systemctl
// and smbstatus do) ends with it when a terminating signal ends us, not only
// the shell.
TEST(RunCaptured, ATerminatingSignalOfOursEndsWhatTheProgramStartedToo) {
  const TempDir scratch;
  const fs::path pidFile = scratch / "pid";
  const pid_t us = ::fork();
  ASSERT_GE(us, 0);
  if (us == 0) {
    auto ran = runCaptured("sh", {"-c", "sleep 120 & echo $! > \"$1\"; wait", "sh", pidFile.string()});
    ::_exit(ran ? 0 : 1);
  }
  pid_t started = 0;
  for (int i = 0; i < 500 && started == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
    std::ifstream(pidFile) >> started;
  }
  ASSERT_GT(started, 0);
  ASSERT_EQ(::kill(us, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(us, &status, 0), us);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  bool gone = ended(started);
  for (int i = 0; i < 300 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
    gone = ended(started);
  }
  if (!gone) {
    ::kill(started, SIGKILL);
  }
  EXPECT_TRUE(gone) << "the program the shell started still runs: " << started;
}

}  // namespace
}  // namespace tarnwick::test
