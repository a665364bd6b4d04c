/*
 * Tests the CIFS client-mount workflow. defaultLocalMountOwnerGroup is checked with injected
 * look-ups, collectCIFSMountConfig and askSMBVersion with scripted keys, and setupClientMount's
 * menu of add, edit, delete, unmount and password change against a real fstab file in a temporary
 * folder. The ClientWorkflow fixture hooks the recording runner: it takes a copy of fstab at each
 * command and keeps the text fed to root's shell as installed credentials. That lets the tests
 * check the order fstab, credentials, reload, mount, and check that the password never reaches a
 * command line, printed text or fstab. Screens collects the drawn screens for label checks.
 */
#include "workflows/client.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/fakes.hpp"
#include "workflows/mount_actions.hpp"

namespace tarnwick {
namespace {

using test::Screens;
using test::TempDir;
using test::TestApp;
using test::writeFixture;

// The password is distinctive, so any leak shows up in a plain substring search.
constexpr std::string_view kPassword = "s3cr3t-Pa55";
constexpr std::string_view kEnter = "\r";
constexpr std::string_view kCtrlC = "\x03";

// Keys that answer text prompts one after another; "" keeps the default.
std::string answers(std::initializer_list<std::string_view> fields) {
  // For example, answers({"nas", ""}) gives "nas\r\r"; the empty field keeps that prompt's
  // default.
  std::string keys;
  for (auto field : fields) {
    keys += field;
    keys += kEnter;
  }
  return keys;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- the proposed owner and group ---

TEST(DefaultLocalMountOwnerGroup, EachSourceOfOwnerAndGroup) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool currentUserKnown;
    OwnerGroup want;
  };
  // Accounts map a name to a record holding that account's group id; groups map a gid to a name.
  // Root's group name is padded with blanks, so the "root" expected below shows that names are
  // trimmed.
  const std::map<std::string, AccountRecord> accounts{{"alice", {"alice", "1000"}}, {"root", {"root", "0"}}};
  const std::map<std::string, std::string> groups{{"1000", "alice"}, {"100", "users"}, {"0", " root "}};
  // SUDO_GID 100 gives "users". 4242 names no group, so the trimmed number is kept. A blank
  // SUDO_GID falls back to the account's group 1000, "alice". An unknown SUDO_USER keeps the name
  // with no group. No SUDO_USER uses the current account, root. An unknown current account gives
  // two empty values.
  for (const Case& c : std::vector<Case>{
           {"SUDO_GID names a group",
            {{"SUDO_USER", " alice "}, {"SUDO_GID", "100"}},
            true,
            {"alice", "users"}},
           {"SUDO_GID names no group",
            {{"SUDO_USER", "alice"}, {"SUDO_GID", " 4242 "}},
            true,
            {"alice", "4242"}},
           {"no SUDO_GID: the account's group",
            {{"SUDO_USER", "alice"}, {"SUDO_GID", "  "}},
            true,
            {"alice", "alice"}},
           {"unknown SUDO_USER", {{"SUDO_USER", "ghost"}}, true, {"ghost", ""}},
           {"no SUDO_USER: the current account", {{"SUDO_GID", "100"}}, true, {"root", "root"}},
           {"current account unknown", {}, false, {"", ""}},
       }) {
    // Unset names give "", so an unset variable and an empty one look the same.
    auto getenv = [&](const std::string& name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    auto currentUser = [&]() -> Result<AccountRecord> {
      if (!c.currentUserKnown) {
        return fail("unknown user 1234");
      }
      return accounts.at("root");
    };
    auto lookupUser = [&](const std::string& name) -> Result<AccountRecord> {
      auto it = accounts.find(name);
      return it == accounts.end() ? Result<AccountRecord>(fail("unknown user " + name)) : it->second;
    };
    auto lookupGroupID = [&](const std::string& gid) -> Result<std::string> {
      auto it = groups.find(gid);
      return it == groups.end() ? Result<std::string>(fail("unknown group " + gid)) : it->second;
    };
    EXPECT_EQ(defaultLocalMountOwnerGroup(getenv, currentUser, lookupUser, lookupGroupID), c.want) << c.name;
  }
}

TEST(DefaultLocalMountOwnerGroup, SystemLookUpsFindRoot) {
  // These use the real system databases, where root exists with group 0; "x1" is not a known group
  // id.
  auto root = systemLookupUser("root");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->groupID, "0");
  EXPECT_EQ(systemLookupGroupID("0").value_or(""), "root");
  EXPECT_FALSE(systemLookupGroupID("x1"));
  EXPECT_FALSE(systemLookupUser("no-such-account-here"));
}

// --- the form ---

TEST(CollectCIFSMountConfig, NewMountAsksEveryQuestionInOrderWithItsDefault) {
  // Ten text answers: the server " nas " and share " Media Files " are trimmed, and the five empty
  // answers keep the defaults for folder, owner, group and both permission modes. The six Enters
  // keep the defaults of the yes/no and menu questions.
  TestApp t(answers({" nas ", "bob", std::string(kPassword), "", " Media Files ", "", "", "", "", ""}) +
            "\r\r\r\r\r\r");
  // The marker path does not exist, so the system is treated as having no systemd.
  t.app.systemdMarker = "/nonexistent/systemd-marker";
  Screens screens(t.app);
  CIFSMountConfig defaults;
  defaults.uid = "alice";
  defaults.gid = "users";
  auto config = collectCIFSMountConfig(t.app, defaults);
  ASSERT_TRUE(config) << config.error().message();

  CIFSMountConfig want;
  want.server = "nas";
  want.share = "Media Files";
  // The default folder is /mnt/ followed by the share name.
  want.mountPoint = "/mnt/Media Files";
  want.username = "bob";
  want.password = std::string(kPassword);
  want.uid = "alice";
  want.gid = "users";
  want.fileMode = "0664";
  want.dirMode = "0775";
  want.autoMount = true;
  want.readOnly = false;
  // Without systemd there is no mount on first use; the boot never waits, and SMB 3.1.1 is spoken.
  want.noFail = true;
  want.netdev = true;
  want.mountTimeout = "30";
  want.vers = "3.1.1";
  EXPECT_EQ(*config, want);

  const std::string drawn = screens.text();
  // Each search starts at the previous match, so the labels must appear in this order, each "Enter
  // keeps" line after its question.
  std::size_t at = 0;
  for (const char* label : {"Server name or IP",
                            "Remote username",
                            "Remote password",
                            "Domain or workgroup",
                            "Share name",
                            "Local mount folder",
                            "Enter keeps: /mnt/Media Files",
                            "Local owner username or uid",
                            "Enter keeps: alice",
                            "Local group name or gid",
                            "Enter keeps: users",
                            "File permissions",
                            "Enter keeps: 0664",
                            "Folder permissions",
                            "Enter keeps: 0775",
                            "Mount automatically at startup",
                            "Make this mount read-only",
                            "Mount when first used",
                            "Don't hold up the boot if the server is away",
                            "SMB Version",
                            "Encrypt the traffic"}) {
    std::size_t found = drawn.find(label, at);
    ASSERT_NE(found, std::string::npos) << label;
    at = found;
  }
  // The password was typed but never drawn.
  EXPECT_FALSE(contains(drawn, kPassword));
}

TEST(CollectCIFSMountConfig, ExistingMountKeepsEveryValueOnEnter) {
  CIFSMountConfig existing;
  existing.server = "nas";
  existing.share = "media";
  existing.mountPoint = "/mnt/media";
  existing.username = "bob";
  existing.password = " kept as is ";
  existing.domain = "HOME";
  existing.uid = "1000";
  existing.gid = "100";
  existing.fileMode = "0600";
  existing.dirMode = "0700";
  existing.autoMount = false;  // noauto: the question defaults to No
  existing.readOnly = true;    // ro: the question defaults to Yes
  existing.credentialsFile = "/etc/tarnwick/credentials/nas-media";
  // Ten Enters keep every text value and six keep the yes/no defaults taken from existing: No for
  // autoMount, Yes for readOnly. The whole config, password and credentials path included, comes
  // back unchanged.
  TestApp t(answers({"", "", "", "", "", "", "", "", "", ""}) + "\r\r\r\r\r\r");
  auto config = collectCIFSMountConfig(t.app, existing);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(*config, existing);
}

TEST(CollectCIFSMountConfig, AnswersAreTrimmedAndTheFolderCleaned) {
  CIFSMountConfig existing;
  existing.server = "nas";
  existing.autoMount = true;
  // The folder is trimmed and cleaned: the double slash, "." and the final slash go, giving
  // /mnt/data/x. Of the keys "nnnn\rn", the first two answers turn off autoMount and readOnly, and
  // "\r" keeps the version.
  TestApp t(answers({"", "", "", "", "data", " /mnt//data/./x/ ", "", "", "", ""}) + "nnnn\rn");
  auto config = collectCIFSMountConfig(t.app, existing);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->mountPoint, "/mnt/data/x");
  EXPECT_FALSE(config->autoMount);
  EXPECT_FALSE(config->readOnly);
}

