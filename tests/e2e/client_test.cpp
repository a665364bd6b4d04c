// The client-mount workflow in the real binary inside a private mount
// namespace: a copy of /etc is bind-mounted over /etc (so /etc/tarnwick lands
// in the copy and the real /etc is never touched) and, for root, a temporary
// file over /etc/fstab (so saving it meets the EBUSY of a bind-mounted file and
// must write in place). The ordinary account goes through the real sudo.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

constexpr std::string_view kPassword = "Pa55-e2e-s3cret";

std::string slurp(const std::string& path) {
  return readText(path);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

int run(const std::vector<std::string>& argv) {
  return runCommand(argv).status;
}

bool canUseMountNamespaces() {
  return ::geteuid() == 0 && run({"unshare", "--mount", "--propagation", "private", "true"}) == 0;
}

// A temporary folder with a copy of /etc, the fstab file and room for mount
// folders. With bindFstab the fstab file is a file of its own bind-mounted over
// /etc/fstab; otherwise it is the copy's.
class Sandbox {
 public:
  explicit Sandbox(std::string_view fstab, bool bindFstab = true) : bindFstab_(bindFstab) {
    std::string pattern = "/tmp/tarnwick-client-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      root_ = pattern;
      ::chmod(root_.c_str(), 0755);
    }
    copied_ = run({"cp", "-a", "/etc", etc()}) == 0;
    writeText(fstabFile(), std::string(fstab));
    std::filesystem::create_directory(path("tmp"));
    ::chmod(path("tmp").c_str(), 01777);
  }
  ~Sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  [[nodiscard]] bool ready() const { return !root_.empty() && copied_; }
  [[nodiscard]] std::string etc() const { return root_ + "/etc"; }
  [[nodiscard]] std::string fstabFile() const { return bindFstab_ ? root_ + "/fstab" : etc() + "/fstab"; }
  [[nodiscard]] std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }
  // Where the program's /etc/tarnwick/credentials/<name> is seen from outside.
  [[nodiscard]] std::string credentials(std::string_view name) const {
    return etc() + "/tarnwick/credentials/" + std::string(name);
  }

  // tarnwick started in its own mount namespace over this sandbox, as root
  // or, when account is given, switched to that account.
  [[nodiscard]] Options options(const std::string& account = "") const {
    std::string script = "mount --bind \"$1\" /etc";
    if (bindFstab_) {
      script += " && mount --bind \"$2\" /etc/fstab";
    }
    if (account.empty()) {
      script += " && exec \"$3\"";
    } else {
      script += " && chown '" + account + "' \"$(tty)\" && exec setpriv --reuid='" + account + "' --regid='" +
                account + "' --init-groups \"$3\"";
    }
    Options options;
    options.program = "/usr/bin/unshare";
    options.args = {"--mount", "--propagation", "private",   "sh",           "-c", script,
                    "sh",      etc(),           fstabFile(), TARNWICK_BINARY};
    options.cols = 120;
    options.rows = 40;
    options.env["TMPDIR"] = path("tmp");
    if (!account.empty()) {
      options.env["HOME"] = "/";
      options.env["USER"] = account;
      options.env["LOGNAME"] = account;
    }
    return options;
  }

 private:
  std::string root_;
  bool bindFstab_;
  bool copied_ = false;
};

// Waits for a dialogue's label, types the answer and presses Enter.
testing::AssertionResult answer(Terminal& term, std::string_view label, std::string_view text) {
  if (auto shown = term.waitForText(label); !shown) {
    return shown << "\n" << term.dump();
  }
  term.sendKeys(text);
  term.sendKeys("\r");
  return testing::AssertionSuccess();
}

// Waits for a menu or question and presses its key.
testing::AssertionResult press(Terminal& term, std::string_view label, std::string_view key) {
  if (auto shown = term.waitForText(label); !shown) {
    return shown << "\n" << term.dump();
  }
  term.sendKeys(key);
  return testing::AssertionSuccess();
}

