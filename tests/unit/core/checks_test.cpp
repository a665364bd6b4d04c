// testparm's verdict is given on a copy that no other account can reach.
#include "core/checks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/file.hpp"
#include "support/fakes.hpp"
#include "system/cache.hpp"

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

// testparm as an account that a clustered Samba refuses, and as root: each
// judges the copy it is given by what it holds ("BAD" is refused), and the
// account also prints what Samba says to every account but root.
struct ClusterTestparm {
  class Account : public CommandRunner {
   public:
    explicit Account(ClusterTestparm& t) : t_(t) {}
    Result<void> run(const std::string&, const std::vector<std::string>&) override { return {}; }
    Result<std::string> output(const std::string&, const std::vector<std::string>& args) override {
      ++t_.accountRuns;
      return t_.refusesAccount ? std::string(
                                     "regdb_init: Cluster mode requires running as root.\n"
                                     "Error loading services.\n\ntarnwick-status:1\n")
                               : t_.judge(args.back());
    }
    Result<void> runWithInput(const std::string&, const std::vector<std::string>&,
                              std::string_view) override {
      return {};
    }
    Result<std::string> outputWithInput(const std::string& name, const std::vector<std::string>& args,
                                        std::string_view) override {
      return output(name, args);
    }

   private:
    ClusterTestparm& t_;
  };
  class Root : public RootRoute {
   public:
    explicit Root(ClusterTestparm& t) : t_(t) {}
    Result<void> permit(const RootAsk& ask) override {
      t_.asked.push_back(ask.label);
      return t_.declines ? Result<void>(fail(kRootDeclined)) : Result<void>{};
    }
    Result<std::string> run(const std::vector<std::string>& argv) override {
      t_.rootRuns.push_back(argv);
      return t_.judge(argv.back());
    }

   private:
    ClusterTestparm& t_;
  };

  std::string judge(const std::string& copy) const {
    const std::string text = readFile(copy).value_or("");
    return text.find("BAD") == std::string::npos
               ? std::string("Loaded services file OK.\n\ntarnwick-status:0\n")
               : std::string(
                     "Invalid octal number create mask\nError loading services.\n\ntarnwick-status:1\n");
  }

  bool refusesAccount = true;
  bool declines = false;
  int accountRuns = 0;
  std::vector<std::string> asked;
  std::vector<std::vector<std::string>> rootRuns;
  Account account{*this};
  Root root{*this};
  LookPathFunc lookPath = [](const std::string& name) -> Result<std::string> { return "/usr/bin/" + name; };
};

// A clustered Samba (or a registry only root may open) is loaded by root
// alone: testparm then judges through root, asked for once, so that a real
// refusal still stops a save and a good text is no longer taken for a broken
// one. Without a route, as root, or for a refusal of the text itself, the
// account's own verdict stands.
TEST(JudgeChange, AConfigurationSambaLoadsOnlyForRootIsJudgedThroughRoot) {
  const std::string good = "[global]\n clustering = yes\n[a]\n path = /srv/a\n";
  const std::string bad = good + " create mask = BAD\n";
  {
    ClusterTestparm t;
    TestparmAccess access{t.account, t.lookPath, &t.root, false};
    Result<Verdict> verdict = judgeChange(access, good, good + " comment = new\n");
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->kind, Verdict::Kind::Accepted);
    EXPECT_EQ(t.asked, std::vector<std::string>{"Check it with sudo"});
    ASSERT_EQ(t.rootRuns.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(t.rootRuns[0].end() - 4, t.rootRuns[0].end()),
              (std::vector<std::string>{"testparm", "-s", "--suppress-prompt", t.rootRuns[0].back()}));
  }
  {
    ClusterTestparm t;
    TestparmAccess access{t.account, t.lookPath, &t.root, false};
    Result<Verdict> verdict = judgeChange(access, good, bad);
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->kind, Verdict::Kind::Rejected) << "not RejectedAlready: root accepts the old text";
    EXPECT_EQ(verdict->complaint, "Invalid octal number create mask; Error loading services.");
    EXPECT_EQ(t.asked.size(), 1u) << "both texts through one permission";
    EXPECT_EQ(t.rootRuns.size(), 2u);
  }
  {
    ClusterTestparm t;
    t.declines = true;
    TestparmAccess access{t.account, t.lookPath, &t.root, false};
    Result<Verdict> verdict = judgeChange(access, good, bad);
    ASSERT_FALSE(verdict);
    EXPECT_TRUE(is(verdict.error(), kRootDeclined)) << verdict.error().message();
    EXPECT_TRUE(t.rootRuns.empty());
  }
  for (const bool asRoot : {true, false}) {
    ClusterTestparm t;
    // Root is not sent to root again; an account's refusal of the text itself
    // is a verdict on the text.
    t.refusesAccount = asRoot;
    TestparmAccess access{t.account, t.lookPath, &t.root, asRoot};
    Result<Verdict> verdict = judgeChange(access, good, asRoot ? good : bad);
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->kind, asRoot ? Verdict::Kind::RejectedAlready : Verdict::Kind::Rejected);
    EXPECT_TRUE(t.asked.empty());
    EXPECT_TRUE(t.rootRuns.empty());
  }
}

