// The client-mount workflow in the real binary inside a private mount
// namespace: a copy of /etc is bind-mounted over /etc (so /etc/tarnwick lands
// in the copy and the real /etc is never touched) and, for root, a temporary
// file over /etc/fstab (so saving it meets the EBUSY of a bind-mounted file and
// must write in place). The ordinary account goes through the real sudo.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

constexpr std::string_view kPassword = "Pa55-e2e-s3cret";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

int run(const std::vector<std::string>& argv) {
  return runCommand(argv).status;
}

// A sandbox whose /etc is a copy of this machine's (so /etc/tarnwick lands in
// the copy) holding the given fstab text. With bindFstab the fstab is a file of
// its own bind-mounted over /etc/fstab; otherwise it is the copy's.
class FstabSandbox : public Sandbox {
 public:
  explicit FstabSandbox(std::string_view fstab, bool bindFstab = true)
      : Sandbox("tarnwick-client-e2e"),
        copied_(bindEtcCopy()),
        fstabFile_(bindFstab ? path("fstab") : etc() / "fstab") {
    writeText(fstabFile_, fstab);
    if (bindFstab) {
      bindOver(fstabFile_, "/etc/fstab");
    }
  }

  [[nodiscard]] bool ready() const { return copied_; }
  [[nodiscard]] const std::filesystem::path& fstabFile() const { return fstabFile_; }
  // Where the program's /etc/tarnwick/credentials/<name> is seen from outside.
  [[nodiscard]] std::filesystem::path credentials(std::string_view name) const {
    return etc() / "tarnwick/credentials" / name;
  }

 private:
  bool copied_;
  std::filesystem::path fstabFile_;
};