TEST(CollectCIFSMountConfig, KerberosAndManyUsersAreOfferedOnlyWithTheirTools) {
  // Without the tools: neither question, and the packages that bring them are named.
  {
    // Without cifs.upcall, kinit and cifscreds, the output names the packages that bring them.
    TestApp t(answers({"nas", "bob", "pw", "", "media", "/mnt/m", "", "", "", ""}) + "\r\r\r\r\r\r");
    Screens screens(t.app);
    ASSERT_TRUE(collectCIFSMountConfig(t.app, CIFSMountConfig{}));
    EXPECT_FALSE(contains(screens.text(), "Sign in with Kerberos"));
    EXPECT_TRUE(contains(t.output(), "kinit (package krb5-user) and cifs.upcall (package cifs-utils)"));
    EXPECT_TRUE(contains(t.output(), "cifscreds (package cifs-utils)"));
  }
  // With them: Kerberos asks whose tickets to use instead of a password.
  TestApp t(
      "nas\r"
      "y" +
          answers({"alice", "", "media", "/mnt/m", "", "", "", ""}) + "\r\r\r\r\r\r" + "y",
      {"cifs.upcall", "kinit", "cifscreds"});
  // After the server, 'y' chooses Kerberos and "alice" names whose tickets to use, so no username
  // or password is asked. The last 'y' turns on multiuser, and the output shows how each user adds
  // credentials with cifscreds.
  auto config = collectCIFSMountConfig(t.app, CIFSMountConfig{});
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->sec, "krb5");
  EXPECT_EQ(config->cruid, "alice");
  EXPECT_TRUE(config->username.empty());
  EXPECT_TRUE(config->password.empty());
  EXPECT_TRUE(config->credentialsFile.empty());
  EXPECT_TRUE(config->multiuser);
  EXPECT_TRUE(contains(t.output(), "cifscreds add nas"));
}