const std::string& savedTableText() {
  static const std::string text =
      readFile(std::string(TARNWICK_TEST_DATA) + "/testparm/show-all-parameters-4.17.txt").value_or("");
  return text;
}

// A testparm that is a real file (its identity is the cache's key) and a
// runner that answers for it with the saved list.
struct CachedTestparm {
  TempDir dir;
  std::string program = dir / "testparm";
  std::string cache = dir / "home/.cache/tarnwick";  // its parents are made too
  std::string entry = cache + "/testparm-parameters";
  FakeRunner runner;
  LookPathFunc lookPath = [this](const std::string&) -> Result<std::string> { return program; };

  CachedTestparm() {
    writeFixture(program, "#!/bin/sh\n", 0755);
    runner.outputText = savedTableText();
  }
  std::size_t load() { return loadParameterTable(runner, lookPath, cache).table.parameters().size(); }
  [[nodiscard]] std::size_t runs() const { return runner.lines.size(); }
};

TEST(ParameterTableCache, TestparmRunsOnceWhileItsFileStaysTheSame) {
  CachedTestparm t;
  const std::size_t size = t.load();
  ASSERT_GT(size, 400u);
  EXPECT_EQ(t.runs(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat(t.entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(t.cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  EXPECT_EQ(t.load(), size);
  EXPECT_EQ(t.runs(), 1u) << "the second load read the cache";

  // An upgrade replaces testparm: the list is read from it again.
  writeFixture(t.program, "#!/bin/sh\n# Samba 4.18\n", 0755);
  EXPECT_EQ(t.load(), size);
  EXPECT_EQ(t.runs(), 2u);
  EXPECT_EQ(t.load(), size);
  EXPECT_EQ(t.runs(), 2u);
}

TEST(ParameterTableCache, AnEntryThatCannotBeTrustedOrIsCutShortIsIgnoredAndWrittenAnew) {
  const std::function<void(const CachedTestparm&)> spoil[] = {
      [](const auto& t) { ::chmod(t.entry.c_str(), 0620); },  // writable by its group
      [](const auto& t) { ::chmod(t.cache.c_str(), 0777); },  // a folder anyone can write in
      [](const auto& t) {                                     // cut short by a crash
        std::string text = readFile(t.entry).value_or("");
        writeFixture(t.entry, text.substr(0, text.size() / 2), 0600);
      },
      [](const auto& t) {  // a link in place of the entry
        std::filesystem::rename(t.entry, t.entry + ".real");
        std::filesystem::create_symlink(t.entry + ".real", t.entry);
      },
      [](const auto& t) {  // another account's file
        if (::geteuid() == 0) {
          [[maybe_unused]] int ignored = ::chown(t.entry.c_str(), 65534, 65534);
        } else {
          ::chmod(t.entry.c_str(), 0622);
        }
      },
  };
  for (std::size_t i = 0; i < std::size(spoil); ++i) {
    CachedTestparm t;
    const std::size_t size = t.load();
    spoil[i](t);
    EXPECT_EQ(t.load(), size) << "case " << i;
    EXPECT_EQ(t.runs(), 2u) << "case " << i << ": the spoilt entry was used";
    if (i != 1) {  // a folder others can write in is never written to either
      EXPECT_EQ(t.load(), size) << "case " << i;
      EXPECT_EQ(t.runs(), 2u) << "case " << i << ": the entry was not written anew";
    }
  }
}

TEST(ParameterTableCache, AListThatCannotBeReadIsNotKeptAndNoFolderMeansNoCache) {
  CachedTestparm t;
  t.runner.outputText = "not Samba's list\n";
  EXPECT_EQ(loadParameterTable(t.runner, t.lookPath, t.cache).problem, LoadedTable::Problem::Unreadable);
  EXPECT_FALSE(std::filesystem::exists(t.entry));

  t.runner.outputText = savedTableText();
  EXPECT_FALSE(loadParameterTable(t.runner, t.lookPath).table.empty());
  EXPECT_FALSE(loadParameterTable(t.runner, t.lookPath).table.empty());
  EXPECT_EQ(t.runs(), 3u) << "without a cache folder every load runs testparm";
  EXPECT_FALSE(std::filesystem::exists(t.entry));
}

}  // namespace
}  // namespace tarnwick::test
