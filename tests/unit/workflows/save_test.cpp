/*
 * Tests saving: backup names, direct saves that back up the file and then replace it (through
 * links and bind mounts, and on full disks), the refusal to write over a file changed since it was
 * read, the sudo retry, and the testparm gate. In the sudo paths the FakeRunner records each "sh
 * -c" step, and in root-only tests playSudo runs those steps for real as root. Unprivileged
 * switches the test to an ordinary account, and LockedFolder sets TMPDIR to a folder that is
 * checked afterwards for left-over temporary files.
 */
#include "workflows/save.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/file.hpp"
#include "support/command.hpp"
#include "support/fakes.hpp"
#include "system/files.hpp"
#include "system/process.hpp"

namespace tarnwick {
namespace {

using test::TempDir;
using test::TestApp;
using test::Unprivileged;
using test::writeFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr const char* kOld = "[global]\n   workgroup = OLD\n";
constexpr const char* kNew = "# new\n[global]\n   workgroup = NEW\n";
// The line a save of smb.conf prints when testparm is missing.
constexpr const char* kUnchecked =
    "testparm is not installed, so I couldn't check the new settings before saving.\n";

// "<missing>" stands in for a file that cannot be read, so a comparison with expected text fails
// visibly.
std::string contents(const std::string& path) {
  return readFile(path).value_or("<missing>");
}

// A failed stat gives 0. Otherwise the mask keeps the permission bits plus setuid, setgid and
// sticky, and drops the file-type bits.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The one backup beside target, or "" when there is none or more than one.
std::string backupOf(const std::string& target) {
  // Expects a path with a slash: "/d/fstab" gives the folder "/d" and the prefix "fstab.bak.".
  std::string dir = target.substr(0, target.rfind('/'));
  std::string prefix = target.substr(target.rfind('/') + 1) + ".bak.";
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      found.push_back(entry.path().string());
    }
  }
  // More than one match also gives "", so a save that left two backups fails the caller's check.
  return found.size() == 1 ? found[0] : "";
}