TEST(AskSMBVersion, OnePointZeroOnlyAfterAWarningThatNamesTheRisk) {
  // 1.0, then No to the warning, then the menu again: Enter keeps the current 3.0.
  TestApp t(
      "4"
      "\r"
      "\r");
  Screens screens(t.app);
  auto vers = askSMBVersion(t.app, "3.0");
  ASSERT_TRUE(vers) << vers.error().message();
  EXPECT_EQ(*vers, "3.0");
  EXPECT_TRUE(contains(screens.text(), "Use SMB 1.0 anyway"));
  EXPECT_TRUE(contains(t.output(), "WannaCry"));
  TestApp yes(
      "4"
      "y");
  // "4" then 'y' accepts the warning, so 1.0 replaces the current 3.1.1.
  EXPECT_EQ(askSMBVersion(yes.app, "3.1.1").value_or(""), "1.0");
}

TEST(CollectCIFSMountConfig, CancelEndsTheForm) {
  // Ctrl-C comes at the password prompt. is() finds kCancelled in the returned error.
  TestApp t(answers({"nas", "bob"}) + std::string(kCtrlC));
  auto config = collectCIFSMountConfig(t.app, CIFSMountConfig{});
  ASSERT_FALSE(config);
  EXPECT_TRUE(is(config.error(), kCancelled));
}

// --- the workflow against a real fstab file and a recording runner ---

constexpr std::string_view kMediaLine =
    "//nas/media /mnt/media cifs credentials=/etc/tarnwick/credentials/nas-media,iocharset=utf8,rw 0 0";

// A non-root user with sudo, mount.cifs and systemctl on a systemd system;
// the fstab file is a real file in a temporary folder.
class ClientWorkflow : public ::testing::Test {
 protected:
  void start(std::string keys, std::string_view fstab) {
    // sudo, mount.cifs and systemctl exist. The marker is the temporary folder, which exists, so
    // the system counts as a systemd one.
    t = std::make_unique<TestApp>(std::move(keys), std::set<std::string>{"sudo", "mount.cifs", "systemctl"});
    t->app.fstabPath = dir / "fstab";
    t->app.systemdMarker = dir.path();
    // The mount folder is created in advance, so the folder check passes without a question about
    // creating it.
    std::filesystem::create_directory(mountFolder());
    writeFixture(t->app.fstabPath, fstab);
    runner = t->runner;
    runner->onRun = [this](const std::vector<std::string>& argv) {
      // The copy is taken as each command is recorded, so fstabAtCommand[i] shows the file as the
      // i-th command saw it.
      fstabAtCommand.push_back(slurp(t->app.fstabPath));
      // The file's text comes on the standard input of root's shell.
      if (argv.size() == 8 && argv[0] == "sudo" && argv[1] == "sh" && !runner->inputs.empty()) {
        // For the eight-word "sudo sh" form, argv[6] is taken as the credentials path and paired
        // with the last standard input the runner received.
        installed[argv[6]] = runner->inputs.back().input;
      }
    };
  }

