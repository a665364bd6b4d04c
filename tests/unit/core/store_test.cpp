// The file store: a save that would lose another's change is refused, and
// saves of one file at once run one after the other.
#include "core/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file.hpp"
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

}  // namespace
}  // namespace tarnwick::test
