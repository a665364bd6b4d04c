#include "core/protection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

TEST(Protection, VfsObjectsKeepAWorkingOrder) {
  struct Case {
    std::string current;
    std::vector<std::string> add;
    std::vector<std::string> remove;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", {"recycle"}, {}, "recycle"},
      {"catia fruit streams_xattr",
       {"recycle", "shadow_copy2", "full_audit"},
       {},
       "full_audit shadow_copy2 recycle catia fruit streams_xattr"},
      // Already there: not twice, and the others keep their order.
      {"fruit recycle streams_xattr", {"recycle"}, {}, "recycle fruit streams_xattr"},
      {"full_audit, recycle acl_xattr", {}, {"recycle", "full_audit"}, "acl_xattr"},
      {"shadow_copy2", {"snapper"}, {"shadow_copy2", "snapper"}, "snapper"},
      // Windows ACLs after the recycle bin, before the modules that map names and streams.
      {"catia fruit streams_xattr recycle", {"acl_xattr"}, {}, "recycle acl_xattr catia fruit streams_xattr"},
      {"acl_xattr catia", {"full_audit"}, {}, "full_audit acl_xattr catia"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orderVfsObjects(c.current, c.add, c.remove), c.want) << c.current;
  }
}

TEST(Protection, HostileShareNamesNeverReachTheRulesFileName) {
  EXPECT_EQ(recycleRulePath("docs"), "/etc/tmpfiles.d/tarnwick-recycle-docs.conf");
  EXPECT_EQ(recycleRulePath("Docs"), recycleRulePath("docs"));
  EXPECT_EQ(recycleRulePath("../x"), "/etc/tmpfiles.d/tarnwick-recycle-_2e_2e_2fx.conf");
  EXPECT_EQ(recycleRulePath("a\nb c"), "/etc/tmpfiles.d/tarnwick-recycle-a_0ab_20c.conf");
  // Two names never meet in one file: "_" itself is encoded.
  EXPECT_NE(recycleRulePath("a_2e"), recycleRulePath("a."));
}

TEST(Protection, FlagsAreReadOrRefused) {
  Result<ProtectionChoice> all = parseProtectionFlags("AUTO", "30", "on");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->previousVersions, true);
  EXPECT_EQ(all->recycleDays, std::optional<std::optional<int>>(30));
  EXPECT_EQ(all->audit, true);
  Result<ProtectionChoice> off = parseProtectionFlags("off", "off", "off");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->recycleDays, std::optional<std::optional<int>>(std::optional<int>()));
  EXPECT_FALSE(parseProtectionFlags(std::nullopt, std::nullopt, std::nullopt)->any());
  for (const auto& [pv, bin, audit] :
       std::vector<std::tuple<const char*, const char*, const char*>>{{"yes", nullptr, nullptr},
                                                                      {nullptr, "-1", nullptr},
                                                                      {nullptr, "7d", nullptr},
                                                                      {nullptr, "", nullptr},
                                                                      {nullptr, nullptr, "yes"}}) {
    const auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    EXPECT_FALSE(parseProtectionFlags(opt(pv), opt(bin), opt(audit)))
        << (pv ? pv : "") << (bin ? bin : "") << (audit ? audit : "");
  }
}

TEST(Protection, SnapshotsAreFoundWhereEachToolKeepsThem) {
  TempDir gmt;
  fs::create_directories(gmt / "@GMT-2025.01.02-03.04.05");
  fs::create_directories(gmt / "@GMT-2025.13.02-03.04.05x");  // not a time
  fs::create_directories(gmt / "docs");
  SnapshotLayout layout = detectSnapshots(gmt.path());
  EXPECT_EQ(layout.kind, SnapshotLayout::Kind::GmtFolders);
  EXPECT_EQ(layout.snapdir, gmt.path());
  EXPECT_EQ(layout.versions, 1U);

  TempDir zfs;
  fs::create_directories(zfs / ".zfs/snapshot/2025-01-02-0304");
  fs::create_directories(zfs / ".zfs/snapshot/2025-02-02-0304");
  fs::create_directories(zfs / "team/docs");
  layout = detectSnapshots(zfs / "team/docs");
  EXPECT_EQ(layout.kind, SnapshotLayout::Kind::Zfs);
  EXPECT_EQ(layout.snapdir, zfs / ".zfs/snapshot");
  EXPECT_EQ(layout.mountpoint, zfs.path());
  EXPECT_EQ(layout.format, "%Y-%m-%d-%H%M");
  EXPECT_EQ(layout.versions, 2U);

  TempDir snapper;
  for (const char* n : {"1", "2", "3"}) {
    fs::create_directories(snapper / (std::string(".snapshots/") + n + "/snapshot"));
  }
  fs::create_directories(snapper / "docs");
  layout = detectSnapshots(snapper / "docs");
  EXPECT_EQ(layout.kind, SnapshotLayout::Kind::Snapper);
  EXPECT_EQ(layout.versions, 3U);
}

TEST(Protection, PlansAndUndoesEachSwitch) {
  TempDir dir;
  fs::create_directories(dir / "snapper/.snapshots/1/snapshot");
  fs::create_directories(dir / "snapper/docs");
  Result<Document> doc =
      parseConfig("[docs]\n  path = " + (dir / "snapper/docs") + "\n  vfs objects = recycle fruit\n");
  ASSERT_TRUE(doc);
  const auto section = doc->findSection("docs");
  ProtectionChoice on{true, std::optional<int>(0), true};
  Result<ProtectionPlan> plan = planProtection(section.get(), "docs", dir / "snapper/docs", on);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->edits.back(), (SettingEdit{"vfs objects", "full_audit snapper recycle fruit"}));
  // Days 0: kept for ever, so no rule, and an older one goes.
  ASSERT_TRUE(plan->rule);
  EXPECT_EQ(plan->rule->text, "");

  ProtectionChoice off{false, std::optional<std::optional<int>>(std::optional<int>()), false};
  plan = planProtection(section.get(), "docs", dir / "snapper/docs", off);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->edits.back(), (SettingEdit{"vfs objects", "fruit"}));
  for (const SettingEdit& edit : plan->edits) {
    if (edit.name != "vfs objects") {
      EXPECT_FALSE(edit.value) << edit.name;
    }
  }

  // Nothing to offer, and a folder no rule may name.
  EXPECT_FALSE(
      planProtection(nullptr, "docs", dir.path(), ProtectionChoice{true, std::nullopt, std::nullopt}));
  EXPECT_FALSE(planProtection(nullptr, "docs", "/srv/a\nb",
                              ProtectionChoice{std::nullopt, std::optional<int>(3), std::nullopt}));
  // Blanks and "%" in the folder are quoted and doubled for tmpfiles.d.
  plan = planProtection(nullptr, "docs", "/srv/team docs%h",
                        ProtectionChoice{std::nullopt, std::optional<int>(3), std::nullopt});
  ASSERT_TRUE(plan);
  EXPECT_NE(plan->rule->text.find("e \"/srv/team docs%%h/.recycle\" - - - aM:3d\n"), std::string::npos)
      << plan->rule->text;
}

}  // namespace
}  // namespace tarnwick::test