  // The folder lies inside the temporary folder, so no test needs /mnt.
  [[nodiscard]] std::string mountFolder() const { return dir / "media"; }
  [[nodiscard]] std::string fstab() const { return slurp(t->app.fstabPath); }
  [[nodiscard]] const std::vector<std::string>& lines() const { return runner->lines; }

  // The password reached no command line, no printed text and no fstab file.
  void expectNoPasswordLeak() {
    for (const std::string& line : runner->lines) {
      EXPECT_FALSE(contains(line, kPassword)) << line;
    }
    EXPECT_FALSE(contains(t->output(), kPassword));
    EXPECT_FALSE(contains(fstab(), kPassword));
  }

  TempDir dir;
  // Each start() replaces the TestApp.
  std::unique_ptr<TestApp> t;
  std::shared_ptr<test::FakeRunner> runner;
  std::vector<std::string> fstabAtCommand;       // the fstab text when each command ran
  std::map<std::string, std::string> installed;  // credentials file -> text installed
};

TEST_F(ClientWorkflow, MenuListsTheMountsAndEditOrDeleteWithNoneGoesBack) {
  // 'e' and 'd' with no entries each print the "no client mounts" message, so it appears twice;
  // 'b' leaves. No command runs.
  start("edb", "# only a comment\n");
  Screens screens(t->app);
  ASSERT_TRUE(setupClientMount(t->app));
  const std::string drawn = screens.text();
  EXPECT_TRUE(contains(drawn, "Client Mount Setup"));
  EXPECT_TRUE(contains(drawn, "Editing " + t->app.fstabPath));
  EXPECT_TRUE(contains(drawn, "Remote shares are persisted in /etc/fstab so they can mount"));
  EXPECT_TRUE(contains(drawn, "  none yet"));
  std::string out = t->output();
  std::size_t first = out.find("There are no client mounts to select.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("There are no client mounts to select.", first + 1), std::string::npos);
  EXPECT_TRUE(lines().empty());
}

TEST_F(ClientWorkflow, MenuShowsEachEntryAndCancelLeavesQuietly) {
  // Ctrl-C at the menu still returns success. "\040" is shown as a blank, the "CIFS" type is shown
  // as written, and the proc line is not listed.
  start(std::string(kCtrlC),
        "proc /proc proc defaults 0 0\n//nas/Media\\040Files /mnt/media\\040files CIFS ro\n");
  Screens screens(t->app);
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_TRUE(contains(screens.text(), "  //nas/Media Files (CIFS) -> /mnt/media files"));
  EXPECT_FALSE(contains(screens.text(), "none yet"));
}

TEST_F(ClientWorkflow, AddWritesFstabThenCredentialsThenReloadsThenMounts) {
  // The file has no final newline, so the workflow must add one before appending the new line.
  const std::string before = "# static file system information\nproc /proc proc defaults 0 0";  // no final LF
  start("a" +
            answers({"nas", "bob", std::string(kPassword), "", "Media Files", mountFolder(), "1000", "users",
                     "", ""}) +
            "\r\r" /* auto yes, read-only no */ + "\r\r" /* first use, boot */ + "\r\r" /* 3.1.1, no seal */ +
            "\r" /* add the line */ + "\r" /* mount now */ + "b",
        before);
  ASSERT_TRUE(setupClientMount(t->app));

  const std::string credentials = "/etc/tarnwick/credentials/nas-media-files";
  // The source keeps its space as "\040". The credentials path is built from server and share,
  // lower-cased and joined with dashes: "nas-media-files".
  const std::string line =
      "//nas/Media\\040Files " + mountFolder() + " cifs credentials=" + credentials +
      ",iocharset=utf8,uid=1000,gid=users,file_mode=0664,dir_mode=0775,vers=3.1.1,rw,nofail,"
      "_netdev,x-systemd.automount,x-systemd.idle-timeout=60,x-systemd.mount-timeout=30 0 0";
  EXPECT_EQ(fstab(), before + "\n" + line + "\n");
  ASSERT_EQ(lines().size(), 3u);
  // The first command installs the credentials file, and fstabAtCommand[0] shows fstab already
  // held the new line when it ran.
  EXPECT_TRUE(lines()[0].starts_with("sudo sh -c # tarnwick: save a credentials file\n")) << lines()[0];
  EXPECT_EQ(lines()[1], "systemctl daemon-reload");
  EXPECT_EQ(lines()[2], "mount " + mountFolder());
  // The credentials file went in after the line was saved, and the reload after both.
  EXPECT_EQ(fstabAtCommand[0], before + "\n" + line + "\n");
  EXPECT_EQ(fstabAtCommand[1], before + "\n" + line + "\n");
  // The password exists only in the installed credentials text.
  EXPECT_EQ(installed[credentials], "username=bob\npassword=" + std::string(kPassword) + "\n");

  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "\nSuggested /etc/fstab line:\n" + line + "\n\n"));
  EXPECT_TRUE(contains(out, "\nThe mount entry was added to /etc/fstab.\n"));
  EXPECT_TRUE(contains(out, "The network share was mounted.\n"));
  expectNoPasswordLeak();
}