// backupPathFor must stamp the time in UTC, so the test runs it under a zone that is not UTC and
// restores the old TZ afterwards.
TEST(BackupPath, SixteenCharacterUTCStampWhateverTheLocalZone) {
  const char* oldTz = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = oldTz ? oldTz : "";
  // A POSIX zone five and a half hours east of UTC; needs no time zone files.
  ::setenv("TZ", "TWK-05:30", 1);
  ::tzset();
  std::time_t when = 1741943102;  // 2025-03-14 09:05:02 UTC
  std::tm local{};
  ::localtime_r(&when, &local);
  // Guards that the zone really took effect; otherwise a local-time stamp would pass unnoticed.
  ASSERT_EQ(local.tm_hour, 14) << "the zone must really differ from UTC";
  // The stamp is eight date digits, "T", six time digits and "Z": sixteen characters after
  // ".bak.".
  EXPECT_EQ(backupPathFor("/etc/samba/smb.conf", 1741943102), "/etc/samba/smb.conf.bak.20250314T090502Z");
  EXPECT_EQ(backupPathFor("/etc/fstab", 0), "/etc/fstab.bak.19700101T000000Z");
  if (oldTz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(DirectSave, ConfigKeepsBackupReplacesTargetAndReportsBoth) {
  TempDir dir;
  const std::string target = dir / "smb.conf";
  writeFixture(target, kOld, 0640);
  TestApp t;
  t.app.configPath = target;
  Result<Document> doc = parseConfig(kNew);
  ASSERT_TRUE(doc);

  // The save's clock second lies between before and after, so the stamp must match one of the two.
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(writeConfig(t.app, *doc));
  const std::time_t after = std::time(nullptr);

  const std::string backup = backupOf(target);
  ASSERT_FALSE(backup.empty());
  EXPECT_THAT(backup, MatchesRegex(".*/smb\\.conf\\.bak\\.[0-9]{8}T[0-9]{6}Z"));
  EXPECT_TRUE(backup == backupPathFor(target, before) || backup == backupPathFor(target, after)) << backup;
  EXPECT_EQ(contents(backup), kOld);
  EXPECT_EQ(contents(target), doc->serialize());
  EXPECT_EQ(modeOf(target), 0640u) << "the old mode is kept";
  // The fake runner has no testparm, so the unchecked warning comes first, then the two report
  // lines.
  EXPECT_EQ(t.output(),
            std::string(kUnchecked) + "Config written to " + target + "\nBackup saved to " + backup + "\n");
  EXPECT_THAT(test::tarnwickTempFiles(dir.path()), IsEmpty());
  // A direct save runs no commands at all.
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

// A mount edit that changed nothing leaves the file and makes no backup.
TEST(DirectSave, AnUnchangedFstabIsNotWrittenAgain) {
  TempDir dir;
  const std::string target = dir / "fstab";
  writeFixture(target, "# as it is\n", 0644);
  TestApp t;
  t.app.fstabPath = target;
  ASSERT_TRUE(writeFstabContents(t.app, "# as it is\n"));
  // The only entry left in the folder is the fstab itself, so no backup was made.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "fstab");
  }
}

// The fstab save reports nothing, and the backup of a 0600 file gives nothing to group or others.
TEST(DirectSave, FstabPrintsNothingAndBackupIsNeverWiderThanTheFile) {
  TempDir dir;
  const std::string target = dir / "fstab";
  writeFixture(target, "//srv/a /mnt/a cifs password=secret 0 0\n", 0600);
  TestApp t;
  t.app.fstabPath = target;
  ASSERT_TRUE(writeFstabContents(t.app, "# empty\n"));
  EXPECT_EQ(contents(target), "# empty\n");
  EXPECT_EQ(modeOf(target), 0600u);
  const std::string backup = backupOf(target);
  EXPECT_EQ(contents(backup), "//srv/a /mnt/a cifs password=secret 0 0\n");
  EXPECT_EQ(modeOf(backup) & 077, 0u) << "a backup of a private file must stay private";
  EXPECT_EQ(t.output(), "");
}

TEST(DirectSave, SymlinkedTargetIsWrittenThrough) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  const std::string real = dir / "real/smb.conf";
  const std::string link = dir / "smb.conf";
  writeFixture(real, kOld, 0644);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  TestApp t;
  // The link is given as the fstab path, so the save must resolve it to the real file.
  t.app.fstabPath = link;

  ASSERT_TRUE(writeFstabContents(t.app, kNew));

  struct stat st{};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(contents(real), kNew);
  // The backup is looked for beside the link's name, in the link's folder.
  EXPECT_EQ(contents(backupOf(link)), kOld);
  EXPECT_THAT(test::tarnwickTempFiles(dir.path()), IsEmpty());
  EXPECT_THAT(test::tarnwickTempFiles(dir / "real"), IsEmpty());
}

TEST(DirectSave, MissingTargetFailsAtTheBackupAndWritesNothing) {
  TempDir dir;
  const std::string target = dir / "smb.conf";
  TestApp t;  // not root: the does-not-exist kind still earns no offer
  t.app.configPath = target;
  // With no file to copy, the backup step fails first, before anything is written.
  auto result = writeConfig(t.app, Document{});
  ASSERT_FALSE(result);
  EXPECT_THAT(
      result.error().message(),
      MatchesRegex("create backup .*/smb\\.conf\\.bak\\.[0-9T]{15}Z: open .*/smb\\.conf: no such file or "
                   "directory"));
  // The error keeps its does-not-exist kind under the wording added around it.
  EXPECT_TRUE(isNotExist(result.error()));
  EXPECT_EQ(::access(target.c_str(), F_OK), -1);
  // Only the unchecked line is printed, so the testparm step ran before the backup.
  EXPECT_EQ(t.output(), kUnchecked);
}

// Two saves in one second keep two backups, each private whatever the file's
// mode; a link planted at the backup's name is passed over, never followed;
// a temporary file left by a killed save is removed.
TEST(Backup, ExclusivePrivateAndNeverSharedWithinASecond) {
  TempDir dir;
  const std::string target = dir / "fstab";
  const std::string victim = dir / "victim";
  writeFixture(target, "first\n", 0644);
  writeFixture(victim, "keep me", 0600);
  // The stale file matches the temporary-file pattern exactly; notOurs has an extra suffix, so
  // cleanup must leave it.
  const std::string stale = dir / ".fstab.tarnwick-x1Y2z3";
  const std::string notOurs = dir / ".fstab.tarnwick-x1Y2z3.keep";
  writeFixture(stale, "left by a killed save");
  writeFixture(notOurs, "someone else's");
  const std::string first = backupPathFor(target, std::time(nullptr));
  // The first backup name is taken by a link to victim, so the backup must pick another name
  // rather than write through the link.
  ASSERT_EQ(::symlink(victim.c_str(), first.c_str()), 0);

  Result<std::string> a = createBackup(target, first);
  ASSERT_TRUE(a) << a.error().message();
  writeFixture(target, "second\n", 0644);
  Result<std::string> b = createBackup(target, first);
  ASSERT_TRUE(b) << b.error().message();
  // The base name is taken by the link, so the first backup gets ".1"; the second, in the same
  // second, finds ".1" taken and gets ".2".
  EXPECT_EQ(*a, first + ".1");
  EXPECT_EQ(*b, first + ".2");
  EXPECT_EQ(contents(*a), "first\n");
  EXPECT_EQ(contents(*b), "second\n");
  // The backup is 0600 even though the target is 0644.
  EXPECT_EQ(modeOf(*a), 0600u);
  EXPECT_EQ(contents(victim), "keep me");

  TestApp t;
  t.app.fstabPath = target;
  // Stale temporary files are removed during a write.
  ASSERT_TRUE(writeFstabContents(t.app, "third\n"));
  EXPECT_EQ(::access(stale.c_str(), F_OK), -1);
  EXPECT_EQ(contents(notOurs), "someone else's");
}

// A change made by another program after the file was read is never written
// over: the save writes nothing, not even a backup, and says why.
TEST(DirectSave, ConfigChangedSinceItWasReadIsLeftAlone) {
  // The third argument of writeConfig is the text as it was read; if the file on disk now differs
  // from it, nothing is written.
  TempDir dir;
  const std::string target = dir / "smb.conf";
  writeFixture(target, kOld);
  Result<Document> doc = parseConfig(kOld);
  ASSERT_TRUE(doc);
  const std::string theirs = std::string(kOld) + "[theirs]\n   path = /srv/theirs\n";
  writeFixture(target, theirs);
  TestApp t;
  t.app.configPath = target;
  auto result = writeConfig(t.app, *doc, std::string(kOld));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "I did not write " + target + ": another program changed it after I read it");
  EXPECT_EQ(contents(target), theirs);
  EXPECT_EQ(backupOf(target), "");

  // Passing the current text as what was read lets the same save go through.
  ASSERT_TRUE(writeConfig(t.app, *doc, theirs)) << "the text read is what is there";
  EXPECT_EQ(contents(target), doc->serialize());
}

