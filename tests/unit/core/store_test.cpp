// The file store: a save that would lose another's change is refused, and
// saves of one file at once run one after the other.
#include "core/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/file.hpp"
#include "support/scratch.hpp"
#include "system/files.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Root is never to be had: every step here runs with the test's own rights.
class NoRoot : public RootRoute {
 public:
  Result<void> permit(const RootAsk&) override { return fail(kRootDeclined); }
  Result<std::string> run(const std::vector<std::string>&) override { return fail("no root here"); }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-store-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/smb.conf";
    std::ofstream(path_) << "[global]\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  FileStore store() {
    return FileStore(path_, configWords(), root_, [] { return false; }, [] { return std::time(nullptr); });
  }
  std::size_t backups() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      n += entry.path().filename().string().starts_with("smb.conf.bak.") ? 1 : 0;
    }
    return n;
  }

  NoRoot root_;
  std::string dir_;
  std::string path_;
};

TEST_F(Store, AChangeMadeAfterTheReadIsNeverOverwritten) {
  FileStore files = store();
  auto base = files.read();
  ASSERT_TRUE(base);
  std::ofstream(path_, std::ios::app) << "[theirs]\n";
  auto saved = files.write(*base, "[global]\n[mine]\n");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(is(saved.error(), kChangedMeanwhile));
  EXPECT_EQ(slurp(path_), "[global]\n[theirs]\n");
  EXPECT_EQ(backups(), 0U);
}

TEST_F(Store, ASaveWaitsForTheLockAndThenNamesWhoHoldsIt) {
  const int held = ::open(path_.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto lock = lockForSave(path_, 100);
  ::close(held);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(is(lock.error(), kSaveLocked));
  EXPECT_NE(lock.error().message().find("(process " + std::to_string(::getpid())), std::string::npos)
      << lock.error().message();
  EXPECT_TRUE(lockForSave(path_, 100)) << "free again once the holder let go";
}

// Eight saves at once, each adding its own share to what it read: every one
// that reports success is in the file, and every other was told why.
TEST_F(Store, SavesAtOnceLoseNoChange) {
  constexpr int kWriters = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FileStore files = store();
      auto base = files.read();
      if (!base) {
        ::_exit(3);
      }
      auto saved = files.write(*base, base->text + "[share" + std::to_string(i) + "]\n");
      ::_exit(saved ? 0 : is(saved.error(), kChangedMeanwhile) ? 1 : 2);
    }
    children.push_back(pid);
  }
  int succeeded = 0;
  const std::string text = [&] {
    std::vector<int> codes;
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    const std::string now = slurp(path_);
    for (int i = 0; i < kWriters; ++i) {
      EXPECT_TRUE(codes[i] == 0 || codes[i] == 1) << "writer " << i << " ended with " << codes[i];
      const bool inFile = now.find("[share" + std::to_string(i) + "]") != std::string::npos;
      EXPECT_EQ(codes[i] == 0, inFile) << "writer " << i;
      succeeded += codes[i] == 0 ? 1 : 0;
    }
    return now;
  }();
  EXPECT_GE(succeeded, 1);
  EXPECT_EQ(backups(), static_cast<std::size_t>(succeeded)) << text;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".smb.conf.tarnwick-"))
        << "no temporary file left";
  }
}