TEST_F(ClientWorkflow, AddAnsweredNoWritesNothingAndOffersNoMount) {
  const std::string before = "proc /proc proc defaults 0 0\n";
  // After the ten answers, "n" declines adding the line: fstab, commands and credentials are
  // untouched, and no temporary file is left behind.
  start("a" + answers({"nas", "bob", std::string(kPassword), "", "media", mountFolder(), "", "", "", ""}) +
            "\r\r\r\r\r\r" + "n" + "b",
        before);
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_EQ(fstab(), before);
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(installed.empty());
  EXPECT_FALSE(contains(t->output(), "was added"));
  EXPECT_TRUE(test::tarnwickTempFiles(dir.path()).empty());
  expectNoPasswordLeak();
}

// An edit whose fstab save fails (here the user, who may not write the
// file, declines sudo) keeps the credentials file that works: no root step
// touched it.
TEST_F(ClientWorkflow, AnEditWhoseFstabSaveFailsLeavesTheCredentialsFileAlone) {
  // Root is needed to create a file that the unprivileged account can read but not write.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a file this account may not write";
  }
  start("\rn", std::string(kMediaLine) + "\n");
  // Both the folder and the file stay root-owned and are not writable by others.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(t->app.fstabPath.c_str(), 0644), 0);
  CIFSMountConfig config;
  config.server = "nas";
  config.share = "media";
  config.mountPoint = "/mnt/media";
  config.username = "bob";
  config.password = "new-pw";
  config.credentialsFile = "/etc/tarnwick/credentials/nas-media";
  config.vers = "3.0";
  Result<bool> written;
  {
    test::Unprivileged asUser;
    // The old line at index 0 tells which fstab line to replace.
    written = confirmAndWriteClientMount(t->app, config, "//nas/media /mnt/media cifs vers=3.0 0 0", 0,
                                         std::string(kMediaLine), "Save");
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "write config " + t->app.fstabPath + ": administrator permission is needed");
  // The fstab save failed before any credentials step, so the old credentials file stands.
  EXPECT_TRUE(installed.empty());
  for (const std::string& command : lines()) {
    EXPECT_FALSE(contains(command, "credentials")) << command;
  }
  EXPECT_EQ(fstab(), std::string(kMediaLine) + "\n");
}

// The old-style line uses smbfs, holds the password inline, ends in CRLF and has pass number 2.
constexpr std::string_view kOldStyle =
    "# mounts\n"
    "//nas/media /mnt/media smbfs username=bob,password=old-pw,iocharset=utf8,vers=3.0,noauto 0 2\r\n"
    "tmpfs /tmp tmpfs defaults 0 0\n";

TEST_F(ClientWorkflow, EditMovesThePasswordIntoACredentialsFileAndKeepsOtherLines) {
  // "e1" edits the first entry. Enter keeps every value except the folder, the six yes/no answers
  // keep their defaults, "\r" saves, "n" skips mounting now and "b" leaves.
  start(
      "e1" + answers({"", "", "", "", "", mountFolder(), "", "", "", ""}) + "\r\r\r\r\r\r" + "\r" + "n" + "b",
      kOldStyle);
  Screens screens(t->app);
  ASSERT_TRUE(setupClientMount(t->app));

  // The type becomes cifs, the username and password move into a credentials file named after
  // server and share, noauto is kept and the last two fields become 0 0. The line now ends in a
  // plain newline, and the lines around it are unchanged.
  const std::string line = "//nas/media " + mountFolder() +
                           " cifs credentials=/etc/tarnwick/credentials/nas-media,iocharset=utf8,"
                           "file_mode=0664,dir_mode=0775,vers=3.0,rw,noauto 0 0";
  EXPECT_EQ(fstab(), "# mounts\n" + line + "\ntmpfs /tmp tmpfs defaults 0 0\n");
  EXPECT_EQ(installed["/etc/tarnwick/credentials/nas-media"], "username=bob\npassword=old-pw\n");
  EXPECT_TRUE(contains(screens.text(), "Choose A Client Mount"));
  EXPECT_TRUE(contains(screens.text(), "Select the saved mount entry you want to change."));
  EXPECT_TRUE(contains(t->output(), "\nThe mount entry was updated in /etc/fstab.\n"));
  EXPECT_FALSE(contains(t->output(), "old-pw"));
  EXPECT_FALSE(contains(screens.text(), "old-pw"));
  for (const std::string& command : lines()) {
    EXPECT_FALSE(contains(command, "old-pw")) << command;
  }
}

