#include "system/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scratch.hpp"

namespace tarnwick::test {
namespace {

// Sets PATH (or unsets it) for the length of a scope.
class ScopedPath {
 public:
  explicit ScopedPath(const char* value) {
    if (const char* old = std::getenv("PATH"); old != nullptr) {
      old_ = old;
    }
    if (value == nullptr) {
      ::unsetenv("PATH");
    } else {
      ::setenv("PATH", value, 1);
    }
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

// A program planted in the current folder is never found, whatever PATH says:
// unset, empty, or holding empty and relative entries.
TEST(ExecLookPath, LooksOnlyInAbsoluteFolders) {
  namespace fs = std::filesystem;
  const TempDir scratch;
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "bin");
  for (const fs::path& planted : {dir / "useradd", dir / "bin" / "useradd"}) {
    std::ofstream(planted) << "#!/bin/sh\nexit 0\n";
    ::chmod(planted.c_str(), 0755);
  }
  // Back where it was on every way out, so that the folder can go.
  struct BackTo {
    fs::path folder = fs::current_path();
    ~BackTo() { fs::current_path(folder); }
  } back;
  fs::current_path(dir);
  for (const char* path : {static_cast<const char*>(nullptr), "", ":", ".", "bin", "/nonexistent::bin"}) {
    ScopedPath scoped(path);
    auto found = execLookPath("useradd");
    EXPECT_FALSE(found && !found->starts_with("/usr") && !found->starts_with("/sbin"))
        << (path ? path : "(unset)") << " found " << *found;
  }
  {
    ScopedPath scoped(nullptr);
    auto sh = execLookPath("sh");
    ASSERT_TRUE(sh) << sh.error().message();
    EXPECT_TRUE(sh->starts_with("/")) << *sh;
  }
  {
    ScopedPath scoped((dir / "bin").c_str());
    auto found = execLookPath("useradd");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (dir / "bin" / "useradd").string());
  }
}

// A failing tool's reason comes back from its standard error; a flood of it
// is read to the end (the program never waits on a full pipe) and kept in part.
TEST(OSCommandRunner, CapturesStandardErrorWhateverTheOutcome) {
  OSCommandRunner runner;
  std::string said;
  Result<void> failed = runner.runCapturingError("sh", {"-c", "echo reason >&2; exit 3"}, said);
  ASSERT_FALSE(failed);
  EXPECT_EQ(exitStatus(failed.error()), 3);
  EXPECT_EQ(said, "reason\n");
  ASSERT_TRUE(runner.runCapturingError("sh", {"-c", "head -c 300000 /dev/zero >&2"}, said));
  EXPECT_EQ(said.size(), kMaxCapturedError);
  ASSERT_TRUE(runner.runCapturingError("true", {}, said));
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace tarnwick::test
