/*
 * Checks the share-protection helpers: how vfs objects are reordered, how a share name becomes a
 * tmpfiles.d rule file name, and how the three command-line switches are parsed. It also checks
 * where each snapshot tool's versions are found and what planProtection edits for previous
 * versions, the recycle bin and auditing. The small builders below make a ProtectionChoice with
 * one switch set and the rest at its defaults, which the planning tests pass to planProtection.
 * The audit tests also cover where the audit lines end up and how the global log level is raised
 * to let them in.
 */
#include "core/protection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

ProtectionChoice versionsOn() {
  ProtectionChoice choice;
  choice.previousVersions = true;
  return choice;
}
// recycleDays is an optional of an optional: the outer level says the switch was given, and the
// inner one holds the days. Wrapping days in the inner optional therefore means "turn the bin on
// for this many days".
ProtectionChoice recycleFor(int days) {
  ProtectionChoice choice;
  choice.recycleDays = std::optional<int>(days);
  return choice;
}
ProtectionChoice auditTo(AuditSink sink) {
  ProtectionChoice choice;
  choice.audit = true;
  choice.auditSink = sink;
  return choice;
}

// The modules this code manages go to the front in a fixed order (full_audit, the snapshot module,
// recycle, acl_xattr), and every other module keeps its relative order after them. Removal is
// applied before addition, so a module named in both lists stays in.
TEST(Protection, VfsObjectsKeepAWorkingOrder) {
  struct Case {
    std::string current;
    std::vector<std::string> add;
    std::vector<std::string> remove;
    std::string want;
  };
  // Commas count as separators as well as blanks, as the fourth case shows. In the fifth case
  // shadow_copy2 and snapper are both removed, then snapper is added back, which leaves "snapper".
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
  // The input string is streamed into the failure message, so a broken case names itself.
  for (const Case& c : cases) {
    EXPECT_EQ(orderVfsObjects(c.current, c.add, c.remove), c.want) << c.current;
  }
}

// The share name is case-folded, and each byte outside a plain set is written as "_" followed by
// two hex digits. For example, "../x" becomes _2e_2e_2fx, so no path separator or dot-dot can
// reach the file name.
TEST(Protection, HostileShareNamesNeverReachTheRulesFileName) {
  EXPECT_EQ(recycleRulePath("docs"), "/etc/tmpfiles.d/tarnwick-recycle-docs.conf");
  // Share names compare without case, so both spellings must map to one rule file.
  EXPECT_EQ(recycleRulePath("Docs"), recycleRulePath("docs"));
  EXPECT_EQ(recycleRulePath("../x"), "/etc/tmpfiles.d/tarnwick-recycle-_2e_2e_2fx.conf");
  EXPECT_EQ(recycleRulePath("a\nb c"), "/etc/tmpfiles.d/tarnwick-recycle-a_0ab_20c.conf");
  // Two names never meet in one file: "_" itself is encoded.
  EXPECT_NE(recycleRulePath("a_2e"), recycleRulePath("a."));
}

// The arguments are previous versions, recycle days and audit, in that order. Words are read
// without regard to case ("AUTO"), and days must be a plain non-negative integer.
TEST(Protection, FlagsAreReadOrRefused) {
  Result<ProtectionChoice> all = parseProtectionFlags("AUTO", "30", "on");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->previousVersions, true);
  // A recycle value of "30" fills both levels: the switch was given, and it holds 30 days.
  EXPECT_EQ(all->recycleDays, std::optional<std::optional<int>>(30));
  EXPECT_EQ(all->audit, true);
  Result<ProtectionChoice> off = parseProtectionFlags("off", "off", "off");
  ASSERT_TRUE(off);
  // A recycle value of "off" fills only the outer level, with an empty inner optional. That is how
  // "given and switched off" differs from "not given".
  EXPECT_EQ(off->recycleDays, std::optional<std::optional<int>>(std::optional<int>()));
  // With no switch given the parse succeeds, and any() reports that nothing was chosen.
  EXPECT_FALSE(parseProtectionFlags(std::nullopt, std::nullopt, std::nullopt)->any());
  // Each row sets one bad value and leaves the others absent: "yes" for previous versions, a
  // negative number, a unit suffix, an empty string, and "yes" for audit.
  for (const auto& [pv, bin, audit] :
       std::vector<std::tuple<const char*, const char*, const char*>>{{"yes", nullptr, nullptr},
                                                                      {nullptr, "-1", nullptr},
                                                                      {nullptr, "7d", nullptr},
                                                                      {nullptr, "", nullptr},
                                                                      {nullptr, nullptr, "yes"}}) {
    // opt maps a null pointer to an absent flag, which lets the table mark which switch a row
    // leaves out.
    const auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    EXPECT_FALSE(parseProtectionFlags(opt(pv), opt(bin), opt(audit)))
        << (pv ? pv : "") << (bin ? bin : "") << (audit ? audit : "");
  }
}

