#include "workflows/restore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "base/file.hpp"
#include "support/fakes.hpp"
#include "system/files.hpp"

namespace tarnwick::test {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

constexpr const char* kNow = "[global]\n   workgroup = NOW\n[data]\n   path = /srv/data\n";
constexpr const char* kOlder = "[global]\n   workgroup = OLDER\n[data]\n   path = /srv/data\n";
constexpr const char* kOldest = "[global]\n   workgroup = OLDEST\n";

class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() {
    writeFixture(config, kNow);
    writeFixture(config + ".bak.20250101T000000Z", kOldest);
    writeFixture(config + ".bak.20250102T000000Z", kOlder);
    writeFixture(dir / "other.conf.bak.20250103T000000Z", "not ours\n");
  }
  std::unique_ptr<TestApp> app(const std::string& keys) {
    auto t = std::make_unique<TestApp>(keys, std::set<std::string>{"sudo"}, /*root=*/true);
    t->app.configPath = config;
    return t;
  }
  // The backups of the configuration that the test did not make.
  std::vector<std::string> newBackups() {
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("smb.conf.bak.") && name != "smb.conf.bak.20250101T000000Z" &&
          name != "smb.conf.bak.20250102T000000Z") {
        made.push_back(entry.path().string());
      }
    }
    return made;
  }
  TempDir dir;
  std::string config = dir / "smb.conf";
};

TEST_F(RestoreTest, BackupsNewestFirstWithTimeAndSize) {
  Result<std::vector<BackupFile>> backups = listBackups(config);
  ASSERT_TRUE(backups);
  ASSERT_EQ(backups->size(), 2u);
  EXPECT_EQ((*backups)[0].path, config + ".bak.20250102T000000Z");
  EXPECT_EQ((*backups)[0].size, static_cast<long long>(std::string(kOlder).size()));
  EXPECT_EQ((*backups)[1].time, std::time_t{1735689600});
}

// Anything named like a backup is not a backup: a link to a secret, a FIFO,
// a device, a file of another account. A name's future date does not put it first.
TEST_F(RestoreTest, OnlyRegularFilesOfRootOrTheOwnerAreListedByTheirOwnTime) {
  ::symlink("/etc/shadow", (config + ".bak.20250103T000000Z").c_str());
  ::symlink("/dev/zero", (config + ".bak.20250104T000000Z").c_str());
  ::mkfifo((config + ".bak.20250105T000000Z").c_str(), 0600);
  writeFixture(config + ".bak.20250106T000000Z", "nobody's\n");
  ::chown((config + ".bak.20250106T000000Z").c_str(), 65534, 65534);
  writeFixture(config + ".bak.29990101T000000Z", "from the future\n");
  struct timespec old[2] = {{1, 0}, {1, 0}};  // 1970: older than every other
  ::utimensat(AT_FDCWD, (config + ".bak.29990101T000000Z").c_str(), old, 0);

  Result<std::vector<BackupFile>> backups = listBackups(config);
  ASSERT_TRUE(backups);
  std::vector<std::string> names;
  for (const BackupFile& b : *backups) {
    names.push_back(b.path.substr(config.size()));
  }
  const bool root = ::geteuid() == 0;
  std::vector<std::string> want{".bak.20250102T000000Z", ".bak.20250101T000000Z", ".bak.29990101T000000Z"};
  if (!root) {
    // Without root the file stays this account's, the configuration's owner.
    want = {".bak.20250106T000000Z", ".bak.20250102T000000Z", ".bak.20250101T000000Z",
            ".bak.29990101T000000Z"};
  }
  EXPECT_EQ(names, want);
  EXPECT_TRUE(backups->back().namedForFuture);
  EXPECT_FALSE(backups->front().namedForFuture);
  EXPECT_FALSE(backups->front().owner.empty());
}