// A root step's command line run for real, with the test's own rights, its
// standard input a pipe the test holds: it can be given part of the text, or
// signalled while it waits for the rest.
class RootStep {
 public:
  // With `readerGone`, what it prints goes to a pipe nobody reads any more, as
  // when the program that started it was killed.
  // The step leads a process group of its own, as under sudo's
  // pseudo-terminal; `path`, when given, goes before PATH.
  explicit RootStep(const std::vector<std::string>& argv, bool readerGone = false,
                    const std::string& path = "") {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    if (readerGone) {
      ::close(out[0]);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (!path.empty()) {
        ::setenv("PATH", (path + ":" + std::getenv("PATH")).c_str(), 1);
      }
      ::dup2(in[0], STDIN_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(readerGone ? out[1] : null, STDOUT_FILENO);
      ::dup2(readerGone ? out[1] : null, STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
      }
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!readerGone) {
      ::close(out[0]);
    }
    input_ = in[1];
  }
  ~RootStep() {
    closeInput();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RootStep(const RootStep&) = delete;
  RootStep& operator=(const RootStep&) = delete;

  void give(std::string_view bytes) {
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), std::ssize(bytes));
  }
  void closeInput() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  void signalGroup(int sig) const { ::kill(-pid_, sig); }
  // The exit status, or nothing when it still runs after `within`.
  std::optional<int> exitStatus(std::chrono::milliseconds within = std::chrono::milliseconds{5000}) {
    for (auto until = std::chrono::steady_clock::now() + within; !status_;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() > until) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// The temporary files of the root steps beside a file.
std::vector<std::string> stepFilesBeside(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".smb.conf.tarnwick-")) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

bool stepFileAppears(const std::string& dir) {
  for (int i = 0; i < 500; ++i) {
    if (!stepFilesBeside(dir).empty()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return false;
}

// The root steps that take a new text on their standard input: a text that
// comes whole replaces the file; one cut short (the program that wrote it was
// killed) changes nothing; a terminating signal (sudo passes ours on) ends
// the step at once, while the text still comes, and takes its temporary file.
TEST_F(Store, RootStepsTakeOnlyAWholeTextAndEndAtOnceOnASignal) {
  const std::string newText = "[global]\n" + std::string(200'000, '#') + "\n[new]\n";
  const std::string old = slurp(path_);
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  struct Step {
    const char* name;
    std::vector<std::string> argv;
  };
  const Step steps[] = {
      {"replace", rootReplaceCommand(newText.size(), path_)},
      {"in place", rootInPlaceCommand(newText.size(), path_, path_ + ".bak.x")},
  };
  enum class End { Whole, Cut, Signal };
  for (const Step& step : steps) {
    for (End end : {End::Cut, End::Signal, End::Whole}) {
      SCOPED_TRACE(std::string(step.name) + (end == End::Whole ? ", whole"
                                             : end == End::Cut ? ", cut"
                                                               : ", signal"));
      {
        std::ofstream(path_, std::ios::trunc) << old;
        std::ofstream(path_ + ".bak.x", std::ios::trunc) << old;
      }
      RootStep running(step.argv);
      running.give(
          std::string_view(newText).substr(0, end == End::Whole ? newText.size() : newText.size() / 2));
      if (end == End::Signal) {
        ASSERT_TRUE(stepFileAppears(dir_));
        running.signal(SIGTERM);
        const std::optional<int> status = running.exitStatus();
        ASSERT_TRUE(status) << "the step waits for the rest of the text";
        EXPECT_NE(*status, 0);
      } else {
        running.closeInput();
        const std::optional<int> status = running.exitStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status == 0, end == End::Whole) << *status;
      }
      EXPECT_EQ(slurp(path_), end == End::Whole ? newText : old);
      struct stat st{};
      ASSERT_EQ(::stat(path_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(stepFilesBeside(dir_), std::vector<std::string>{});
    }
  }
}

// sudo passes a signal on to the whole process group of a step it runs in a
// pseudo-terminal of its own: mktemp too gets it. A mktemp ended after it made
// the file but before it said its name would leave the file with nobody to
// remove it; it holds the signal off. (A slow mktemp holds the moment open.)
TEST_F(Store, ASignalToTheWholeStepLeavesNoFileOfItsOwn) {
  const TempDir bin;
  {
    std::ofstream(bin / "mktemp")
        << "#!/bin/sh\nname=$(/usr/bin/mktemp \"$@\") || exit 1\nsleep 0.3\necho \"$name\"\n";
  }
  ASSERT_EQ(::chmod((bin / "mktemp").c_str(), 0755), 0);
  const std::string old = slurp(path_);
  const std::string newText = "[global]\n[new]\n";
  struct Step {
    const char* name;
    std::vector<std::string> argv;
  };
  const Step steps[] = {
      {"backup", rootBackupCommand(path_, path_ + ".bak.x")},
      {"replace", rootReplaceCommand(newText.size(), path_)},
      {"in place", rootInPlaceCommand(newText.size(), path_, path_ + ".bak.y")},
  };
  std::ofstream(path_ + ".bak.y") << old;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    RootStep running(step.argv, false, bin.path());
    ASSERT_TRUE(stepFileAppears(dir_));
    running.signalGroup(SIGTERM);
    const std::optional<int> status = running.exitStatus();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_EQ(slurp(path_), old);
    EXPECT_EQ(stepFilesBeside(dir_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path_ + ".bak.x"));
  }
}

// A second signal to the group while the step clears up (sudo passing on a
// hang-up after a SIGTERM) must not end the rm that removes its file. (A slow
// rm holds the moment open.)
TEST_F(Store, ASecondSignalWhileTheStepClearsUpStillRemovesItsFile) {
  const TempDir bin;
  {
    std::ofstream(bin / "rm")
        << "#!/bin/sh\n: > \"$(dirname -- \"$0\")/started\"\nsleep 0.3\nexec /bin/rm \"$@\"\n";
  }
  ASSERT_EQ(::chmod((bin / "rm").c_str(), 0755), 0);
  const std::string old = slurp(path_);
  RootStep running(rootReplaceCommand(100, path_), false, bin.path());
  ASSERT_TRUE(stepFileAppears(dir_));
  running.signalGroup(SIGTERM);
  for (int i = 0; i < 500 && !fs::exists(bin / "started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  ASSERT_TRUE(fs::exists(bin / "started")) << "the step clears up with rm";
  running.signalGroup(SIGHUP);
  ASSERT_TRUE(running.exitStatus());
  EXPECT_EQ(slurp(path_), old);
  EXPECT_EQ(stepFilesBeside(dir_), std::vector<std::string>{});
}

// The backup through root: named only once whole, and its temporary file
// gone also when the program that asked for it was killed before it read
// the backup's name (the step's output then meets a closed pipe).
TEST_F(Store, TheRootBackupLeavesOnlyTheBackup) {
  const std::string old = slurp(path_);
  for (bool readerGone : {false, true}) {
    SCOPED_TRACE(readerGone ? "nobody reads the name" : "the name is read");
    const std::string backup = path_ + (readerGone ? ".bak.gone" : ".bak.read");
    RootStep running(rootBackupCommand(path_, backup), readerGone);
    running.closeInput();
    const std::optional<int> status = running.exitStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(slurp(backup), old);
    struct stat st{};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u) << "the temporary name is gone";
    EXPECT_EQ(stepFilesBeside(dir_), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tarnwick::test