// Three layouts are tested. For @GMT- folders, the share folder itself is the snapshot dir. For
// ZFS and snapper, the search climbs from the share folder to the mountpoint that holds
// .zfs/snapshot or .snapshots.
TEST(Protection, SnapshotsAreFoundWhereEachToolKeepsThem) {
  TempDir gmt;
  fs::create_directories(gmt / "@GMT-2025.01.02-03.04.05");
  // The month is 13 and the name has a trailing character, so this name does not parse as a time
  // and is not counted. That leaves versions at 1.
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
  // Detection starts two levels below the mountpoint, so finding .zfs depends on the upward
  // search.
  layout = detectSnapshots(zfs / "team/docs");
  EXPECT_EQ(layout.kind, SnapshotLayout::Kind::Zfs);
  EXPECT_EQ(layout.snapdir, zfs / ".zfs/snapshot");
  EXPECT_EQ(layout.mountpoint, zfs.path());
  // This is a strftime-style pattern that matches the snapshot names created above.
  EXPECT_EQ(layout.format, "%Y-%m-%d-%H%M");
  EXPECT_EQ(layout.versions, 2U);

  TempDir snapper;
  for (const char* n : {"1", "2", "3"}) {
    // Snapper keeps each version as .snapshots/<number>/snapshot, and each of the three counts as
    // one version.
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
  // The aggregate order is previousVersions, recycleDays, audit, auditSink. Days are 0 here.
  ProtectionChoice on{true, std::optional<int>(0), true, AuditSink::Journal};
  Result<ProtectionPlan> plan = planProtection(*doc, "docs", dir / "snapper/docs", on);
  ASSERT_TRUE(plan);
  // planProtection puts the vfs objects edit last. snapper is chosen because a .snapshots tree
  // sits above the share.
  EXPECT_EQ(plan->edits.back(), (SettingEdit{"vfs objects", "full_audit snapper recycle fruit"}));
  // Days 0: kept for ever, so no rule, and an older one goes.
  ASSERT_TRUE(plan->rule);
  EXPECT_EQ(plan->rule->text, "");
  // The same change's own vfs objects is what the switches start from.
  plan = planProtection(*doc, "docs", dir / "snapper/docs", auditTo(AuditSink::Journal),
                        {{"vfs objects", "catia fruit"}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->edits.back(), (SettingEdit{"vfs objects", "full_audit catia fruit"}));

  // Everything is switched off: recycle is given with an empty day count, and no audit sink is
  // set. Removing full_audit, snapper and recycle from "recycle fruit" leaves "fruit".
  ProtectionChoice off{false, std::optional<std::optional<int>>(std::optional<int>()), false, std::nullopt};
  plan = planProtection(*doc, "docs", dir / "snapper/docs", off);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->edits.back(), (SettingEdit{"vfs objects", "fruit"}));
  for (const SettingEdit& edit : plan->edits) {
    // Every edit except vfs objects carries no value, which means the setting is removed rather
    // than set.
    if (edit.name != "vfs objects") {
      EXPECT_FALSE(edit.value) << edit.name;
    }
  }
  EXPECT_TRUE(plan->globalEdits.empty());

  // Nothing to offer, and a folder no rule may name.
  const Document empty;
  // An empty document, and a folder with no snapshot layout above it, leave previous versions
  // nothing to serve, so planning fails.
  EXPECT_FALSE(planProtection(empty, "docs", dir.path(), versionsOn()));
  // A newline in the folder cannot appear in a tmpfiles.d line, so the recycle rule is refused.
  EXPECT_FALSE(planProtection(empty, "docs", "/srv/a\nb", recycleFor(3)));
  // Blanks and "%" in the folder are quoted and doubled for tmpfiles.d.
  plan = planProtection(empty, "docs", "/srv/team docs%h", recycleFor(3));
  ASSERT_TRUE(plan);
  // The recycle folder is the share path plus "/.recycle", and the days become the age "3d".
  EXPECT_NE(plan->rule->text.find("e \"/srv/team docs%%h/.recycle\" - - - aM:3d\n"), std::string::npos)
      << plan->rule->text;
}

// The audit lines go where the machine keeps them: to syslog's facility when
// the journal or syslog runs, else to Samba's own log with a log level that
// lets them in, and each way says where.
TEST(Protection, TheAuditSwitchWritesWhereTheMachineKeepsLogs) {
  // The share already sets a facility, and [global] names a log file and a log level of "0
  // auth:3".
  Result<Document> doc = parseConfig(
      "[global]\n  log file = /var/log/samba/log.%m\n  log level = 0 auth:3\n[docs]\n  path = /srv/docs\n"
      "  full_audit:facility = LOCAL5\n");
  ASSERT_TRUE(doc);
  // value returns the last edit for the key. A result of nullopt means either no edit or an edit
  // that removes the setting; this helper cannot tell the two apart.
  const auto value = [](const ProtectionPlan& plan, std::string_view key) {
    std::optional<std::string> found;
    for (const SettingEdit& edit : plan.edits) {
      if (edit.name == key) {
        found = edit.value;
      }
    }
    return found;
  };
  Result<ProtectionPlan> samba = planProtection(*doc, "docs", "/srv/docs", auditTo(AuditSink::SambaLog));
  ASSERT_TRUE(samba);
  // For Samba's own log, syslog output is turned off, the share's facility is removed, and a
  // prefix is set for the audit lines. The global log level keeps auth:3 and gains full_audit:1.
  EXPECT_EQ(value(*samba, "full_audit:syslog"), "no");
  EXPECT_EQ(value(*samba, "full_audit:facility"), std::nullopt);
  EXPECT_EQ(value(*samba, "full_audit:prefix"), "%u|%I|%m|%S");
  EXPECT_EQ(samba->globalEdits, (std::vector<SettingEdit>{{"log level", "0 auth:3 full_audit:1"}}));
  ASSERT_EQ(samba->notes.size(), 1U);
  EXPECT_EQ(samba->notes[0],
            "This machine runs no journal or syslog, so the audit lines go to Samba's own log, "
            "/var/log/samba/log.%m (log level = 0 auth:3 full_audit:1 in [global]).");

  Result<ProtectionPlan> journal = planProtection(*doc, "docs", "/srv/docs", auditTo(AuditSink::Journal));
  ASSERT_TRUE(journal);
  EXPECT_EQ(value(*journal, "full_audit:syslog"), std::nullopt);
  // For the journal, the share's existing facility is kept and no global edit is needed.
  EXPECT_EQ(value(*journal, "full_audit:facility"), "LOCAL5");
  EXPECT_TRUE(journal->globalEdits.empty());
  EXPECT_EQ(journal->notes,
            std::vector<std::string>{"The audit lines go to the journal (journalctl -t smbd_audit)."});

  // Samba's log sent elsewhere is said.
  doc = parseConfig("[global]\n  logging = syslog\n  log level = 2\n[docs]\n  path = /srv/docs\n");
  samba = planProtection(*doc, "docs", "/srv/docs", auditTo(AuditSink::SambaLog));
  ASSERT_TRUE(samba);
  // Log level 2 already admits full_audit, so no global edit is planned. The second note warns
  // that "logging = syslog" moves Samba's log away from the file.
  EXPECT_TRUE(samba->globalEdits.empty());
  ASSERT_EQ(samba->notes.size(), 2U);
  EXPECT_EQ(samba->notes[1],
            "Samba's settings send its log elsewhere (logging = syslog), so the audit lines do not reach "
            "that file.");
}

// auditLogLevel returns a new log level, or nullopt when the current one already lets full_audit:1
// through. A base level of 1 or more, a full_audit class of 1 or more, or "all:1" each leave the
// level as it is. A "full_audit:0" class is raised to 1 in place, and the other classes are kept.
TEST(Protection, TheLogLevelLetsFullAuditInAndKeepsTheOtherClasses) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "0 full_audit:1"},
      {"0", "0 full_audit:1"},
      {"1", std::nullopt},
      {"3 passdb:5", std::nullopt},
      {"0 auth:3", "0 auth:3 full_audit:1"},
      {"2 full_audit:0", "2 full_audit:1"},
      {"0 full_audit:2", std::nullopt},
      {"all:1", std::nullopt},
      {"0 full_audit:1@/var/log/samba/audit.log", std::nullopt},
  };
  for (const auto& [current, want] : cases) {
    EXPECT_EQ(auditLogLevel(current), want) << current;
  }
}

}  // namespace
}  // namespace tarnwick::test