TEST_F(ClientWorkflow, EditReadsTheOwnCredentialsFileThroughSudoAndKeepsItsPath) {
  // "e2" picks the second entry, because the first names a credentials file outside the app's own
  // folder. outputText stands in for the existing file read through sudo: username, old password
  // and domain.
  start("e2" + answers({"", "", std::string(kPassword), "", "", mountFolder(), "", "", "", ""}) +
            "\r\r\r\r\r\r" + "\r" + "n" + "b",
        "//other/x /mnt/x cifs credentials=/root/other,rw 0 0\n" + std::string(kMediaLine) + "\n");
  runner->outputText = "username=bob\npassword=old-pw\ndomain=HOME\n";
  ASSERT_TRUE(setupClientMount(t->app));
  ASSERT_GE(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].starts_with("sudo sh -c "));
  // The first command reads the existing file through sudo, with its path as the last argument.
  EXPECT_TRUE(lines()[0].ends_with(" /etc/tarnwick/credentials/nas-media"));
  EXPECT_EQ(installed["/etc/tarnwick/credentials/nas-media"],
            "username=bob\npassword=" + std::string(kPassword) + "\ndomain=HOME\n");
  EXPECT_TRUE(
      contains(fstab(), "credentials=/etc/tarnwick/credentials/nas-media,iocharset=utf8,domain=HOME,"));
  expectNoPasswordLeak();
}

TEST_F(ClientWorkflow, EditRefusesALineChangedSinceItWasListed) {
  // editClientMount takes the selection key "1" directly. The entries were listed before the file
  // changed, so the save is refused with kFstabChanged and neither fstab nor credentials are
  // written.
  start("1" + answers({"", "", "", "", "", mountFolder(), "", "", "", ""}) + "\r\r\r\r\r\r" + "\r",
        std::string(kMediaLine) + "\n");
  auto entries = loadCIFSMountEntries(t->app);
  ASSERT_TRUE(entries);
  // Another program adds a line above the entry between the listing and the save.
  const std::string changed = "tmpfs /tmp tmpfs defaults 0 0\n" + std::string(kMediaLine) + "\n";
  writeFixture(t->app.fstabPath, changed);
  runner->outputText = "username=bob\npassword=pw\n";

  auto edited = editClientMount(t->app, *entries);
  ASSERT_FALSE(edited);
  EXPECT_TRUE(is(edited.error(), kFstabChanged));
  EXPECT_EQ(fstab(), changed);
  EXPECT_TRUE(installed.empty());
}

TEST_F(ClientWorkflow, EditOfASourceThatIsNotServerShareFails) {
  // "//srv" has no share part, so no server and share can be read from it.
  start("1", "//srv /mnt/x cifs rw 0 0\n");
  auto entries = loadCIFSMountEntries(t->app);
  ASSERT_TRUE(entries);
  auto edited = editClientMount(t->app, *entries);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().message(), "could not read mount details from //srv (cifs)");
}

TEST_F(ClientWorkflow, MountedLinesAreShownAndUnmountedOnRequest) {
  const std::string before = std::string(kMediaLine) + "\n//nas/other /mnt/other cifs rw 0 0\n";
  // Unmount the mounted line; the other one is only waiting for its first use.
  start(
      "u1"
      "u2"
      "b",
      before);
  // /mnt/media has a cifs mount on top of its autofs entry, so it counts as mounted. /mnt/other
  // has only autofs, so it counts as mounted when first used. "u1" runs umount for /mnt/media,
  // while "u2" only reports that /mnt/other is not mounted.
  writeFixture(dir / "mountinfo",
               "41 22 0:38 / /mnt/media rw - autofs systemd-1 rw,direct\n"
               "88 41 0:61 / /mnt/media rw - cifs //nas/media rw,vers=3.1.1\n"
               "42 22 0:39 / /mnt/other rw - autofs systemd-1 rw,direct\n");
  t->app.mountInfoPath = dir / "mountinfo";
  Screens screens(t->app);
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_TRUE(contains(screens.text(), "//nas/media (cifs) -> /mnt/media (mounted)"));
  EXPECT_TRUE(contains(screens.text(), "//nas/other (cifs) -> /mnt/other (mounted when first used)"));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "umount /mnt/media");
  EXPECT_TRUE(contains(t->output(), "The network share was unmounted.\n"));
  EXPECT_TRUE(contains(t->output(), "/mnt/other is not mounted now."));
  EXPECT_EQ(fstab(), before);
}

