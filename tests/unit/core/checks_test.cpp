// testparm's verdict is given on a copy that no other account can reach.
#include "core/checks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Plays testparm: notes what the copy it was given looked like, and accepts it.
class CopyWatcher : public CommandRunner {
 public:
  struct Seen {
    std::string copy;
    std::string text;
    struct stat folder{};
    struct stat file{};
  };

  Result<void> run(const std::string&, const std::vector<std::string>&) override { return {}; }
  Result<std::string> output(const std::string&, const std::vector<std::string>& args) override {
    Seen s;
    s.copy = args.back();
    std::ifstream in(s.copy, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    s.text = text.str();
    ::lstat(fs::path(s.copy).parent_path().c_str(), &s.folder);
    ::lstat(s.copy.c_str(), &s.file);
    seen.push_back(s);
    return std::string("\ntarnwick-status:0\n");
  }
  Result<void> runWithInput(const std::string&, const std::vector<std::string>&, std::string_view) override {
    return {};
  }
  Result<std::string> outputWithInput(const std::string& name, const std::vector<std::string>& args,
                                      std::string_view) override {
    return output(name, args);
  }

  std::vector<Seen> seen;
};

// A TMPDIR that other accounts may write (no sticky bit) is passed over; one
// of our own is used. Either way the copy sits in a folder made for it, mode
// 0700 and ours, as a file of mode 0600, and both are gone afterwards.
TEST(JudgeChange, TheCopyIsInAFolderOfOurOwnThatGoesAfterwards) {
  char tmpl[] = "/tmp/tarnwick-checks-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  const std::string open = base + "/open";
  const std::string mine = base + "/mine";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  const LookPathFunc found = [](const std::string& name) -> Result<std::string> {
    return "/usr/bin/" + name;
  };

  for (const auto& [tmpdir, expectedParent] : {std::pair{open, std::string("/tmp")}, std::pair{mine, mine}}) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    CopyWatcher watcher;
    Result<Verdict> verdict = judgeChange(watcher, found, std::nullopt, "[a]\n   path = /srv/a\n");
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->kind, Verdict::Kind::Accepted);
    ASSERT_EQ(watcher.seen.size(), 1u);
    const CopyWatcher::Seen& seen = watcher.seen[0];
    const fs::path folder = fs::path(seen.copy).parent_path();
    EXPECT_EQ(folder.parent_path().string(), expectedParent) << tmpdir;
    EXPECT_EQ(seen.text, "[a]\n   path = /srv/a\n");
    EXPECT_TRUE(S_ISDIR(seen.folder.st_mode));
    EXPECT_EQ(seen.folder.st_mode & 07777, 0700u);
    EXPECT_EQ(seen.folder.st_uid, ::geteuid());
    EXPECT_TRUE(S_ISREG(seen.file.st_mode));
    EXPECT_EQ(seen.file.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::is_empty(tmpdir)) << tmpdir;
  }
  if (before != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace tarnwick::test