TEST_F(RestoreTest, ChosenBackupShowsItsDiffAndIsSavedWithABackupOfTheReplacedText) {
  // The second row (the oldest backup), back from the diff, Yes, back from the result.
  auto t = app("2qyq");
  Screens screens(t->app);
  Document doc = *parseConfig(kNow);
  ASSERT_TRUE(restoreBackup(t->app, doc));
  EXPECT_EQ(readFile(config).value_or(""), kOldest);
  EXPECT_TRUE(contains(doc.serialize(), "OLDEST"));
  EXPECT_TRUE(doc.shareSections().empty());
  const std::vector<std::string> made = newBackups();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(readFile(made[0]).value_or(""), kNow);
  // The diff is shown in the viewer, before the question.
  const std::string drawn = screens.text();
  const std::size_t diffAt = drawn.find("+++ " + config + ".bak.20250101T000000Z");
  ASSERT_NE(diffAt, std::string::npos) << drawn;
  EXPECT_TRUE(contains(drawn, "--- " + config + " (now)")) << drawn;
  EXPECT_TRUE(contains(drawn, "-   workgroup = NOW")) << drawn;
  EXPECT_TRUE(contains(drawn, "+   workgroup = OLDEST")) << drawn;
  EXPECT_LT(diffAt, drawn.find("Restore this backup"));
  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "Config written to " + config + "\nBackup saved to " + made[0] + "\n")) << out;
  // The result is read whole in the viewer, kept below, and the menu after says how to undo it.
  EXPECT_TRUE(contains(drawn, "Backup Restored")) << drawn;
  EXPECT_TRUE(contains(out, "Backup Restored: " + config + " holds the text of " +
                                std::filesystem::path(config).filename().string() +
                                ".bak.20250101T000000Z again\n  Config written to " + config +
                                "\n  Backup saved to " + made[0] + "\n  Restored " + config + " from " +
                                config + ".bak.20250101T000000Z.\n"))
      << out;
  EXPECT_EQ(t->app.pendingContext().back(),
            "Restore a backup (r) lists the backups again, the text this restore replaced among them.");
}

// A restore is saved like a write, so it offers the reload as the save does:
// on a cluster, of every node; declined, the report says how to do it later.
TEST_F(RestoreTest, ARestoreOffersToReloadSambaOnEveryNodeOfACluster) {
  writeFixture(config + ".bak.20250103T000000Z", "[global]\n   clustering = yes\n   workgroup = OLDER\n");
  auto t = app("1qynq");
  Document doc = *parseConfig(kNow);
  ASSERT_TRUE(restoreBackup(t->app, doc)) << t->output();
  EXPECT_TRUE(contains(doc.serialize(), "OLDER"));
  const std::string out = t->output();
  EXPECT_TRUE(
      contains(out, "\n  Restored " + config + " from " + config +
                        ".bak.20250103T000000Z.\n  Samba keeps its old settings on each node until it "
                        "reloads. You can do that later with: smbcontrol -s " +
                        config + " all reload-config\n"))
      << out;
}

// A backup testparm rejects over a file it accepts is not restored, and the
// editor goes on (testparm answers through the fake: the backup is rejected).
TEST_F(RestoreTest, ABackupSambaRejectsIsNotRestored) {
  auto t = std::make_unique<TestApp>("2qy", std::set<std::string>{"sudo", "testparm"}, /*root=*/true);
  t->app.configPath = config;
  t->runner->handler = [](const std::vector<std::string>& argv) -> Result<std::string> {
    const std::string judged = readFile(argv.back()).value_or("");
    return contains(judged, "OLDEST") ? "Unknown parameter\ntarnwick-status:1\n" : "\ntarnwick-status:0\n";
  };
  Document doc = *parseConfig(kNow);
  Result<std::optional<std::string>> restored = restoreBackup(t->app, doc);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_FALSE(*restored);
  EXPECT_EQ(readFile(config).value_or(""), kNow);
  EXPECT_TRUE(newBackups().empty());
  EXPECT_TRUE(contains(t->output(), "Nothing was restored: testparm rejects the new settings"))
      << t->output();
}

TEST_F(RestoreTest, TheQuestionDefaultsToNoAndNoChangesNothing) {
  auto t = app("1q\r");
  Document doc = *parseConfig(kNow);
  ASSERT_TRUE(restoreBackup(t->app, doc));
  EXPECT_EQ(readFile(config).value_or(""), kNow);
  EXPECT_TRUE(contains(doc.serialize(), "NOW"));
  EXPECT_TRUE(newBackups().empty());
  EXPECT_TRUE(contains(t->output(), "Nothing was restored.\n"));
}

TEST_F(RestoreTest, ABackupOfThisSecondIsNotWrittenOverByTheRestore) {
  // A save a moment ago left a backup named by this very second; restoring it
  // makes the backup of the current text under another name.
  const std::string recent = backupPathFor(config, std::time(nullptr));
  writeFixture(recent, kOlder);
  auto t = app("1qyq");
  Document doc = *parseConfig(kNow);
  ASSERT_TRUE(restoreBackup(t->app, doc));
  EXPECT_EQ(readFile(config).value_or(""), kOlder);
  EXPECT_EQ(readFile(recent).value_or(""), kOlder);
  bool replacedKept = false;
  for (const std::string& path : newBackups()) {
    replacedKept = replacedKept || readFile(path).value_or("") == kNow;
  }
  EXPECT_TRUE(replacedKept);
}

TEST_F(RestoreTest, NoBackupsIsAMessageAndNoMenu) {
  std::filesystem::remove(config + ".bak.20250101T000000Z");
  std::filesystem::remove(config + ".bak.20250102T000000Z");
  auto t = app("1y");
  Document doc = *parseConfig(kNow);
  ASSERT_TRUE(restoreBackup(t->app, doc));
  EXPECT_EQ(t->unreadKeys(), "1y");
  EXPECT_EQ(readFile(config).value_or(""), kNow);
}

