// The share editor in the real binary: a share added with a new account, saved
// with a backup, accepted by testparm and used by a real Samba client.
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// The one Samba password typed at both smbpasswd prompts in each test and handed to smbclient as
// user%password in expectShareServes, so the account signs in with exactly what was set.
constexpr const char* kSambaPassword = "Share-pass-42";

bool peersPresent() {
  // Every program the root test needs, either run here or driven through the binary; if any is
  // missing, E2E_REQUIRE turns the test into a skip instead of a failure.
  return havePrograms(
      {"unshare", "setpriv", "useradd", "userdel", "smbpasswd", "smbd", "smbclient", "testparm"});
}

// testparm accepts the file, smbd serves it on the loopback port, and the
// account signs in, puts a file into the share and reads it back.
void expectShareServes(const SambaSandbox& sandbox, const std::string& share, const std::string& user,
                       const std::filesystem::path& folder) {
  // testparm -s parses the saved file without prompting; status 0 means Samba accepts it, and the
  // bracketed header search shows the share was written under its own name.
  auto parm = runCommand({"testparm", "-s", sandbox.config().string()});
  ASSERT_EQ(parm.status, 0) << parm.output;
  EXPECT_NE(parm.output.find("[" + share + "]"), std::string::npos) << parm.output;

  SmbServer server(sandbox);
  // If smbd never becomes ready, its own output in the sandbox is printed as the message, since
  // the client step alone would fail without a cause.
  ASSERT_TRUE(server.waitReady()) << readText(sandbox.root() / "smbd.out");
  const std::string payload = "written through smbclient\n";
  writeText(sandbox.root() / "upload.txt", payload);
  // The -c script runs in order: lcd into the sandbox root so put finds upload.txt there, put
  // sends it into the share, and get fetches it back under another name, so both the folder on
  // disk and the round trip can be compared.
  auto client =
      runCommand({"smbclient", "//127.0.0.1/" + share, "-p", std::to_string(sandbox.port()), "-U",
                  user + "%" + kSambaPassword, "-c",
                  "lcd " + sandbox.root().string() + "; put upload.txt; get upload.txt download.txt"});
  ASSERT_EQ(client.status, 0) << client.output << readText(sandbox.root() / "smbd.out");
  // The upload appearing in the folder shows the share's path is the folder the editor created and
  // prepared.
  EXPECT_EQ(readText(folder / "upload.txt"), payload);
  EXPECT_EQ(readText(sandbox.root() / "download.txt"), payload);
}

// The folder is the new account's, for it alone.
void expectFolderFor(const std::filesystem::path& folder, const std::string& user) {
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 07777 drops the file type bits, so 0770 means owner and group may do everything,
  // others nothing, and no setuid, setgid or sticky bit.
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  auto uid = runCommand({"id", "-u", user});
  // id -u ends its output with a newline, so one is appended to the stat uid before the two are
  // compared.
  EXPECT_EQ(std::to_string(st.st_uid) + "\n", uid.output);
}

// The share "Data" behind the global section, that section kept as the one
// backup, the account made, its folder and the share served to it.
void expectShareAdded(const SambaSandbox& sandbox, const std::filesystem::path& folder,
                      const ScopedAccount& user) {
  EXPECT_TRUE(user.exists());
  // The whole file is compared, so the share section must follow the global section exactly, with
  // nothing else added or reworded.
  EXPECT_EQ(readText(sandbox.config()),
            sandbox.globalSection() + "\n" +
                expectedShareSection("Data", folder.string(), "Team files", user.name()));
  auto backups = sandbox.backups();
  ASSERT_EQ(backups.size(), 1u);
  // The only backup holds the file as it was before the save, the global section alone.
  EXPECT_EQ(readText(backups[0]), sandbox.globalSection());
  // A fatal failure inside a called helper only returns from that helper, so
  // ASSERT_NO_FATAL_FAILURE is what stops this one too.
  ASSERT_NO_FATAL_FAILURE(expectFolderFor(folder, user.name()));
  ASSERT_NO_FATAL_FAILURE(expectShareServes(sandbox, "Data", user.name(), folder));
}

// The form of a new share, from the server menu to the account question.
void fillShareForm(Terminal& term, const std::string& folder, const std::string& user) {
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(answer(term, "Share name", "Data"));
  ASSERT_TRUE(answer(term, "Path", folder));
  ASSERT_TRUE(answer(term, "Comment", "Team files"));
  // A bare Enter keeps the default offered for each of these yes/no questions.
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", user));
}

