// The sudo retry on a real system: an ordinary account whose sudo rule asks
// for its password, a root-owned file it cannot write, and the real sudo
// reading the password from the pseudo-terminal.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

// The files named like tarnwick's private temporary files that belong to uid.
std::vector<std::string> tempFilesOf(uid_t uid) {
  // Directory errors land in ec instead of throwing, so an unreadable /tmp gives an empty list.
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    std::string name = entry.path().filename().string();
    struct stat st{};
    // Because && short-circuits, lstat runs only on names that match. lstat judges a symlink by
    // its own owner, not by its target's.
    if (name.starts_with("tarnwick-") && name.ends_with(".conf") && ::lstat(entry.path().c_str(), &st) == 0 &&
        st.st_uid == uid) {
      found.push_back(name);
    }
  }
  return found;
}

// SetUp skips the test unless it runs as root with sudo, useradd and chpasswd. It then makes an
// account whose sudo rule asks for the password every time.
class PrivilegeRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE(::geteuid() == 0, "needs root to create an account and a sudo rule");
    E2E_REQUIRE(access("/usr/bin/sudo", X_OK) == 0, "needs sudo");
    E2E_REQUIRE(havePrograms({"useradd", "chpasswd"}), "needs useradd and chpasswd");
    // Because sudo asks every time, no earlier answer is reused, and each retry in a test meets a
    // real prompt.
    ASSERT_TRUE(account_.createSudoer(password_, SudoAsks::EveryTime));
    ASSERT_FALSE(dir_.path().empty());  // root-owned: the account can read it but not write
  }

  [[nodiscard]] const std::string& user() const { return account_.name(); }

  // The driver started as the account, which types its password at every sudo prompt.
  Terminal& start(std::vector<std::string> args) {
    Options options;
    options.program = TARNWICK_PRIVILEGE_DRIVER;
    options.args = std::move(args);
    options.user = user();
    options.workdir = "/tmp";
    term_.emplace(options);
    // "\r" is the Enter key on the pseudo-terminal.
    term_->replyToEvery("[sudo] password for " + user(), password_ + "\r");
    return *term_;
  }

  ScopedAccount account_{uniqueName("twpriv")};
  // Members are built in declaration order, so account_ must stay declared above password_, which
  // reads its name.
  std::string password_ = "Pw-" + account_.name() + "-x";
  ScratchDir dir_{"tarnwick-e2e-etc"};
  std::optional<Terminal> term_;  // ends before the account is removed
};

TEST_F(PrivilegeRetry, SaveThroughSudoKeepsBackupAndPutsTheFileInPlace) {
  const std::string target = dir_.path().string() + "/smb.conf";
  const std::string old = "[global]\n   workgroup = OLD\n";
  std::ofstream(target) << old;
  // A group and a narrow mode of its own, which the save must keep.
  ASSERT_EQ(::chown(target.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // In the form the document writes settings, so the saved text is this text.
  const std::string text = "[global]\n    workgroup = NEW\n";

  Terminal& term = start({"write-config", target, text});
  ASSERT_TRUE(press(term, "Retry saving with sudo", "y"));
  std::optional<ExitStatus> status = term.waitExit();
  ASSERT_TRUE(status.has_value()) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();

  EXPECT_EQ(readText(target), text);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The saved file keeps the original's mode, owner and group, not those of a freshly written
  // file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 65534u);

  auto backups = backupsOf(target);
  ASSERT_EQ(backups.size(), 1u);
  ASSERT_EQ(::stat(backups[0].c_str(), &st), 0);
  // The backup is 0600 even though the original was 0640.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Only the length of the backup's name is checked: the target's path plus 21 characters. For
  // example, a 20-character target gives a 41-character name.
  EXPECT_EQ(backups[0].string().size(), target.size() + 5 + 16) << backups[0];
  EXPECT_EQ(readText(backups[0]), old);
  EXPECT_NE(term.output().find("Saving Samba settings usually needs administrator permission."),
            std::string::npos);
  EXPECT_NE(term.output().find("Config written to " + target), std::string::npos);
  EXPECT_NE(term.output().find("Backup saved to " + backups[0].string()), std::string::npos);
  // Nothing the save wrote under the account's uid is left in /tmp.
  EXPECT_TRUE(tempFilesOf(::getpwnam(user().c_str())->pw_uid).empty());
}

TEST_F(PrivilegeRetry, DecliningTheSaveLeavesEverythingAndSaysWhy) {
  const std::string target = dir_.path().string() + "/fstab";
  std::ofstream(target) << "# old\n";
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  Terminal& term = start({"write-fstab", target, "# new\n"});
  ASSERT_TRUE(press(term, "Retry updating /etc/fstab with sudo", "n"));
  std::optional<ExitStatus> status = term.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 1);
  EXPECT_EQ(term.stderrText(), "error: write config " + target + ": administrator permission is needed\n");
  EXPECT_EQ(readText(target), "# old\n");
  // The directory still holds only the fstab, so declining leaves no backup or temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  // Declining before sudo runs means the password prompt never appears.
  EXPECT_EQ(timesWritten(term, "[sudo] password"), 0);
}

TEST_F(PrivilegeRetry, UseraddThroughSudoCreatesTheAccount) {
  // The "n" suffix keeps this name apart from the fixture's account and from the other user test's
  // "d" name.
  ScopedAccount newUser(user() + "n");
  ASSERT_FALSE(newUser.exists());

  Terminal& term = start({"create-user", newUser.name()});
  ASSERT_TRUE(press(term, "Retry user creation with sudo", "y"));
  std::optional<ExitStatus> status = term.waitExit();
  ASSERT_TRUE(status.has_value()) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();

  const passwd* account = ::getpwnam(newUser.name().c_str());
  ASSERT_NE(account, nullptr);
  EXPECT_STREQ(account->pw_shell, "/usr/sbin/nologin");
  EXPECT_FALSE(fs::exists(account->pw_dir)) << "a service account gets no home directory";
  EXPECT_NE(term.output().find("Creating a Linux user usually needs administrator permission."),
            std::string::npos);
}

TEST_F(PrivilegeRetry, DecliningUseraddGivesThePlainError) {
  ScopedAccount newUser(user() + "d");
  Terminal& term = start({"create-user", newUser.name()});
  ASSERT_TRUE(press(term, "Retry user creation with sudo", "n"));
  std::optional<ExitStatus> status = term.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 1);
  // useradd's own complaint comes first on the same standard error.
  EXPECT_TRUE(term.stderrText().ends_with("\nerror: create user " + newUser.name() + ": exit status 1\n"))
      << term.stderrText();
  // Declining the retry leaves the account uncreated.
  EXPECT_FALSE(newUser.exists());
}

TEST_F(PrivilegeRetry, FolderThroughSudoIsMadeAndOpenedUp) {
  // Neither shares nor docs exists yet, so the driver must create two levels under the root-owned
  // directory.
  const std::string path = dir_.path().string() + "/shares/docs";
  Terminal& term = start({"create-folder", path});
  ASSERT_TRUE(press(term, "Retry folder creation with sudo", "y"));
  std::optional<ExitStatus> status = term.waitExit();
  ASSERT_TRUE(status.has_value()) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The folder made through sudo ends up 0755 and owned by root.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace tarnwick::e2e