// Answers the questions of the mount form; "" keeps the default.
testing::AssertionResult fillForm(Terminal& term, const std::vector<std::string>& texts,
                                  std::string_view autoKey, std::string_view readOnlyKey) {
  // The texts come in the order of the old form; the questions now ask for
  // the account before the share, so that the share can be picked from the server.
  const std::vector<std::string> labels{"Server name or IP",
                                        "Remote username",
                                        "Remote password",
                                        "Domain or workgroup",
                                        "Share name",
                                        "Local mount folder",
                                        "Local owner username or uid",
                                        "Local group name or gid",
                                        "File permissions",
                                        "Folder permissions"};
  constexpr std::size_t kTextOf[] = {0, 3, 4, 5, 1, 2, 6, 7, 8, 9};
  // Kerberos and multiuser are asked only where their tools are installed.
  const bool kerberos = run({"sh", "-c", "command -v kinit && command -v cifs.upcall"}) == 0;
  const bool multiuser = run({"sh", "-c", "command -v cifscreds"}) == 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i == 1 && kerberos) {
      if (auto pressed = press(term, "Sign in with Kerberos", "\r"); !pressed) {
        return pressed;
      }
    }
    const std::size_t t = kTextOf[i];
    if (auto answered = answer(term, labels[i], t < texts.size() ? texts[t] : ""); !answered) {
      return answered;
    }
  }
  if (auto pressed = press(term, "Mount automatically at startup", autoKey); !pressed) {
    return pressed;
  }
  if (auto pressed = press(term, "Make this mount read-only", readOnlyKey); !pressed) {
    return pressed;
  }
  // The options for a server that is away, the SMB version and encryption keep their defaults.
  for (const char* question : {"Mount when first used", "Don't hold up the boot if the server is away",
                               "SMB Version", "Encrypt the traffic"}) {
    if (auto pressed = press(term, question, "\r"); !pressed) {
      return pressed;
    }
  }
  if (multiuser) {
    return press(term, "Each user signs in as themselves", "\r");
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult acceptedByFindmnt(const std::string& fstab) {
  if (run({"findmnt", "--verify", "--tab-file", fstab}) != 0) {
    return testing::AssertionFailure() << "findmnt --verify refused:\n" << readText(fstab);
  }
  return testing::AssertionSuccess();
}

#define REQUIRE_SANDBOX(box)                                                                          \
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount for a private /etc/fstab");    \
  E2E_REQUIRE(::access("/usr/sbin/mount.cifs", X_OK) == 0 || ::access("/sbin/mount.cifs", X_OK) == 0, \
              "needs mount.cifs (cifs-utils)");                                                       \
  E2E_REQUIRE(run({"sh", "-c", "command -v findmnt >/dev/null"}) == 0, "needs findmnt");              \
  ASSERT_TRUE((box).ready())

constexpr std::string_view kOtherLines =
    "# /etc/fstab: static file system information.\n"
    "proc /proc proc defaults 0 0\n";

TEST(ClientMounts, AddSavesARootOnlyCredentialsFileAndAFailedMountKeepsTheLine) {
  FstabSandbox box(kOtherLines);
  REQUIRE_SANDBOX(box);
  const std::string folder = box.path("mnt/media files");
  Terminal term(box.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  ASSERT_TRUE(fillForm(
      term, {"127.0.0.1", "Media Files", folder, "bob", std::string(kPassword), "WORKGROUP", "0", "0"}, "\r",
      "\r"));
  ASSERT_TRUE(press(term, "Create this folder now", "\r"));
  ASSERT_TRUE(press(term, "with these details first", "n"));
  ASSERT_TRUE(press(term, "Add this line to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "\r"));
  // This machine's kernel cannot mount CIFS: the error says which mount failed
  // and why, in mount.cifs's own words ("mount error: cifs filesystem not
  // supported by the system", or "mount error(111): ..." where the kernel
  // tries), and the mount menu comes back, the line kept.
  ASSERT_TRUE(term.waitForText("Client Mount Setup")) << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(term.find("mount error")) << term.dump();
  term.sendKeys("b");
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();
  EXPECT_FALSE(contains(term.output(), "exit status 32")) << term.dump();
  const std::string credentials = box.credentials("127.0.0.1-media-files");
  const std::string line =
      "//127.0.0.1/Media\\040Files " + std::string(box.path("mnt/media\\040files")) +
      " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media-files,iocharset=utf8,"
      "domain=WORKGROUP,uid=0,gid=0,file_mode=0664,dir_mode=0775,vers=3.1.1,rw,nofail,_netdev,"
      "x-systemd.mount-timeout=30 0 0";
  EXPECT_EQ(readText(box.fstabFile()), std::string(kOtherLines) + line + "\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  struct stat st{};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0) << credentials;
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::stat(box.credentials("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(readText(credentials),
            "username=bob\npassword=" + std::string(kPassword) + "\ndomain=WORKGROUP\n");

  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
  EXPECT_FALSE(contains(readText(box.fstabFile()), kPassword));
  EXPECT_TRUE(contains(term.output(), "Suggested /etc/fstab line:"));
}

// At 80x24 the suggested line and what each of its options does take more
// rows than the question leaves: ? reads them whole, then the question is back.
TEST(ClientMounts, TheSuggestedLineIsReadWholeAt80x24) {
  FstabSandbox box(kOtherLines);
  REQUIRE_SANDBOX(box);
  Options options = box.programOptions();
  options.cols = 80;
  options.rows = 24;
  Terminal term(options);
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  ASSERT_TRUE(fillForm(
      term, {"127.0.0.1", "media", box.path("mnt/media"), "bob", "pw", "WORKGROUP", "0", "0"}, "\r", "\r"));
  ASSERT_TRUE(press(term, "Create this folder now", "\r"));
  ASSERT_TRUE(press(term, "with these details first", "n"));
  ASSERT_TRUE(term.waitForText("Add this line to /etc/fstab now")) << term.dump();
  ASSERT_TRUE(term.waitForText("? shows them")) << term.dump();
  term.sendKeys("?");
  // The viewer: the question as its title, every line below it.
  ASSERT_TRUE(term.waitUntil(
      [&] { return term.altScreen() && contains(term.row(0), "Add this line to /etc/fstab now"); },
      "the viewer"))
      << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(term.find("vers=3.1.1: the mount speaks SMB 3.1.1 only.")) << term.dump();
  EXPECT_TRUE(term.find("Suggested /etc/fstab line:")) << term.dump();
  term.sendKeys("q");
  ASSERT_TRUE(term.waitForText("? shows them")) << term.dump();
  term.sendKeys("n");
  ASSERT_TRUE(press(term, "Client Mount Setup", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();
  EXPECT_EQ(readText(box.fstabFile()), kOtherLines) << "No writes nothing";
}

TEST(ClientMounts, EditMovesAPasswordOutOfFstabThenDeleteRemovesLineAndFile) {
  const std::string oldLine =
      "//127.0.0.1/media /mnt/tarnwick-e2e-media smbfs "
      "username=amy,password=" +
      std::string(kPassword) + ",vers=3.0 0 0";
  FstabSandbox box(std::string(kOtherLines) + oldLine + "\n# the end\n");
  REQUIRE_SANDBOX(box);
  const std::string folder = box.path("media");
  std::filesystem::create_directory(folder);
  Terminal term(box.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "//127.0.0.1/media (smbfs) -> /mnt/tarnwick-e2e-media", "e"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  // Enter keeps each value of the old line, its password too.
  ASSERT_TRUE(fillForm(term, {"", "", folder}, "\r", "y"));
  ASSERT_TRUE(press(term, "with these details first", "n"));
  ASSERT_TRUE(press(term, "Save these changes to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "n"));

  const std::string credentials = box.credentials("127.0.0.1-media");
  const std::string edited = "//127.0.0.1/media " + folder +
                             " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media,iocharset=utf8,"
                             "file_mode=0664,dir_mode=0775,vers=3.0,ro 0 0";
  ASSERT_TRUE(term.waitForText("//127.0.0.1/media (cifs) -> " + folder)) << term.dump();
  EXPECT_EQ(readText(box.fstabFile()), std::string(kOtherLines) + edited + "\n# the end\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_EQ(readText(credentials), "username=amy\npassword=" + std::string(kPassword) + "\n");

  ASSERT_TRUE(press(term, "Client Mount Setup", "d"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(press(term, "Delete the mount for //127.0.0.1/media (cifs)", "y"));
  ASSERT_TRUE(press(term, "none yet", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();

  EXPECT_EQ(readText(box.fstabFile()), std::string(kOtherLines) + "# the end\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_FALSE(std::filesystem::exists(credentials));
  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
}

TEST(ClientMounts, ARestoreBringsBackTheEarlierBytesAndKeepsABackupOfTheReplacedOnes) {
  const std::string line =
      "//127.0.0.1/media /mnt/tarnwick-e2e-media cifs credentials=/etc/tarnwick/credentials/x,rw 0 0";
  const std::string earlier = std::string(kOtherLines) + line + "\n# the end\n";
  FstabSandbox box(kOtherLines);
  REQUIRE_SANDBOX(box);
  const std::filesystem::path fstabBackups = box.etc() / "fstab";  // the backups lie beside /etc/fstab
  for (const auto& stale : backupsOf(fstabBackups)) {
    std::filesystem::remove(stale);
  }
  const std::filesystem::path fixture = box.etc() / "fstab.bak.20250314T090502Z";
  writeText(fixture, earlier);

  Terminal term(box.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "r"));
  ASSERT_TRUE(press(term, "2025-03-14 09:05:02 UTC", "1"));
  // The backup's differences from the file, before the question.
  ASSERT_TRUE(press(term, "+//127.0.0.1/media /mnt/tarnwick-e2e-media cifs", "q"));
  ASSERT_TRUE(press(term, "Restore this backup", "y"));
  // The result, read whole: where the replaced text went.
  ASSERT_TRUE(term.waitForText("Backup Restored")) << term.dump();
  EXPECT_TRUE(term.waitForText("Backup saved to /etc/fstab.bak.")) << term.dump();
  term.sendKeys("q");
  // What this menu has written since it opened.
  ASSERT_TRUE(press(term, "//127.0.0.1/media (cifs) -> /mnt/tarnwick-e2e-media", "v"));
  ASSERT_TRUE(term.waitForText("since this menu opened")) << term.dump();
  ASSERT_TRUE(press(term, "+# the end", "q"));
  ASSERT_TRUE(press(term, "Client Mount Setup", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();

  EXPECT_EQ(readText(box.fstabFile()), earlier);
  EXPECT_EQ(readText(fixture), earlier);
  std::vector<std::filesystem::path> made;
  for (const auto& backup : backupsOf(fstabBackups)) {
    if (backup != fixture) {
      made.push_back(backup);
    }
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(readText(made[0]), kOtherLines);
}

TEST(ClientMounts, AnOrdinaryAccountKeepsCredentialsThroughSudo) {
  E2E_REQUIRE(havePrograms({"useradd", "userdel", "chpasswd", "setpriv", "sudo"}),
              "needs useradd, chpasswd, setpriv and sudo for an ordinary account");
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount for a private /etc");
  ScopedAccount account(uniqueName("twcli"));
  const std::string sudoPassword = "Sudo-" + account.name() + "-pw";
  ASSERT_TRUE(account.createSudoer(sudoPassword));
  // Copied after the account and its sudo rule exist, so both are in the sandbox's /etc.
  FstabSandbox box(kOtherLines, /*bindFstab=*/false);
  ASSERT_TRUE(box.ready());
  const std::string folder = box.path("mnt");
  std::filesystem::create_directory(folder);
  const std::string credentials = box.credentials("127.0.0.1-music");

  Terminal term(box.programOptions(account.name()));
  // The account types its password at every sudo prompt on the way.
  term.replyToEvery("[sudo] password for " + account.name(), sudoPassword + "\r");
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  ASSERT_TRUE(fillForm(term, {"127.0.0.1", "music", folder, "bob", std::string(kPassword)}, "\r", "\r"));
  ASSERT_TRUE(press(term, "with these details first", "n"));
  ASSERT_TRUE(press(term, "Add this line to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Retry updating /etc/fstab with sudo", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "n"));
  ASSERT_TRUE(term.waitForText("//127.0.0.1/music (cifs)"));
  EXPECT_GE(term.promptsReplied(), 1);

  // Proposed for the files of the mount: the account itself and its own group.
  const std::string line =
      "//127.0.0.1/music " + folder +
      " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-music,iocharset=utf8,uid=" + account.name() +
      ",gid=" + account.name() +
      ",file_mode=0664,dir_mode=0775,vers=3.1.1,rw,nofail,_netdev,x-systemd.mount-timeout=30 0 0";
  EXPECT_EQ(readText(box.fstabFile()), std::string(kOtherLines) + line + "\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  struct stat st{};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::stat(box.credentials("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(readText(credentials), "username=bob\npassword=" + std::string(kPassword) + "\n");

  // Editing reads the root-only file through sudo: Enter keeps the password it holds.
  ASSERT_TRUE(press(term, "Client Mount Setup", "e"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(fillForm(term, {"", "", "", "", "", "HOME"}, "\r", "\r"));
  ASSERT_TRUE(press(term, "with these details first", "n"));
  ASSERT_TRUE(press(term, "Save these changes to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Retry updating /etc/fstab with sudo", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "n"));
  ASSERT_TRUE(term.waitForText("Client Mount Setup"));
  EXPECT_EQ(readText(credentials), "username=bob\npassword=" + std::string(kPassword) + "\ndomain=HOME\n");
  EXPECT_TRUE(contains(readText(box.fstabFile()), "iocharset=utf8,domain=HOME,uid="));

  ASSERT_TRUE(press(term, "Client Mount Setup", "d"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(press(term, "Delete the mount for //127.0.0.1/music (cifs)", "y"));
  ASSERT_TRUE(press(term, "Retry updating /etc/fstab with sudo", "\r"));
  ASSERT_TRUE(press(term, "none yet", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();

  EXPECT_EQ(readText(box.fstabFile()), kOtherLines);
  EXPECT_FALSE(std::filesystem::exists(credentials));
  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
  // Every private temporary file that carried the secret is gone.
  EXPECT_TRUE(std::filesystem::is_empty(box.path("tmp")));
}

// The terminal closes (SIGHUP to the whole foreground group) while sudo asks
// for the password at the credentials step, after the line was saved through
// sudo: the secret is in no file at all.
TEST(ClientMounts, ATerminalClosedAtTheSudoPromptLeavesTheSecretInNoFile) {
  E2E_REQUIRE(havePrograms({"useradd", "userdel", "chpasswd", "setpriv", "sudo"}),
              "needs useradd, chpasswd, setpriv and sudo for an ordinary account");
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount for a private /etc");
  ScopedAccount account(uniqueName("twhup"));
  const std::string sudoPassword = "Sudo-" + account.name() + "-pw";
  ASSERT_TRUE(account.createSudoer(sudoPassword, SudoAsks::EveryTime));
  FstabSandbox box(kOtherLines, /*bindFstab=*/false);
  ASSERT_TRUE(box.ready());
  const std::string folder = box.path("mnt");
  std::filesystem::create_directory(folder);

  Terminal term(box.programOptions(account.name()));
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  ASSERT_TRUE(fillForm(term, {"127.0.0.1", "music", folder, "bob", std::string(kPassword)}, "\r", "\r"));
  ASSERT_TRUE(press(term, "with these details first", "n"));
  ASSERT_TRUE(press(term, "Add this line to /etc/fstab now", "\r"));
  // The line's backup and replacement take two prompts; the third is the
  // credentials file's own (its folder and the file in one step).
  const std::string prompt = "[sudo] password for " + account.name();
  term.replyToEvery(prompt, sudoPassword + "\r", 2);
  ASSERT_TRUE(press(term, "Retry updating /etc/fstab with sudo", "\r"));
  ASSERT_TRUE(term.waitUntil(
      [&] {
        int seen = 0;
        for (auto at = term.output().find(prompt); at != std::string::npos;
             at = term.output().find(prompt, at + 1)) {
          ++seen;
        }
        return seen >= 3;
      },
      "the third sudo prompt"))
      << term.dump();
  const pid_t program = term.pid();
  ASSERT_EQ(::kill(-program, SIGHUP), 0);
  ASSERT_TRUE(term.waitUntil([&] { return ::kill(program, 0) != 0; }, "the program to end")) << term.dump();
  // sudo may outlive the hang-up at its prompt and keep the terminal open.
  ::kill(-program, SIGKILL);
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->signal(), SIGHUP) << exit->describe();

  EXPECT_TRUE(std::filesystem::is_empty(box.tmp()));
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(box.root(), ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path() == box.etc()) {
      it.disable_recursion_pending();  // the copy of /etc, apart from its credentials folder below
      continue;
    }
    if (it->is_regular_file()) {
      EXPECT_FALSE(contains(readText(it->path()), kPassword)) << it->path();
    }
  }
  if (std::filesystem::exists(box.credentials(""))) {
    for (const auto& entry : std::filesystem::directory_iterator(box.credentials(""))) {
      EXPECT_FALSE(contains(readText(entry.path()), kPassword)) << entry.path() << ": never written";
    }
  }
}

TEST(ClientMounts, TheCredentialsFileSignsInToARealSmbd) {
  FstabSandbox box(kOtherLines);
  REQUIRE_SANDBOX(box);
  E2E_REQUIRE(havePrograms({"smbd", "smbclient", "smbpasswd", "useradd", "userdel"}),
              "needs samba (smbd, smbpasswd) and smbclient");
  ScopedAccount user(uniqueName("twmnt"));
  ASSERT_TRUE(user.createServiceAccount());
  SambaSandbox samba;
  std::filesystem::create_directory(samba.root() / "music");
  writeText(samba.config(), samba.globalSection() +
                                "[music]\n    path = " + (samba.root() / "music").string() +
                                "\n    valid users = " + user.name() + "\n    read only = yes\n");
  auto added = runCommand({"smbpasswd", "-c", samba.config().string(), "-a", "-s", user.name()},
                          std::string(kPassword) + "\n" + std::string(kPassword) + "\n");
  ASSERT_EQ(added.status, 0) << added.output;
  SmbServer server(samba);
  ASSERT_TRUE(server.waitReady()) << readText(samba.root() / "smbd.out");

  const std::string folder = box.path("music");
  std::filesystem::create_directory(folder);
  Terminal term(box.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  ASSERT_TRUE(fillForm(term, {"127.0.0.1", "music", folder, user.name(), std::string(kPassword), "TARNWICK"},
                       "\r", "y"));
  ASSERT_TRUE(press(term, "with these details first", "n"));
  ASSERT_TRUE(press(term, "Add this line to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "n"));
  ASSERT_TRUE(press(term, "//127.0.0.1/music (cifs)", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  ASSERT_EQ(exit->code(), 0) << term.stderrText();

  // smbclient reads the same credentials-file format as mount.cifs.
  const std::string credentials = box.credentials("127.0.0.1-music");
  auto signedIn = runCommand({"smbclient", "//127.0.0.1/music", "-p", std::to_string(samba.port()), "-s",
                              samba.config().string(), "-A", credentials, "-c", "ls"});
  EXPECT_EQ(signedIn.status, 0) << signedIn.output << readText(samba.root() / "smbd.out");
  // The same check with a wrong password fails, so the sign-in above proves the file.
  const std::string wrong = box.path("wrong-credentials");
  writeText(wrong, "username=" + user.name() + "\npassword=not-it\ndomain=TARNWICK\n");
  auto refused = runCommand({"smbclient", "//127.0.0.1/music", "-p", std::to_string(samba.port()), "-s",
                             samba.config().string(), "-A", wrong, "-c", "ls"});
  EXPECT_NE(refused.status, 0) << refused.output;
}

// The share is picked from the list a real smbd on a loopback port gives to
// the account of the mount; the port= option of the line reaches smbclient.
TEST(ClientMounts, TheShareIsPickedFromALoopbackSmbdsList) {
  E2E_REQUIRE(havePrograms({"smbd", "smbclient", "smbpasswd", "useradd", "userdel"}),
              "needs samba (smbd, smbpasswd) and smbclient");
  ScopedAccount user(uniqueName("twpick"));
  ASSERT_TRUE(user.createServiceAccount());
  SambaSandbox samba;
  for (const char* share : {"music", "photos"}) {
    std::filesystem::create_directory(samba.root() / share);
  }
  writeText(samba.config(), samba.globalSection() + "[music]\n    path = " +
                                (samba.root() / "music").string() + "\n    valid users = " + user.name() +
                                "\n[photos]\n    path = " + (samba.root() / "photos").string() +
                                "\n    comment = Holiday pictures\n" + "    valid users = " + user.name() +
                                "\n[hidden$]\n    path = /tmp\n");
  auto added = runCommand({"smbpasswd", "-c", samba.config().string(), "-a", "-s", user.name()},
                          std::string(kPassword) + "\n" + std::string(kPassword) + "\n");
  ASSERT_EQ(added.status, 0) << added.output;
  SmbServer server(samba);
  ASSERT_TRUE(server.waitReady()) << readText(samba.root() / "smbd.out");

  // An old-style line: the account and its password are in the line itself.
  FstabSandbox box(
      std::string(kOtherLines) + "//127.0.0.1/music /mnt/tw-music cifs port=" + std::to_string(samba.port()) +
      ",username=" + user.name() + ",password=" + std::string(kPassword) + ",domain=TARNWICK 0 0\n");
  REQUIRE_SANDBOX(box);
  const std::string folder = box.path("photos");
  std::filesystem::create_directory(folder);
  Terminal term(box.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "//127.0.0.1/music (cifs)", "e"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(answer(term, "Server name or IP", ""));
  if (run({"sh", "-c", "command -v kinit && command -v cifs.upcall"}) == 0) {
    ASSERT_TRUE(press(term, "Sign in with Kerberos", "\r"));
  }
  ASSERT_TRUE(answer(term, "Remote username", ""));
  ASSERT_TRUE(answer(term, "Remote password", ""));
  ASSERT_TRUE(answer(term, "Domain or workgroup", ""));
  // The current share first, then the others with their comments; no hidden share.
  ASSERT_TRUE(term.waitForText("Holiday pictures")) << term.dump();
  const std::string screen = term.dump();
  EXPECT_TRUE(contains(screen, "Choose A Share")) << screen;
  EXPECT_LT(screen.find("music"), screen.find("photos")) << screen;
  EXPECT_FALSE(contains(screen, "hidden$")) << screen;
  EXPECT_TRUE(contains(screen, "Type a share name")) << screen;
  ASSERT_TRUE(press(term, "Choose A Share", "2"));
  ASSERT_TRUE(answer(term, "Local mount folder", folder));
  for (const char* label :
       {"Local owner username or uid", "Local group name or gid", "File permissions", "Folder permissions"}) {
    ASSERT_TRUE(answer(term, label, ""));
  }
  for (const char* question :
       {"Mount automatically at startup", "Make this mount read-only", "Mount when first used",
        "Don't hold up the boot if the server is away", "SMB Version", "Encrypt the traffic"}) {
    ASSERT_TRUE(press(term, question, "\r"));
  }
  if (run({"sh", "-c", "command -v cifscreds"}) == 0) {
    ASSERT_TRUE(press(term, "Each user signs in as themselves", "\r"));
  }
  ASSERT_TRUE(press(term, "with these details first", "\r"));
  ASSERT_TRUE(term.waitForText("Signed in: //127.0.0.1/photos accepted")) << term.dump();
  ASSERT_TRUE(press(term, "Save these changes to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "n"));
  ASSERT_TRUE(press(term, "//127.0.0.1/photos (cifs)", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  ASSERT_EQ(exit->code(), 0) << term.stderrText();
  const std::string fstab = readText(box.fstabFile());
  EXPECT_TRUE(contains(fstab, "//127.0.0.1/photos " + folder + " cifs credentials=")) << fstab;
  EXPECT_TRUE(contains(fstab, ",port=" + std::to_string(samba.port()) + " 0 0")) << fstab;
  EXPECT_FALSE(contains(fstab, kPassword)) << fstab;
}

}  // namespace
}  // namespace tarnwick::e2e