TEST_F(RestoreTest, BackFromTheListAndASameTextBackupChangeNothing) {
  writeFixture(config + ".bak.20250103T000000Z", kNow);
  auto t = app("b");
  Document doc = *parseConfig(kNow);
  ASSERT_TRUE(restoreBackup(t->app, doc));
  auto same = app("1");
  ASSERT_TRUE(restoreBackup(same->app, doc));
  EXPECT_TRUE(contains(same->output(), "This backup holds the same text as"));
  EXPECT_TRUE(newBackups().size() == 1u);  // only the fixture of this test
}

// Backups a save through sudo left are root's alone: an ordinary account reads
// one through sudo, and declining says why nothing was restored, in the editor.
TEST_F(RestoreTest, ABackupOnlyRootMayReadIsReadThroughSudo) {
  REQUIRE_ROOT_OR_SKIP();
  const std::string backup = config + ".bak.20250102T000000Z";
  ASSERT_EQ(::chmod(backup.c_str(), 0600), 0);
  struct Case {
    const char* keys;  // the newest backup, the sudo offer, then the viewer and the question
    bool throughSudo;
  };
  for (const Case c : {Case{"1yqn", true}, Case{"1n", false}}) {
    TestApp t(c.keys);
    t.app.configPath = config;
    t.runner->handler = [&](const std::vector<std::string>& argv) -> Result<std::string> {
      // Root reads it with a shell that refuses a link or anything but a regular file.
      if (argv.size() == 6 && argv[0] == "sudo" && argv[1] == "sh" && argv.back() == backup &&
          contains(argv[3], "[ ! -L \"$1\" ]") && contains(argv[3], "iflag=nofollow,nonblock")) {
        return std::string(kOlder);
      }
      return fail("unexpected command: " + join(argv, " "));
    };
    Screens screens(t.app);
    Document doc = *parseConfig(kNow);
    Result<std::optional<std::string>> restored;
    {
      Unprivileged asUser;
      restored = restoreBackup(t.app, doc);
    }
    ASSERT_TRUE(restored) << c.keys << ": " << restored.error().message();
    EXPECT_FALSE(*restored);
    const std::string out = t.output();
    EXPECT_TRUE(contains(out, "Reading that backup needs administrator permission.")) << out;
    EXPECT_EQ(contains(screens.text(), "+   workgroup = OLDER"), c.throughSudo) << c.keys;
    EXPECT_EQ(contains(out, "I couldn't read the backup: open " + backup + ": permission denied"),
              !c.throughSudo)
        << out;
    EXPECT_TRUE(contains(out, "Nothing was restored.")) << out;
    EXPECT_EQ(readFile(config).value_or(""), kNow);
  }
}

TEST_F(RestoreTest, UnsavedEditsAreNamedInTheQuestion) {
  auto t = app("2q\r");
  Screens screens(t->app);
  Document doc = *parseConfig(kNow);
  ASSERT_TRUE(restoreBackup(t->app, doc, /*unsavedEdits=*/true));
  EXPECT_TRUE(contains(screens.text(), "Restore this backup and drop your unsaved changes"));
  EXPECT_TRUE(contains(t->output(), "drops the changes of this session that were not written"));
  EXPECT_EQ(readFile(config).value_or(""), kNow);
}

TEST_F(RestoreTest, AnFstabBackupIsRestoredWithABackupOfTheReplacedText) {
  const std::string fstab = dir / "fstab";
  const std::string earlier =
      "proc /proc proc defaults 0 0\n//nas/media /mnt/media cifs credentials=/x 0 0\n";
  const std::string now = "proc /proc proc defaults 0 0\n";
  writeFixture(fstab, now);
  writeFixture(fstab + ".bak.20250101T000000Z", earlier);
  auto t = app("1qyq");
  t->app.fstabPath = fstab;
  t->app.systemdMarker = dir / "no-systemd";
  Screens screens(t->app);
  Result<bool> restored = restoreFstabBackup(t->app);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_TRUE(*restored);
  EXPECT_EQ(readFile(fstab).value_or(""), earlier);
  EXPECT_TRUE(contains(screens.text(), "+//nas/media /mnt/media cifs credentials=/x 0 0"));
  int replacedKept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("fstab.bak.") && name != "fstab.bak.20250101T000000Z") {
      replacedKept += readFile(entry.path().string()).value_or("") == now ? 1 : 0;
      // The result names where the replaced text went.
      EXPECT_TRUE(contains(t->output(), "  Backup saved to " + entry.path().string() + "\n")) << t->output();
    }
  }
  EXPECT_EQ(replacedKept, 1);
}

}  // namespace
}  // namespace tarnwick::test