TEST_F(ClientWorkflow, DeletingAMountedLineOffersToUnmountIt) {
  // 'y' confirms the delete and Enter accepts the unmount offer. The mountinfo type smb3 also
  // counts as mounted.
  start("d1y\rb", std::string(kMediaLine) + "\n");
  writeFixture(dir / "mountinfo", "88 41 0:61 / /mnt/media rw - smb3 //nas/media rw\n");
  t->app.mountInfoPath = dir / "mountinfo";
  Screens screens(t->app);
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_EQ(fstab(), "\n");
  EXPECT_TRUE(contains(screens.text(), "//nas/media (cifs) is still mounted on /mnt/media: unmount it now"));
  EXPECT_NE(std::find(lines().begin(), lines().end(), "umount /mnt/media"), lines().end());
}

TEST_F(ClientWorkflow, ChangePasswordRewritesOnlyTheCredentialsFile) {
  const std::string before = std::string(kMediaLine) + "\n";
  // "p1" changes the first entry's password. Only the credentials file is rewritten, keeping its
  // username and domain, and fstab is unchanged.
  start("p1" + std::string(kPassword) + "\rb", before);
  runner->outputText = "username=bob\npassword=old-pw\ndomain=HOME\n";
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_EQ(fstab(), before);
  EXPECT_EQ(installed["/etc/tarnwick/credentials/nas-media"],
            "username=bob\npassword=" + std::string(kPassword) + "\ndomain=HOME\n");
  EXPECT_TRUE(contains(t->output(), "The password was changed in /etc/tarnwick/credentials/nas-media.\n"));
  expectNoPasswordLeak();
}

TEST_F(ClientWorkflow, AServerTypedAsAPathIsSplitAndARefusedFolderKeepsTheAnswers) {
  // The server typed as a path is split into server "nas" and a default share of "Media Files".
  // The folder does not exist, 'n' declines creating it, and Enter picks changing the answers. On
  // the second pass, Enter keeps the first pass's answers, the password included.
  start("a" +
            answers({"//nas/Media Files", "bob", std::string(kPassword), "", "", "/nonexistent-tw/x", "", "",
                     "", ""}) +
            "\r\r\r\r\r\r" + "n" /* create the folder */ + "\r" /* change the answers */ +
            answers({"", "", "", "", "", mountFolder(), "", "", "", ""}) + "\r\r\r\r\r\r" + "\r" /* add */ +
            "n" /* mount now */ + "b",
        "");
  Screens screens(t->app);
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_TRUE(contains(screens.text(), "Enter keeps: Media Files"));
  EXPECT_TRUE(contains(screens.text(), "Change the answers and try again"));
  EXPECT_TRUE(contains(t->output(), "a mount folder is needed before continuing"));
  EXPECT_TRUE(fstab().starts_with("//nas/Media\\040Files " + mountFolder() + " cifs ")) << fstab();
  // The password typed in the first pass is the one saved.
  EXPECT_EQ(installed["/etc/tarnwick/credentials/nas-media-files"],
            "username=bob\npassword=" + std::string(kPassword) + "\n");
  expectNoPasswordLeak();
}

TEST_F(ClientWorkflow, AnAnswerTheLineCannotCarryIsAskedAgainAtOnce) {
  // Each bad answer is asked again at once: a slash in the server, a comma in the domain, a
  // relative folder and a mode holding a blank. So 14 answers fill 10 questions.
  start("a" +
            answers({"nas/x", "nas", "bob", std::string(kPassword), "WORK,GROUP", "WORK", "media",
                     "twrel/mnt", mountFolder(), "", "", "06 64", "", ""}) +
            "\r\r\r\r\r\r" + "n" /* add */ + "b",
        "");
  ASSERT_TRUE(setupClientMount(t->app));
  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "server name \"nas/x\" cannot be written to /etc/fstab: it holds a slash"))
      << out;
  EXPECT_TRUE(contains(out, "domain \"WORK,GROUP\" cannot be written to /etc/fstab: it holds a comma"))
      << out;
  EXPECT_TRUE(contains(out, "file permissions \"06 64\" cannot be written")) << out;
  EXPECT_TRUE(contains(out, "mount folder \"twrel/mnt\" is not absolute")) << out;
  EXPECT_TRUE(
      contains(out, "Suggested /etc/fstab line:\n//nas/media " + mountFolder() +
                        " cifs credentials=/etc/tarnwick/credentials/nas-media,iocharset=utf8,domain=WORK,"))
      << out;
}

TEST_F(ClientWorkflow, DeleteDefaultsToNo) {
  const std::string before = std::string(kMediaLine) + "\n";
  // The delete confirmation defaults to No, so Enter cancels.
  start("d1\rb", before);
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_EQ(fstab(), before);
  EXPECT_TRUE(contains(t->output(), "Delete cancelled.\n"));
  EXPECT_TRUE(lines().empty());
}