TEST(DirectSave, FolderCheckFailureStopsBeforeTheBackup) {
  TempDir dir;
  const std::string target = dir / "smb.conf";
  writeFixture(target, kOld);
  writeFixture(dir / "notadir", "");
  TestApp t;
  t.app.configPath = target;
  // The share path names a plain file, so the folder check fails before any backup is taken.
  Result<Document> doc = parseConfig("[docs]\npath = " + (dir / "notadir") + "\n");
  ASSERT_TRUE(doc);
  auto result = writeConfig(t.app, *doc);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "share \"docs\" path exists but is not a directory: " + (dir / "notadir"));
  EXPECT_EQ(backupOf(target), "");
  EXPECT_EQ(contents(target), kOld);
}

// A save into a full file system fails with a clear error and leaves the old
// file whole: the new text never replaces it half written.
TEST(DirectSave, FullFileSystemLeavesTargetByteForByte) {
  // A 64 KiB tmpfs gives a file system small enough to fill.
  REQUIRE_ROOT_OR_SKIP();
  TempDir dir;
  const std::string mnt = dir / "small";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << errnoText(errno);
  // The destructor detaches the mount even when an ASSERT returns early.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};

  const std::string target = mnt + "/fstab";
  const std::string old = "# the old table\n/dev/sda1 / ext4 defaults 0 1\n";
  writeFixture(target, old);
  // Fill the file system, then free two pages: room for the backup, not for the new text.
  const std::string filler = mnt + "/filler";
  {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    // Writes 4 KiB blocks until the write fails or writes nothing, which leaves the file system
    // full.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    // Truncating away 8192 bytes frees two 4 KiB pages: enough for the short backup, not for the
    // 48 KiB text below.
    ASSERT_EQ(::ftruncate(fd, size - 8192), 0);
    ::close(fd);
  }
  TestApp t;
  t.app.fstabPath = target;
  auto result = writeFstabContents(t.app, std::string(48 * 1024, '#'));
  ASSERT_FALSE(result);
  // The write fails into a temporary file, so the target keeps its old bytes and the temporary
  // file is removed.
  EXPECT_EQ(result.error().message(), "write config " + target + ": write: no space left on device");
  EXPECT_EQ(contents(target), old);
  EXPECT_EQ(contents(backupOf(target)), old);
  EXPECT_THAT(test::tarnwickTempFiles(mnt), IsEmpty());
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

// A file bind-mounted over the target (as containers do with files of /etc)
// cannot be renamed over: it is written in place.
TEST(DirectSave, BindMountedTargetIsWrittenInPlace) {
  REQUIRE_ROOT_OR_SKIP();
  TempDir dir;
  const std::string target = dir / "fstab";
  const std::string source = dir / "outside";
  writeFixture(target, "under the mount\n");
  writeFixture(source, kOld);
  // Renaming a file over a bind-mount point fails, so the save must write into the mounted file
  // itself.
  ASSERT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << errnoText(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{target};

  TestApp t;
  t.app.fstabPath = target;
  ASSERT_TRUE(writeFstabContents(t.app, kNew));
  EXPECT_EQ(contents(target), kNew);
  EXPECT_EQ(contents(source), kNew) << "the bind-mounted file itself holds the text";
  EXPECT_EQ(contents(backupOf(target)), kOld);
  EXPECT_THAT(test::tarnwickTempFiles(dir.path()), IsEmpty());
}

// A bind-mounted target on a full disk: the room is reserved before a byte
// changes, so the save fails and the file keeps every line.
TEST(DirectSave, BindMountedTargetOnAFullDiskKeepsEveryLine) {
  // The bind-mounted source lives on a 64 KiB tmpfs; the new text is far larger, so reserving its
  // room fails before the file is touched.
  REQUIRE_ROOT_OR_SKIP();
  TempDir dir;
  const std::string mnt = dir / "small";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << errnoText(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmountSmall{mnt};
  const std::string source = mnt + "/smb.conf";
  const std::string target = dir / "smb.conf";
  const std::string old = "[z]\n   valid users = root\n";
  writeFixture(source, old);
  writeFixture(target, "under the mount\n");
  ASSERT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << errnoText(errno);
  // Declared after unmountSmall, so it is destroyed first: the bind mount goes before the tmpfs
  // under it.
  Unmount unmountTarget{target};

  TestApp t;
  t.app.configPath = target;
  std::string big;
  // Each line is 42 bytes, so 4000 lines give 168000 bytes, well over the 65536 bytes of the
  // tmpfs.
  for (int i = 0; i < 4000; ++i) {
    big += "# a long comment line that fills the disk\n";
  }
  Result<Document> doc = parseConfig(big + old);
  ASSERT_TRUE(doc);
  auto result = writeConfig(t.app, *doc);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "write config " + target + ": reserve space in " + target + ": no space left on device");
  EXPECT_EQ(contents(source), old);
}

// A folder an ordinary user cannot write to, holding the target.
struct LockedFolder {
  TempDir dir;
  std::string target = dir / "etc/smb.conf";
  std::string tmp = dir / "tmp";
  // The target is written while etc is still writable; then etc becomes 0555, so an ordinary user
  // cannot create files in it. tmp is chmod'ed again because mkdir's mode is reduced by the umask.
  // TMPDIR points temporary files at tmp so tests can check it afterwards.
  LockedFolder() {
    ::mkdir((dir / "etc").c_str(), 0755);
    ::mkdir(tmp.c_str(), 0777);
    ::chmod(tmp.c_str(), 0777);
    writeFixture(target, kOld, 0644);
    ::chmod((dir / "etc").c_str(), 0555);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  // Makes etc writable again so TempDir can remove it, and drops TMPDIR for later tests.
  ~LockedFolder() {
    ::chmod((dir / "etc").c_str(), 0755);
    ::unsetenv("TMPDIR");
  }
};

// Plays sudo: runs the command line after "sudo" for real, as root, with
// its input (when it has one) on its standard input through a pipe.
Result<std::string> runAsRootWithInput(const std::vector<std::string>& argv, std::string_view input) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  [[maybe_unused]] int u = ::seteuid(0);
  [[maybe_unused]] int g = ::setegid(0);
  OSCommandRunner real;
  Result<std::string> out =
      real.outputWithInput(argv[1], std::vector<std::string>(argv.begin() + 2, argv.end()), input);
  g = ::setegid(gid);
  u = ::seteuid(uid);
  return out;
}
Result<std::string> runAsRoot(const std::vector<std::string>& argv) {
  return runAsRootWithInput(argv, "");
}
// Sets both handlers, so commands run as root whether or not they take input.
void playSudo(test::FakeRunner& runner) {
  runner.handler = runAsRoot;
  runner.inputHandler = runAsRootWithInput;
}

struct Ids {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  // The defaulted == lets EXPECT_EQ compare owner, group and mode together.
  bool operator==(const Ids&) const = default;
};
// A failed stat leaves every field zero.
Ids idsOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Through sudo the new text is renamed over the file the link names, keeping
// its owner, group and mode; the backup is new, private and synced, next to an
// earlier one of the same second; a temporary file of a killed save is gone.
TEST(PrivilegedSave, RenamesOverTheTargetKeepingOwnerGroupAndMode) {
  REQUIRE_ROOT_OR_SKIP();
  LockedFolder folder;
  ::chmod((folder.dir / "etc").c_str(), 0755);
  // Gives the target a group other than root's and mode 0640, so the test can show both survive
  // the replacement.
  ASSERT_EQ(::chown(folder.target.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(folder.target.c_str(), 0640), 0);
  const std::string stale = folder.dir / "etc/.smb.conf.tarnwick-Ab12Cd";
  writeFixture(stale, "left by a killed save");
  const std::string link = folder.dir / "link.conf";
  ASSERT_EQ(::symlink(folder.target.c_str(), link.c_str()), 0);
  // A backup with this name already exists, so the save must write ".1" and leave it as it is.
  const std::string backup = folder.target + ".bak.20250314T090502Z";
  writeFixture(backup, "the backup of an earlier save this second");
  ::chmod((folder.dir / "etc").c_str(), 0555);

  // "y" accepts the sudo offer.
  TestApp t("y");
  t.app.configPath = link;
  playSudo(*t.runner);
  Result<void> result;
  {
    Unprivileged asUser;
    // The save runs as the ordinary user, so its direct attempt is refused and it goes to the
    // offer.
    result = writeConfigWithPrivilegeRetry(t.app, kNew, backup);
  }
  ASSERT_TRUE(result) << result.error().message();
  struct stat st{};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(contents(folder.target), kNew);
  EXPECT_EQ(idsOf(folder.target), (Ids{0, 65534, 0640}));
  EXPECT_EQ(contents(backup), "the backup of an earlier save this second");
  EXPECT_EQ(contents(backup + ".1"), kOld);
  // The new backup is owned by root's user and group and is private, whatever the target's mode.
  EXPECT_EQ(idsOf(backup + ".1"), (Ids{0, 0, 0600}));
  EXPECT_EQ(::access(stale.c_str(), F_OK), -1) << "a stale temporary file is removed";
  EXPECT_THAT(test::tarnwickTempFiles(folder.dir / "etc"), IsEmpty());
  EXPECT_THAT(test::tarnwickTempFiles(folder.tmp), IsEmpty());
  // Exactly two root steps run: the backup first, then the replacement.
  ASSERT_EQ(t.runner->lines.size(), 2u);
  EXPECT_TRUE(t.runner->lines[0].starts_with("sudo sh -c # tarnwick: back up a file\n"));
  EXPECT_TRUE(t.runner->lines[1].starts_with("sudo sh -c # tarnwick: replace a file\n"));
  EXPECT_EQ(t.output(),
            "\nSaving Samba settings usually needs administrator permission.\n"
            "I can try again using sudo so you can enter your admin password.\n"
            "Config written to " +
                link + "\nBackup saved to " + backup + ".1\n");
}

// A backup name taken by a planted link is passed over, and the file the link
// names is left alone.
TEST(PrivilegedSave, BackupNeverFollowsALink) {
  REQUIRE_ROOT_OR_SKIP();
  LockedFolder folder;
  const std::string victim = folder.dir / "victim";
  writeFixture(victim, "root only", 0600);
  const std::string backup = folder.dir / "etc/smb.conf.bak.x";
  ::chmod((folder.dir / "etc").c_str(), 0755);
  // The link is planted at the backup name the save is asked to use.
  ASSERT_EQ(::symlink(victim.c_str(), backup.c_str()), 0);
  ::chmod((folder.dir / "etc").c_str(), 0555);
  TestApp t("y");
  t.app.configPath = folder.target;
  playSudo(*t.runner);
  ASSERT_TRUE(writeConfigWithPrivilegeRetry(t.app, kNew, backup));
  EXPECT_EQ(contents(victim), "root only");
  EXPECT_EQ(contents(backup + ".1"), kOld);
  EXPECT_EQ(contents(folder.target), kNew);
}

// A file bind-mounted over the target cannot be renamed over: through sudo it
// is written in place, and only when its room could be reserved first.
TEST(PrivilegedSave, BindMountedTargetIsWrittenInPlaceOnlyWithRoomForIt) {
  REQUIRE_ROOT_OR_SKIP();
  LockedFolder folder;
  const std::string mnt = folder.dir / "small";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << errnoText(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmountSmall{mnt};
  const std::string source = mnt + "/outside";
  writeFixture(source, kOld);
  // The target is now a bind-mount point, so the replacement cannot rename over it.
  ASSERT_EQ(::mount(source.c_str(), folder.target.c_str(), nullptr, MS_BIND, nullptr), 0) << errnoText(errno);
  Unmount unmountTarget{folder.target};

  TestApp t("yy");
  t.app.configPath = folder.target;
  playSudo(*t.runner);
  ASSERT_TRUE(writeConfigWithPrivilegeRetry(t.app, kNew, folder.target + ".bak.a"));
  EXPECT_EQ(contents(source), kNew);
  EXPECT_THAT(test::tarnwickTempFiles(folder.tmp), IsEmpty());

  TestApp full("y");
  full.app.configPath = folder.target;
  playSudo(*full.runner);
  // 80 KiB of text cannot fit on the 64 KiB tmpfs, so the root step exits with status 1 before
  // changing the file.
  auto result =
      writeConfigWithPrivilegeRetry(full.app, std::string(80 * 1024, '#'), folder.target + ".bak.b");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "write config " + folder.target + ": exit status 1");
  EXPECT_EQ(contents(source), kNew) << "nothing was written";
}

// Without playSudo, the fake sudo only records commands, so the file stays as it was.
TEST(PrivilegedSave, DirectSaveFallsBackToSudoWhenTheBackupIsRefused) {
  LockedFolder folder;
  TestApp t("y");
  t.app.configPath = folder.target;
  Result<void> result;
  {
    Unprivileged asUser;
    result = writeConfig(t.app, Document{});
  }
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(t.runner->lines.size(), 2u);
  // The backup step gets the target and the stamped backup name as its arguments.
  EXPECT_THAT(t.runner->lines[0], MatchesRegex("sudo sh -c # tarnwick: back up a file.* sh .*/etc/smb\\.conf "
                                               ".*/etc/smb\\.conf\\.bak\\.[0-9T]{15}Z"));
  EXPECT_THAT(t.runner->lines[1],
              MatchesRegex("sudo sh -c # tarnwick: replace a file.* sh [0-9]+ .*/etc/smb\\.conf "));
  // The text reached root's shell on its standard input, not as a file it reads by name.
  ASSERT_EQ(t.runner->inputs.size(), 1u);
  // The fake recorded exactly one input, the serialised new text.
  EXPECT_EQ(t.runner->inputs[0].input, Document{}.serialize());
  EXPECT_THAT(test::tarnwickTempFiles(folder.tmp), IsEmpty());
  EXPECT_EQ(contents(folder.target), kOld) << "the fake sudo changed nothing";
}

// For root the sudo offer is never made: a refused backup is simply an error.
TEST(PrivilegedSave, RootNeverSeesTheOffer) {
  LockedFolder folder;
  TestApp t;
  t.isRoot = true;  // the rule asks this, whatever the file system said
  t.app.configPath = folder.target;
  Result<void> result;
  {
    Unprivileged asUser;
    result = writeConfig(t.app, Document{});
  }
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(),
              MatchesRegex("create backup .*\\.bak\\.[0-9T]{15}Z: administrator permission is needed"));
  EXPECT_EQ(t.output(), kUnchecked);
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(PrivilegedSave, NoOrMissingSudoGiveTheAdministratorError) {
  struct Case {
    const char* keys;
    std::set<std::string> programs;
    bool fstab;
    const char* error;
  };
  // Declining with "n", or lacking sudo, gives the administrator error, with the target path
  // filled in for "{}". The explanation is printed in both cases.
  const Case cases[] = {
      {"n", {"sudo"}, false, "save Samba settings {}: administrator permission is needed"},
      {"", {}, false, "save Samba settings {}: administrator permission is needed"},
      {"n", {"sudo"}, true, "write config {}: administrator permission is needed"},
  };
  for (const Case& c : cases) {
    LockedFolder folder;
    TestApp t(c.keys, c.programs);
    (c.fstab ? t.app.fstabPath : t.app.configPath) = folder.target;
    auto result = c.fstab ? writeFstabWithPrivilegeRetry(t.app, kNew, folder.target + ".bak.x")
                          : writeConfigWithPrivilegeRetry(t.app, kNew, folder.target + ".bak.x");
    ASSERT_FALSE(result);
    // fmt::runtime is needed because the format string is only known at run time.
    EXPECT_EQ(result.error().message(), fmt::format(fmt::runtime(c.error), folder.target));
    EXPECT_EQ(t.output(), std::string("\n") +
                              (c.fstab ? "Updating /etc/fstab usually needs administrator permission.\n"
                                       : "Saving Samba settings usually needs administrator permission.\n") +
                              "I can try again using sudo so you can enter your admin password.\n");
    EXPECT_THAT(t.runner->lines, IsEmpty());
    EXPECT_THAT(test::tarnwickTempFiles(folder.tmp), IsEmpty());
  }
}

TEST(PrivilegedSave, FailedSudoStepsAreWordedAndTheTemporaryFileIsGone) {
  struct Case {
    const char* failing;
    const char* error;
    size_t commands;
  };
  // The fake fails any command that starts with the given text. Failing "sudo" itself gives the
  // permission error, and the count shows that no step ran after the failing one.
  const Case cases[] = {
      {"sudo sh -c # tarnwick: back up", "create backup {}.bak.x: exit status 1", 1},
      {"sudo sh -c # tarnwick: replace", "write config {}: exit status 1", 2},
      {"sudo", "create backup {}.bak.x: administrator permission is needed", 1},
  };
  for (const Case& c : cases) {
    LockedFolder folder;
    TestApp t("y");
    t.app.fstabPath = folder.target;
    // Only the bare "sudo" case fails with a wrapped permission-denied error; the others fail as a
    // command that exited with status 1.
    t.runner->failWith(c.failing, std::string(c.failing) == "sudo" ? Error::wrap("sudo", kPermissionDenied)
                                                                   : Error::exited(1));
    auto result = writeFstabWithPrivilegeRetry(t.app, kNew, folder.target + ".bak.x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), fmt::format(fmt::runtime(c.error), folder.target));
    EXPECT_EQ(t.runner->lines.size(), c.commands);
    EXPECT_THAT(test::tarnwickTempFiles(folder.tmp), IsEmpty());
    // No failed save may claim that anything was written.
    EXPECT_EQ(t.output().find("written"), std::string::npos);
  }
}

TEST(PrivilegedSave, CancelComesBackUnchanged) {
  LockedFolder folder;
  // "\x03" is Ctrl-C at the prompt, which ends the save with kCancelled.
  TestApp t("\x03");
  t.app.configPath = folder.target;
  auto result = writeConfigWithPrivilegeRetry(t.app, kNew, folder.target + ".bak.x");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().sameAs(kCancelled));
}

// A writable folder is not enough: the file itself must be writable, and the
// replacement must be able to keep the file's owner. Otherwise the direct save
// counts as refused and the sudo offer follows, with the file untouched.
TEST(DirectSave, FileTheUserMayNotOwnOrWriteGoesToTheOffer) {
  struct Case {
    mode_t mode;
    bool ownedByUser;  // by the account Unprivileged switches to (as root), else by root
    const char* why;
  };
  // The second case needs root to create a file owned by another account, so it is skipped when
  // the test is not root.
  const bool root = ::geteuid() == 0;
  for (const Case c : {Case{0444, true, "the user's own read-only file"},
                       Case{0666, false, "writable, but owned by another account"}}) {
    if (!c.ownedByUser && !root) {
      continue;  // only root can make a file for another account
    }
    TempDir dir;
    // The folder is open to everyone, so only the file's own mode and owner can stop the direct
    // save.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string target = dir / "smb.conf";
    writeFixture(target, kOld, c.mode);
    if (c.ownedByUser && root) {
      // The user's own file is chowned to the account that Unprivileged switches to.
      ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    // "n" declines the offer, so the administrator error comes back and nothing is written.
    TestApp t("n");
    t.app.configPath = target;
    Result<void> result;
    {
      Unprivileged asUser;
      result = writeConfig(t.app, Document{});
    }
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error().message(),
              "save Samba settings " + target + ": administrator permission is needed")
        << c.why;
    EXPECT_EQ(contents(target), kOld) << c.why;
    EXPECT_EQ(modeOf(target), c.mode) << c.why;
    EXPECT_THAT(test::tarnwickTempFiles(dir.path()), IsEmpty()) << c.why;
  }
}

// --- the testparm gate ---

constexpr const char* kLoads = "[global]\n   workgroup = OLD\n[a]\n   path = /tmp\n   read only = yes\n";
// kRefused differs from kLoads only in the "read only" value, which testparm rejects as not
// boolean.
constexpr const char* kRefused = "[global]\n   workgroup = OLD\n[a]\n   path = /tmp\n   read only = y\n";

// The real testparm judges; every other command is the fake's.
class TestparmGate : public ::testing::Test {
 protected:
  // Skips when testparm is missing, unless TARNWICK_REQUIRE_E2E is "1", in which case the test
  // fails instead.
  void SetUp() override {
    if (!support::havePrograms({"testparm"})) {
      const char* require = std::getenv("TARNWICK_REQUIRE_E2E");
      if (require != nullptr && std::string(require) == "1") {
        FAIL() << "testparm is missing (install samba)";
      }
      GTEST_SKIP() << "testparm is missing (install samba)";
    }
  }

  // Unlike playSudo, argv[0] here is the program itself and runs as the current user.
  static void judgeForReal(TestApp& t) {
    t.runner->handler = [](const std::vector<std::string>& argv) -> Result<std::string> {
      OSCommandRunner real;
      return real.output(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    };
  }

  // dir_ must stay declared before target_, whose initialiser uses it.
  TempDir dir_;
  const std::string target_ = dir_ / "smb.conf";
};

TEST_F(TestparmGate, RefusesWhatSambaCouldNotLoadOverAFileItLoads) {
  writeFixture(target_, kLoads, 0644);
  TestApp t("", {"testparm"});
  t.app.configPath = target_;
  judgeForReal(t);
  // A share whose folder is missing: the gate comes before any question about it.
  auto doc = parseConfig(std::string(kRefused) + "[b]\n   path = " + (dir_ / "missing") + "\n");
  ASSERT_TRUE(doc);
  // The file on disk matches kLoads, so the only reason to refuse is testparm's verdict on the new
  // text.
  auto result = writeConfig(t.app, *doc, std::string(kLoads));
  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), kSambaRejects));
  EXPECT_THAT(result.error().message(), ::testing::HasSubstr("testparm rejects the new settings"));
  EXPECT_THAT(result.error().message(), ::testing::HasSubstr("value is not boolean"));
  EXPECT_EQ(contents(target_), kLoads);
  EXPECT_EQ(backupOf(target_), "");
  // The refusal came before any question about the missing folder, so it was never created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));

  // "on" is a boolean testparm accepts, so this save goes through.
  ASSERT_TRUE(writeConfigText(t.app, "[a]\n   path = /tmp\n   read only = on\n", std::string(kLoads)));
  EXPECT_EQ(contents(target_), "[a]\n   path = /tmp\n   read only = on\n");
}

TEST_F(TestparmGate, OverAFileItRejectsAlreadyTheUserDecides) {
  // The file already fails testparm, so the user is asked: Enter ("\r") refuses and keeps the
  // file, and "y" saves anyway.
  for (const auto& [keys, saved] : {std::pair{"\r", false}, std::pair{"y", true}}) {
    TempDir dir;
    const std::string target = dir / "smb.conf";
    writeFixture(target, kRefused, 0644);
    TestApp t(keys, {"testparm"});
    t.app.configPath = target;
    judgeForReal(t);
    const std::string candidate = std::string(kRefused) + "   comment = still y\n";
    auto result = writeConfigText(t.app, candidate);  // the file on disk is judged as read now
    EXPECT_THAT(t.output(), ::testing::HasSubstr("already rejects"));
    EXPECT_EQ(bool(result), saved) << keys;
    if (!saved) {
      EXPECT_TRUE(is(result.error(), kSambaRejects));
    }
    EXPECT_EQ(contents(target), saved ? candidate : kRefused) << keys;
  }
}

// Without testparm the save goes ahead even with text testparm would reject, and only prints a
// warning.
TEST(TestparmGateMissing, SavesWithAWarning) {
  TempDir dir;
  const std::string target = dir / "smb.conf";
  writeFixture(target, kOld, 0644);
  TestApp t;  // no testparm
  t.app.configPath = target;
  ASSERT_TRUE(writeConfigText(t.app, kRefused));
  EXPECT_EQ(contents(target), kRefused);
  EXPECT_THAT(t.output(), ::testing::HasSubstr("testparm is not installed"));
}

}  // namespace
}  // namespace tarnwick
