// The sudo retry on a real system: an ordinary account whose sudo rule asks
// for its password, a root-owned file it cannot write, and the real sudo
// reading the password from the pseudo-terminal.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

int runQuiet(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool accountExists(const std::string& name) {
  return ::getpwnam(name.c_str()) != nullptr;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "<missing>";
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// The files named like tarnwick's private temporary files that belong to uid.
std::vector<std::string> tempFilesOf(uid_t uid) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    std::string name = entry.path().filename().string();
    struct stat st {};
    if (name.starts_with("tarnwick-") && name.ends_with(".conf") && ::lstat(entry.path().c_str(), &st) == 0 &&
        st.st_uid == uid) {
      found.push_back(name);
    }
  }
  return found;
}

class PrivilegeRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE(::geteuid() == 0, "needs root to create an account and a sudo rule");
    E2E_REQUIRE(access("/usr/bin/sudo", X_OK) == 0, "needs sudo");
    E2E_REQUIRE(runQuiet("command -v useradd && command -v chpasswd") == 0, "needs useradd and chpasswd");

    std::random_device random;
    user_ = "twpriv" + std::to_string(random() % 100000);
    password_ = "Pw-" + std::to_string(random()) + "-x";
    sudoers_ = "/etc/sudoers.d/tarnwick-e2e-" + user_;
    ASSERT_EQ(runQuiet("useradd -m -s /bin/sh " + user_), 0);
    created_.push_back(user_);
    ASSERT_EQ(runQuiet("echo '" + user_ + ":" + password_ + "' | chpasswd"), 0);
    // The rule asks for the password every time, so each sudo run meets the real prompt.
    std::ofstream(sudoers_) << user_ << " ALL=(ALL) ALL\n"
                            << "Defaults:" << user_ << " timestamp_timeout=0, lecture=never\n";
    ASSERT_EQ(::chmod(sudoers_.c_str(), 0440), 0);
    ASSERT_EQ(runQuiet("visudo -cf " + sudoers_), 0);

    // A root-owned folder the account can read but not write.
    std::string pattern = "/tmp/tarnwick-e2e-etc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }

  void TearDown() override {
    if (!sudoers_.empty()) {
      ::unlink(sudoers_.c_str());
    }
    for (const std::string& name : created_) {
      if (accountExists(name)) {
        runQuiet("userdel -r " + name);
      }
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  Options driver(std::vector<std::string> args) {
    Options options;
    options.program = TARNWICK_PRIVILEGE_DRIVER;
    options.args = std::move(args);
    options.user = user_;
    options.workdir = "/tmp";
    return options;
  }

  // Answers every sudo password prompt until the program ends.
  std::optional<ExitStatus> answerSudoUntilExit(Terminal& term) {
    std::size_t answered = 0;
    for (;;) {
      bool prompted =
          term.waitUntil([&] { return count(term.output(), "[sudo] password for " + user_) > answered; },
                         "sudo prompt", milliseconds{4000});
      if (!prompted) {
        return term.waitExit();
      }
      term.sendKeys(password_ + "\r");
      ++answered;
    }
  }

  std::string user_, password_, sudoers_, dir_;
  std::vector<std::string> created_;
};

TEST_F(PrivilegeRetry, SaveThroughSudoKeepsBackupAndPutsTheFileInPlace) {
  const std::string target = dir_ + "/smb.conf";
  const std::string old = "[global]\n   workgroup = OLD\n";
  std::ofstream(target) << old;
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  // In the form the document writes settings, so the saved text is this text.
  const std::string text = "[global]\n    workgroup = NEW\n";

  Terminal term(driver({"write-config", target, text}));
  ASSERT_TRUE(term.waitForText("Retry saving with sudo")) << term.dump();
  term.sendKeys("y");
  std::optional<ExitStatus> status = answerSudoUntilExit(term);
  ASSERT_TRUE(status.has_value()) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();

  EXPECT_EQ(slurp(target), text);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);

  std::vector<std::string> backups;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with("smb.conf.bak.")) {
      backups.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].size(), target.size() + 5 + 16) << backups[0];
  EXPECT_EQ(slurp(backups[0]), old);
  EXPECT_NE(term.output().find("Saving Samba settings usually needs administrator permission."),
            std::string::npos);
  EXPECT_NE(term.output().find("Config written to " + target), std::string::npos);
  EXPECT_NE(term.output().find("Backup saved to " + backups[0]), std::string::npos);
  EXPECT_TRUE(tempFilesOf(::getpwnam(user_.c_str())->pw_uid).empty());
}

TEST_F(PrivilegeRetry, DecliningTheSaveLeavesEverythingAndSaysWhy) {
  const std::string target = dir_ + "/fstab";
  std::ofstream(target) << "# old\n";
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  Terminal term(driver({"write-fstab", target, "# new\n"}));
  ASSERT_TRUE(term.waitForText("Retry updating /etc/fstab with sudo")) << term.dump();
  term.sendKeys("n");
  std::optional<ExitStatus> status = term.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 1);
  EXPECT_EQ(term.stderrText(), "error: write config " + target + ": administrator permission is needed\n");
  EXPECT_EQ(slurp(target), "# old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(count(term.output(), "[sudo] password"), 0u);
}

TEST_F(PrivilegeRetry, UseraddThroughSudoCreatesTheAccount) {
  const std::string newUser = user_ + "n";
  created_.push_back(newUser);
  ASSERT_FALSE(accountExists(newUser));

  Terminal term(driver({"create-user", newUser}));
  ASSERT_TRUE(term.waitForText("Retry user creation with sudo")) << term.dump();
  term.sendKeys("y");
  std::optional<ExitStatus> status = answerSudoUntilExit(term);
  ASSERT_TRUE(status.has_value()) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();

  const passwd* account = ::getpwnam(newUser.c_str());
  ASSERT_NE(account, nullptr);
  EXPECT_STREQ(account->pw_shell, "/usr/sbin/nologin");
  EXPECT_FALSE(fs::exists(account->pw_dir)) << "a service account gets no home directory";
  EXPECT_NE(term.output().find("Creating a Linux user usually needs administrator permission."),
            std::string::npos);
}

TEST_F(PrivilegeRetry, DecliningUseraddGivesThePlainError) {
  const std::string newUser = user_ + "d";
  created_.push_back(newUser);
  Terminal term(driver({"create-user", newUser}));
  ASSERT_TRUE(term.waitForText("Retry user creation with sudo")) << term.dump();
  term.sendKeys("n");
  std::optional<ExitStatus> status = term.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 1);
  // useradd's own complaint comes first on the same standard error.
  EXPECT_TRUE(term.stderrText().ends_with("\nerror: create user " + newUser + ": exit status 1\n"))
      << term.stderrText();
  EXPECT_FALSE(accountExists(newUser));
}

TEST_F(PrivilegeRetry, FolderThroughSudoIsMadeAndOpenedUp) {
  const std::string path = dir_ + "/shares/docs";
  Terminal term(driver({"create-folder", path}));
  ASSERT_TRUE(term.waitForText("Retry folder creation with sudo")) << term.dump();
  term.sendKeys("y");
  std::optional<ExitStatus> status = answerSudoUntilExit(term);
  ASSERT_TRUE(status.has_value()) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace tarnwick::e2e
