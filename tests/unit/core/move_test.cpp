// Moving shares between smb.conf and the registry: what a move plans, and that
// a step that fails leaves both stores as they were.
#include "core/move.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "system/capture.hpp"

namespace tarnwick::test {
namespace {

// The global section already has an include that is not the registry, and docs carries a comment
// inside its section.
constexpr std::string_view kFile =
    "[global]\n"
    "    workgroup = HOME\n"
    "    include = /etc/samba/extra.conf\n"
    "\n"
    "[docs]\n"
    "    # the team's documents\n"
    "    path = /srv/docs\n"
    "    writeable = yes\n"
    "\n"
    "[music]\n"
    "    path = /srv/music\n";

TEST(PlanMove, ToTheRegistryTakesTheSettingsAndAddsIncludeLastInGlobal) {
  // The share is asked for as "DOCS"; the plan reports it as "docs", the way the file spells it.
  auto plan = planMove(MoveWay::ToRegistry, Snapshot{std::string(kFile)},
                       Snapshot{"[kept]\n\tpath = /srv/kept\n"}, {"DOCS"});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->shares, std::vector<std::string>{"docs"});
  EXPECT_TRUE(plan->includeAdded);
  EXPECT_TRUE(plan->commentsLeft);
  EXPECT_EQ(plan->fileText,
            "[global]\n"
            "    workgroup = HOME\n"
            "    include = /etc/samba/extra.conf\n"
            "    include = registry\n"
            "\n"
            "[music]\n"
            "    path = /srv/music\n");
  // The moved section keeps the file's indentation, but the comment line does not go with it,
  // which is why commentsLeft is true.
  EXPECT_EQ(plan->registryText,
            "[kept]\n\tpath = /srv/kept\n\n[docs]\n    path = /srv/docs\n    writeable = yes\n");

  // Moving back starts from the texts the first move produced, and that file already has include =
  // registry, so nothing is added.
  auto back = planMove(MoveWay::ToFile, Snapshot{plan->fileText}, Snapshot{plan->registryText}, {"docs"});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->includeAdded);
  EXPECT_EQ(back->registryText, "[kept]\n\tpath = /srv/kept\n\n");
  EXPECT_NE(back->fileText.find("\n[docs]\n    path = /srv/docs\n    writeable = yes\n"), std::string::npos)
      << back->fileText;
}

TEST(PlanMove, RefusesWhatCannotMoveWhole) {
  struct Case {
    MoveWay way;
    std::string file;
    std::string registry;
    std::vector<std::string> shares;
    const char* says;
  };
  const std::string file(kFile);
  // Each refusal is matched by a phrase within its message, so the wording around that phrase may
  // change freely.
  const Case cases[] = {
      {MoveWay::ToRegistry,
       file,
       "[music]\n\tpath = /x\n",
       {"music"},
       "Samba's registry has a share \"music\""},
      {MoveWay::ToRegistry, file, "", {"global"}, "smb.conf has no share \"global\""},
      {MoveWay::ToRegistry, file, "", {"films"}, "smb.conf has no share \"films\""},
      {MoveWay::ToRegistry, file + "[Music]\n    comment = again\n", "", {"music"}, "appears 2 times"},
      {MoveWay::ToFile,
       "[global]\n    config backend = registry\n",
       "[docs]\n\tpath = /x\n",
       {"docs"},
       "config backend = registry"},
      {MoveWay::ToFile, file, "[docs]\n\tpath = /x\n", {"docs"}, "smb.conf has a share \"docs\" already"},
      {MoveWay::ToRegistry, file, "", {}, "no share to move"},
  };
  for (const Case& c : cases) {
    auto plan = planMove(c.way, Snapshot{c.file}, Snapshot{c.registry}, c.shares);
    ASSERT_FALSE(plan) << c.says;
    EXPECT_NE(plan.error().message().find(c.says), std::string::npos) << plan.error().message();
  }
}

// smb.conf as a store that refuses every write, as a file root may not replace.
class RefusingFile : public ConfigStore {
 public:
  explicit RefusingFile(std::string text) : text_(std::move(text)) {}
  const std::string& name() const override { return name_; }
  Result<Snapshot> read() override { return Snapshot{text_}; }
  Result<Saved> write(const std::optional<Snapshot>&, const std::string&) override {
    return fail("replace smb.conf: read-only file system");
  }

 private:
  std::string text_;
  std::string name_ = "smb.conf";
};

// Declines every request for root, so this test can pass only if the registry store never needs
// root.
class NoRootHere : public RootRoute {
 public:
  Result<void> permit(const RootAsk&) override { return fail(kRootDeclined); }
  Result<std::string> run(const std::vector<std::string>&) override { return fail("no root here"); }
};

TEST(MoveShares, ASmbConfThatCannotBeWrittenTakesTheSharesOutOfTheRegistryAgain) {
  if (!execLookPath("net")) {
    // The test may be skipped for lack of net, unless requireRootTests says the root tests must
    // run, in which case it fails.
    if (requireRootTests()) {
      FAIL() << "net (samba-common-bin) is required";
    }
    GTEST_SKIP() << "needs net (samba-common-bin)";
  }
  TempDir dir;
  const std::string config = dir / "smb.conf";
  // Points Samba's state, private, lock, cache and pid directories at the temporary folder, so net
  // keeps its registry there and not in the system's.
  const std::string global = "[global]\n\tstate directory = " + dir.path() +
                             "\n\tprivate dir = " + dir.path() + "\n\tlock directory = " + dir.path() +
                             "\n\tcache directory = " + dir.path() + "\n\tpid directory = " + dir.path() +
                             "\n";
  const std::string file = global + "[docs]\n\tpath = /srv/docs\n\tcomment = Team\n";
  writeFixture(config, file);
  NoRootHere root;
  RegistryStore registry(
      config, root, [] { return true; }, [] { return std::time(nullptr); },
      [](const std::vector<std::string>& argv, std::optional<std::string_view> input) -> Result<std::string> {
        auto ran =
            runCapturedWithInput(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), input);
        if (!ran) {
          return fail(ran.error());
        }
        return ran->output;
      },
      execLookPath);
  auto before = registry.read();
  ASSERT_TRUE(before) << before.error().message();
  // The plan is built from the registry as read, so the move starts from the very state the final
  // check compares against.
  auto plan = planMove(MoveWay::ToRegistry, Snapshot{file}, *before, {"docs"});
  ASSERT_TRUE(plan);
  RefusingFile smbConf(file);
  // The file write fails after the registry has taken docs, so the error must carry both the
  // write's cause and the note that the registry was put back.
  auto moved = moveShares(*plan, smbConf, registry, ParameterTable());
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().message().find("read-only file system"), std::string::npos)
      << moved.error().message();
  EXPECT_NE(moved.error().message().find("I put Samba's registry back as it was"), std::string::npos)
      << moved.error().message();
  auto after = registry.read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, before->text);
}

}  // namespace
}  // namespace tarnwick::test