testing::AssertionResult acceptedByFindmnt(const std::string& fstab) {
  if (run({"findmnt", "--verify", "--tab-file", fstab}) != 0) {
    return testing::AssertionFailure() << "findmnt --verify refused:\n" << slurp(fstab);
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
  Sandbox box(kOtherLines);
  REQUIRE_SANDBOX(box);
  const std::string folder = box.path("mnt/media files");
  Terminal term(box.options());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  ASSERT_TRUE(answer(term, "Server name or IP", "127.0.0.1"));
  ASSERT_TRUE(answer(term, "Share name", "Media Files"));
  ASSERT_TRUE(answer(term, "Local mount folder", folder));
  ASSERT_TRUE(answer(term, "Remote username", "bob"));
  ASSERT_TRUE(answer(term, "Remote password", kPassword));
  ASSERT_TRUE(answer(term, "Domain or workgroup", "WORKGROUP"));
  ASSERT_TRUE(answer(term, "Local owner username or uid", "0"));
  ASSERT_TRUE(answer(term, "Local group name or gid", "0"));
  ASSERT_TRUE(answer(term, "File permissions", ""));
  ASSERT_TRUE(answer(term, "Folder permissions", ""));
  ASSERT_TRUE(press(term, "Mount automatically at startup", "\r"));
  ASSERT_TRUE(press(term, "Make this mount read-only", "\r"));
  ASSERT_TRUE(press(term, "Create this folder now", "\r"));
  ASSERT_TRUE(press(term, "Add this line to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "\r"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();

  // This machine's kernel cannot mount CIFS: the error says which mount failed, the line stays.
  EXPECT_EQ(exit->code(), 1);
  // mount.cifs says why first; tarnwick's own error line comes last.
  EXPECT_TRUE(
      term.stderrText().ends_with("\nerror: mount " + folder + ": mount " + folder + ": exit status 32\n"))
      << term.stderrText();
  const std::string credentials = box.credentials("127.0.0.1-media-files");
  const std::string line = "//127.0.0.1/Media\\040Files " + std::string(box.path("mnt/media\\040files")) +
                           " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media-files,iocharset=utf8,"
                           "domain=WORKGROUP,uid=0,gid=0,file_mode=0664,dir_mode=0775,rw 0 0";
  EXPECT_EQ(slurp(box.fstabFile()), std::string(kOtherLines) + line + "\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  struct stat st{};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0) << credentials;
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::stat(box.credentials("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(slurp(credentials), "username=bob\npassword=" + std::string(kPassword) + "\ndomain=WORKGROUP\n");

  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
  EXPECT_FALSE(contains(slurp(box.fstabFile()), kPassword));
  EXPECT_TRUE(contains(term.output(), "Suggested /etc/fstab line:"));
}

TEST(ClientMounts, EditMovesAPasswordOutOfFstabThenDeleteRemovesLineAndFile) {
  const std::string oldLine =
      "//127.0.0.1/media /mnt/tarnwick-e2e-media smbfs "
      "username=amy,password=" +
      std::string(kPassword) + ",vers=3.0 0 0";
  Sandbox box(std::string(kOtherLines) + oldLine + "\n# the end\n");
  REQUIRE_SANDBOX(box);
  const std::string folder = box.path("media");
  std::filesystem::create_directory(folder);
  Terminal term(box.options());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "//127.0.0.1/media (smbfs) -> /mnt/tarnwick-e2e-media", "e"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(answer(term, "Server name or IP", ""));
  ASSERT_TRUE(answer(term, "Share name", ""));
  ASSERT_TRUE(answer(term, "Local mount folder", folder));
  ASSERT_TRUE(answer(term, "Remote username", ""));
  ASSERT_TRUE(answer(term, "Remote password", ""));  // keeps the one from the old line
  ASSERT_TRUE(answer(term, "Domain or workgroup", ""));
  ASSERT_TRUE(answer(term, "Local owner username or uid", ""));
  ASSERT_TRUE(answer(term, "Local group name or gid", ""));
  ASSERT_TRUE(answer(term, "File permissions", ""));
  ASSERT_TRUE(answer(term, "Folder permissions", ""));
  ASSERT_TRUE(press(term, "Mount automatically at startup", "\r"));
  ASSERT_TRUE(press(term, "Make this mount read-only", "y"));
  ASSERT_TRUE(press(term, "Save these changes to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "n"));

  const std::string credentials = box.credentials("127.0.0.1-media");
  const std::string edited = "//127.0.0.1/media " + folder +
                             " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media,iocharset=utf8,"
                             "file_mode=0664,dir_mode=0775,ro 0 0";
  ASSERT_TRUE(term.waitForText("//127.0.0.1/media (cifs) -> " + folder)) << term.dump();
  EXPECT_EQ(slurp(box.fstabFile()), std::string(kOtherLines) + edited + "\n# the end\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_EQ(slurp(credentials), "username=amy\npassword=" + std::string(kPassword) + "\n");

  ASSERT_TRUE(press(term, "Client Mount Setup", "d"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(press(term, "Delete the mount for //127.0.0.1/media (cifs)", "y"));
  ASSERT_TRUE(press(term, "none yet", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();

  EXPECT_EQ(slurp(box.fstabFile()), std::string(kOtherLines) + "# the end\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_FALSE(std::filesystem::exists(credentials));
  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
}

// Drives the program as an ordinary account: while it waits for a dialogue it
// types the account's password at every sudo prompt met on the way.
class SudoDriver {
 public:
  SudoDriver(Terminal& term, const std::string& account, std::string password)
      : term_(term), prompt_("[sudo] password for " + account), password_(std::move(password)) {}

  testing::AssertionResult press(std::string_view label, std::string_view keys) {
    if (auto shown = waitFor(label); !shown) {
      return shown;
    }
    term_.sendKeys(keys);
    return testing::AssertionSuccess();
  }
  testing::AssertionResult answer(std::string_view label, std::string_view text) {
    return press(label, std::string(text) + "\r");
  }
  testing::AssertionResult waitFor(std::string_view label) {
    for (;;) {
      auto seen = term_.waitUntil(
          [&] { return contains(term_.screenText(), label) || timesWritten(term_, prompt_) > answered_; },
          std::string(label));
      if (!seen) {
        return seen << "\n" << term_.dump();
      }
      if (timesWritten(term_, prompt_) <= answered_) {
        return testing::AssertionSuccess();
      }
      term_.sendKeys(password_ + "\r");
      ++answered_;
    }
  }
  [[nodiscard]] int sudoPrompts() const { return answered_; }

 private:
  Terminal& term_;
  std::string prompt_;
  std::string password_;
  int answered_ = 0;
};

// Answers the twelve questions of the mount form; "" keeps the default.
testing::AssertionResult fillForm(SudoDriver& d, const std::vector<std::string>& texts,
                                  std::string_view autoKey, std::string_view readOnlyKey) {
  const std::vector<std::string> labels{
      "Server name or IP", "Share name",          "Local mount folder",          "Remote username",
      "Remote password",   "Domain or workgroup", "Local owner username or uid", "Local group name or gid",
      "File permissions",  "Folder permissions"};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (auto answered = d.answer(labels[i], i < texts.size() ? texts[i] : ""); !answered) {
      return answered;
    }
  }
  if (auto answered = d.press("Mount automatically at startup", autoKey); !answered) {
    return answered;
  }
  return d.press("Make this mount read-only", readOnlyKey);
}

TEST(ClientMounts, AnOrdinaryAccountKeepsCredentialsThroughSudo) {
  E2E_REQUIRE(havePrograms({"useradd", "userdel", "chpasswd", "setpriv", "sudo"}),
              "needs useradd, chpasswd, setpriv and sudo for an ordinary account");
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount for a private /etc");
  ScopedAccount account(uniqueName("twcli"));
  const std::string sudoPassword = "Sudo-" + account.name() + "-pw";
  ASSERT_TRUE(account.createSudoer(sudoPassword));
  // Copied after the account and its sudo rule exist, so both are in the sandbox's /etc.
  Sandbox box(kOtherLines, /*bindFstab=*/false);
  ASSERT_TRUE(box.ready());
  const std::string folder = box.path("mnt");
  std::filesystem::create_directory(folder);
  const std::string credentials = box.credentials("127.0.0.1-music");

  Terminal term(box.options(account.name()));
  SudoDriver d(term, account.name(), sudoPassword);
  ASSERT_TRUE(d.press("Choose A Workflow", "c"));
  ASSERT_TRUE(d.press("none yet", "a"));
  ASSERT_TRUE(fillForm(d, {"127.0.0.1", "music", folder, "bob", std::string(kPassword)}, "\r", "\r"));
  ASSERT_TRUE(d.press("Add this line to /etc/fstab now", "\r"));
  ASSERT_TRUE(d.press("Retry updating /etc/fstab with sudo", "\r"));
  ASSERT_TRUE(d.press("Try mounting it now", "n"));
  ASSERT_TRUE(d.waitFor("//127.0.0.1/music (cifs)"));
  EXPECT_GE(d.sudoPrompts(), 1);

  // Proposed for the files of the mount: the account itself and its own group.
  const std::string line =
      "//127.0.0.1/music " + folder +
      " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-music,iocharset=utf8,uid=" + account.name() +
      ",gid=" + account.name() + ",file_mode=0664,dir_mode=0775,rw 0 0";
  EXPECT_EQ(slurp(box.fstabFile()), std::string(kOtherLines) + line + "\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  struct stat st{};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::stat(box.credentials("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(slurp(credentials), "username=bob\npassword=" + std::string(kPassword) + "\n");

  // Editing reads the root-only file through sudo: Enter keeps the password it holds.
  ASSERT_TRUE(d.press("Client Mount Setup", "e"));
  ASSERT_TRUE(d.press("Choose A Client Mount", "1"));
  ASSERT_TRUE(fillForm(d, {"", "", "", "", "", "HOME"}, "\r", "\r"));
  ASSERT_TRUE(d.press("Save these changes to /etc/fstab now", "\r"));
  ASSERT_TRUE(d.press("Retry updating /etc/fstab with sudo", "\r"));
  ASSERT_TRUE(d.press("Try mounting it now", "n"));
  ASSERT_TRUE(d.waitFor("Client Mount Setup"));
  EXPECT_EQ(slurp(credentials), "username=bob\npassword=" + std::string(kPassword) + "\ndomain=HOME\n");
  EXPECT_TRUE(contains(slurp(box.fstabFile()), "iocharset=utf8,domain=HOME,uid="));

  ASSERT_TRUE(d.press("Client Mount Setup", "d"));
  ASSERT_TRUE(d.press("Choose A Client Mount", "1"));
  ASSERT_TRUE(d.press("Delete the mount for //127.0.0.1/music (cifs)", "y"));
  ASSERT_TRUE(d.press("Retry updating /etc/fstab with sudo", "\r"));
  ASSERT_TRUE(d.press("none yet", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();

  EXPECT_EQ(slurp(box.fstabFile()), kOtherLines);
  EXPECT_FALSE(std::filesystem::exists(credentials));
  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
  // Every private temporary file that carried the secret is gone.
  EXPECT_TRUE(std::filesystem::is_empty(box.path("tmp")));
}

TEST(ClientMounts, TheCredentialsFileSignsInToARealSmbd) {
  Sandbox box(kOtherLines);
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
  Terminal term(box.options());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  for (auto [label, text] :
       std::vector<std::pair<std::string, std::string>>{{"Server name or IP", "127.0.0.1"},
                                                        {"Share name", "music"},
                                                        {"Local mount folder", folder},
                                                        {"Remote username", user.name()},
                                                        {"Remote password", std::string(kPassword)},
                                                        {"Domain or workgroup", "TARNWICK"},
                                                        {"Local owner username or uid", ""},
                                                        {"Local group name or gid", ""},
                                                        {"File permissions", ""},
                                                        {"Folder permissions", ""}}) {
    ASSERT_TRUE(answer(term, label, text));
  }
  ASSERT_TRUE(press(term, "Mount automatically at startup", "\r"));
  ASSERT_TRUE(press(term, "Make this mount read-only", "y"));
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

}  // namespace
}  // namespace tarnwick::e2e