TEST_F(ClientWorkflow, DeleteRemovesTheLineAndACredentialsFileNoOtherLineNames) {
  struct Case {
    std::string name;
    std::string fstab;
    std::string key;
    std::string after;
    std::vector<std::string> lines;
  };
  const std::string media(kMediaLine);
  const std::string shared =
      "//nas/photos /mnt/photos cifs credentials=/etc/tarnwick/credentials/nas-media,rw 0 0";
  const std::string foreign = "//nas/docs /mnt/docs cifs credentials=/root/.smb,rw 0 0";
  // Key "1" picks the first line in every case. A credentials file is removed only when no other
  // line names it, and a file outside the app's credentials folder is never removed; only the
  // reload runs.
  for (const Case& c : std::vector<Case>{
           {"own file, named once",
            "# top\n" + media + "\n# end\n",
            "1",
            "# top\n# end\n",
            {"sudo rm -f -- /etc/tarnwick/credentials/nas-media", "systemctl daemon-reload"}},
           {"own file, named twice",
            media + "\n" + shared + "\n",
            "1",
            shared + "\n",
            {"systemctl daemon-reload"}},
           {"a file of the user's own",
            foreign + "\n" + media + "\n",
            "1",
            media + "\n",
            {"systemctl daemon-reload"}},
       }) {
    SCOPED_TRACE(c.name);
    // The previous case's runner is dropped before start() builds a new TestApp.
    runner.reset();
    start("d" + c.key + "yb", c.fstab);
    ASSERT_TRUE(setupClientMount(t->app));
    EXPECT_EQ(fstab(), c.after);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_TRUE(contains(t->output(), "The mount entry was removed from /etc/fstab.\n"));
  }
}

TEST_F(ClientWorkflow, SelectionByNumberAndBack) {
  // "2" picks the second entry. 'b' gives success holding an empty selection.
  start("2", std::string(kMediaLine) + "\n//nas/photos /mnt/photos cifs rw 0 0\n");
  auto entries = loadCIFSMountEntries(t->app);
  ASSERT_TRUE(entries);
  auto second = selectCIFSMount(t->app, *entries);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->mountPoint, "/mnt/photos");
  TestApp back("b");
  auto none = selectCIFSMount(back.app, *entries);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(ClientWorkflow, CancelInsideAnOperationEndsTheWorkflow) {
  // Ctrl-C inside the add operation ends the whole workflow with kCancelled, unlike Ctrl-C at the
  // menu, which returns success.
  start("a" + std::string(kCtrlC), "");
  auto done = setupClientMount(t->app);
  ASSERT_FALSE(done);
  EXPECT_TRUE(is(done.error(), kCancelled));
}

TEST_F(ClientWorkflow, FailedStepSaysWhyAndReturnsToTheMenu) {
  start("ab", std::string(kMediaLine) + "\n");
  // mount.cifs is removed after start(), so the add fails with a warning, the menu returns and 'b'
  // leaves with fstab unchanged.
  t->programs = {"sudo"};  // no mount.cifs and no package manager
  ASSERT_TRUE(setupClientMount(t->app));
  EXPECT_TRUE(contains(t->output(), "WARN  cifs-utils is not installed")) << t->output();
  EXPECT_EQ(fstab(), std::string(kMediaLine) + "\n");
}

TEST_F(ClientWorkflow, MissingFstabEndsTheWorkflow) {
  start("", "");
  // The error nests the open failure inside the read step.
  std::filesystem::remove(t->app.fstabPath);
  auto done = setupClientMount(t->app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "read " + t->app.fstabPath + ": open " + t->app.fstabPath + ": no such file or directory");
}

}  // namespace
// --- reading the fstab file ---

TEST(LoadCIFSMountEntries, ReadsTheFileAndWrapsErrors) {
  test::TempDir dir;
  const std::string path = dir / "fstab";
  test::writeFixture(path,
                     "proc /proc proc defaults 0 0\n"
                     "//nas/media /mnt/media cifs credentials=/etc/tarnwick/credentials/nas-media 0 0\n");
  // This overload takes the fstab path and returns only cifs lines. lineIndex is the zero-based
  // line in the file, so the second line gives 1.
  auto entries = loadCIFSMountEntries(path);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].lineIndex, 1);

  const std::string missingPath = dir / "missing";
  auto missing = loadCIFSMountEntries(missingPath);
  ASSERT_FALSE(missing.has_value());
  // Behind the "read" prefix, the error can still be classified as a missing file.
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_TRUE(missing.error().message().starts_with("read " + missingPath + ": "))
      << missing.error().message();

  // A folder path also fails, with the same "read" prefix.
  auto folder = loadCIFSMountEntries(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().message().starts_with("read " + dir.path() + ": "));
}

}  // namespace tarnwick