TEST(ServerWorkflowE2E, RootAddsAShareThatASambaClientUses) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: creates an account and a private mount namespace");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare, setpriv), passwd and samba, smbclient");
  SambaSandbox sandbox;
  ScopedAccount user(uniqueName("twshare"));
  const auto folder = sandbox.root() / "share";

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_NO_FATAL_FAILURE(fillShareForm(term, folder.string(), user.name()));
  // The account has a name but no entry yet, so the editor offers useradd; each press waits for
  // its prompt, so these steps follow the program's own order.
  ASSERT_TRUE(press(term, "does not exist. Create it with useradd", "y"));
  ASSERT_TRUE(press(term, "Set a Samba password for", "y"));
  ASSERT_TRUE(answer(term, "New SMB password:", kSambaPassword));
  ASSERT_TRUE(answer(term, "Retype new SMB password:", kSambaPassword));
  ASSERT_TRUE(press(term, "Data -> " + folder.string(), "w"));
  ASSERT_TRUE(press(term, "Create this folder now", "y"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "y"));
  ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  // The program reports /etc/samba because the sandbox's mount namespace puts its config at that
  // path.
  EXPECT_TRUE(term.waitForText("Config written to /etc/samba/smb.conf")) << term.dump();
  ASSERT_NO_FATAL_FAILURE(expectShareAdded(sandbox, folder, user));
}

TEST(ServerWorkflowE2E, OrdinaryUserGetsEachPrivilegedStepThroughSudo) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: creates accounts, a sudoers rule and a mount namespace");
  E2E_REQUIRE(peersPresent() && havePrograms({"sudo", "chpasswd"}),
              "needs sudo, passwd, util-linux and samba");
  SambaSandbox sandbox;  // root-owned, as /etc/samba is
  ScopedAccount admin(uniqueName("twadmin"));
  ScopedAccount user(uniqueName("twshare"));
  const std::string adminPassword = "Admin-pass-7";
  ASSERT_TRUE(admin.createSudoer(adminPassword));
  // srv is made here by root, so the admin account cannot create share inside it and the folder
  // step has to go through the sudo retry at the later prompt.
  std::filesystem::create_directories(sandbox.root() / "srv");  // root's: the admin cannot create in it
  const auto folder = sandbox.root() / "srv" / "share";

  Terminal term(sandbox.programOptions(admin.name()));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_NO_FATAL_FAILURE(fillShareForm(term, folder.string(), user.name()));
  ASSERT_TRUE(press(term, "does not exist. Create it with useradd", "y"));
  ASSERT_TRUE(press(term, "Retry user creation with sudo", "y"));
  ASSERT_TRUE(answer(term, "password for " + admin.name(), adminPassword));
  ASSERT_TRUE(press(term, "Set a Samba password for", "y"));
  ASSERT_TRUE(press(term, "Retry Samba password setup with sudo", "y"));
  ASSERT_TRUE(answer(term, "New SMB password:", kSambaPassword));
  ASSERT_TRUE(answer(term, "Retype new SMB password:", kSambaPassword));
  ASSERT_TRUE(press(term, "Data -> " + folder.string(), "w"));
  ASSERT_TRUE(press(term, "Create this folder now", "y"));
  ASSERT_TRUE(press(term, "Retry folder creation with sudo", "y"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "y"));
  // The chmod and chown offers share the same text, so the count given to waitForWritten tells
  // them apart: the first is for chmod, the second for chown, and the key is sent straight after
  // each.
  ASSERT_TRUE(waitForWritten(term, "Retry with sudo", 1)) << term.dump();  // chmod
  term.sendKeys("y");
  ASSERT_TRUE(waitForWritten(term, "Retry with sudo", 2)) << term.dump();  // chown
  term.sendKeys("y");
  ASSERT_TRUE(press(term, "Retry saving with sudo", "y"));
  ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  EXPECT_TRUE(term.waitForText("Backup saved to /etc/samba/smb.conf.bak.")) << term.dump();
  const std::string shown = normalScreenText(term);
  // Each step that was refused must have shown its reason on the screen: the account, the Samba
  // password, the folder's creation, its permissions, its ownership and the save.
  for (const char* reason : {"Creating a Linux user usually needs administrator permission.",
                             "Setting a Samba password usually needs administrator permission.",
                             "Creating that folder needs administrator permission.",
                             "Changing folder permissions needs administrator permission.",
                             "Changing folder ownership needs administrator permission.",
                             "Saving Samba settings usually needs administrator permission."}) {
    EXPECT_NE(shown.find(reason), std::string::npos) << reason << "\n" << shown;
  }
  // The temporary files of the sudo steps go under the sandbox's tmp folder, which must be empty
  // once the program has exited.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.tmp())) << "no temporary file left behind";
  ASSERT_NO_FATAL_FAILURE(expectShareAdded(sandbox, folder, user));
}

}  // namespace
}  // namespace tarnwick::e2e
