// The administrator's loop as an ordinary account with a real sudo: the
// program runs as that account on a root-owned smb.conf, and every step that
// needs root (the save, the reload, the restore, reading Samba's accounts)
// goes through sudo, whose password prompt is answered through the terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// The same password is given to the sudoer account when it is created and typed at each sudo
// prompt, so every root step in these tests depends on the two matching.
constexpr const char* kAdminPassword = "Loop-admin-5";

// Every test here requires all of these programs. sudo, chpasswd, useradd and userdel make the
// admin account, unshare and setpriv come from util-linux, and the Samba tools serve, reload and
// list accounts.
bool peersPresent() {
  return havePrograms({"unshare", "setpriv", "sudo", "chpasswd", "useradd", "userdel", "smbd", "smbclient",
                       "smbcontrol", "testparm", "pdbedit", "smbpasswd"});
}

// This is a plain substring test, and an empty part is always found, because find("") returns 0.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Holds owner, group and permission bits as one comparable value, so a save or restore that
// recreated the file with other ownership or another mode shows up as a single mismatch.
struct Owner {
  unsigned uid = 0, gid = 0, mode = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};

// stat follows symbolic links, so this reports the target. On failure both ids become ~0u with
// mode 0, so a missing file never compares equal to a root-owned 0:0 result.
Owner ownerOf(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return {~0u, ~0u, 0};
  }
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so a regular file chmod'ed to 0664 compares as 0664.
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Lets gtest print a failing Owner readably, for example "0:100 664". The std::dec resets the
// stream to decimal so later output is not printed in octal.
std::ostream& operator<<(std::ostream& out, const Owner& owner) {
  return out << owner.uid << ":" << owner.gid << " " << std::oct << owner.mode << std::dec;
}

// sudo asks the admin for the password at every run; the terminal types it.
void typeSudoPasswords(Terminal& term, const ScopedAccount& admin) {
  // This is registered before the first key is pressed, so the reply is typed at each sudo prompt
  // that follows. promptsReplied then counts the answers, and the tests use that count to tell
  // which steps went through sudo.
  term.replyToEvery("[sudo] password for " + admin.name(), std::string(kAdminPassword) + "\r");
}

TEST(AdminLoopSudoE2E, AShareSavedAndReloadedThroughSudoIsServed) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: accounts, a sudoers rule, a mount namespace and smbd");
  E2E_REQUIRE(peersPresent(), "needs sudo, passwd, util-linux and samba");
  SambaSandbox sandbox;  // root-owned, as /etc/samba is
  ScopedAccount admin(uniqueName("twloop"));
  // EveryTime makes sudo ask at each run instead of remembering the password for a while, so every
  // root step meets its own prompt and can be counted separately.
  ASSERT_TRUE(admin.createSudoer(kAdminPassword, SudoAsks::EveryTime));
  const auto folder = sandbox.root() / "data";
  std::filesystem::create_directory(folder);
  // Taken before the program runs, so the check after the save shows that writing through sudo
  // kept the root-owned file's owner and mode.
  const Owner configOwner = ownerOf(sandbox.config());
  SmbServer server(sandbox);
  ASSERT_TRUE(server.waitReady()) << readText(sandbox.root() / "smbd.out");

  // The program runs as the admin account, which cannot write the root-owned config. The first
  // save therefore fails, and "Retry saving with sudo" is offered.
  Terminal term(sandbox.programOptions(admin.name()));
  typeSudoPasswords(term, admin);
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(answer(term, "Share name", "Reloaded"));
  ASSERT_TRUE(answer(term, "Path", folder.string()));
  ASSERT_TRUE(answer(term, "Comment", "Served at once"));
  // Enter takes each default. The expected text below shows them: browseable = yes, read only =
  // no, guest ok = no. The empty Valid users answer writes no line at all.
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", ""));
  ASSERT_TRUE(press(term, "Reloaded -> " + folder.string(), "w"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
  ASSERT_TRUE(press(term, "Retry saving with sudo", "y"));
  ASSERT_TRUE(press(term, "Reload Samba now so the new settings take effect", "y"));
  // Counted just before the reload's permission question, so the final count shows exactly one
  // more prompt, the one the reload itself met.
  const int beforeReload = term.promptsReplied();
  ASSERT_TRUE(press(term, "Reloading Samba needs administrator permission.", "y"));
  ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  const std::string shown = normalScreenText(term);
  EXPECT_TRUE(contains(shown, "Samba reloaded its settings.")) << shown;
  EXPECT_EQ(term.promptsReplied(), beforeReload + 1) << "the reload met sudo's own prompt";

  // The global section is kept byte for byte, and the new section follows it in this key order.
  EXPECT_EQ(readText(sandbox.config()),
            sandbox.globalSection() + "\n[Reloaded]\n    path = " + folder.string() +
                "\n    comment = Served at once\n    browseable = yes\n    read only = no\n"
                "    guest ok = no\n");
  EXPECT_EQ(ownerOf(sandbox.config()), configOwner);
  auto backups = sandbox.backups();
  // Exactly one backup exists, holding the text from before the save, which is the global section
  // alone.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readText(backups[0]), sandbox.globalSection());
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.tmp())) << "no temporary file left behind";

  // An anonymous (-N) listing against the sandbox port. It only shows "Reloaded" if the running
  // smbd took the new settings in.
  auto listed = runCommand({"smbclient", "-L", "//127.0.0.1", "-p", std::to_string(sandbox.port()), "-N",
                            "-s", sandbox.config().string()});
  EXPECT_TRUE(contains(listed.output, "Reloaded")) << listed.output << readText(sandbox.root() / "smbd.out");
}

TEST(AdminLoopSudoE2E, ARestoreThroughSudoBringsTheEarlierBytesBackAndKeepsTheFilesOwnerAndMode) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: accounts, a sudoers rule and a mount namespace");
  E2E_REQUIRE(peersPresent(), "needs sudo, passwd, util-linux and samba");
  SambaSandbox sandbox;
  ScopedAccount admin(uniqueName("twloop"));
  ASSERT_TRUE(admin.createSudoer(kAdminPassword, SudoAsks::EveryTime));
  // A group and mode of its own, which a replace that forgot them would lose.
  ASSERT_EQ(::chown(sandbox.config().c_str(), 0, 100), 0);
  ASSERT_EQ(::chmod(sandbox.config().c_str(), 0664), 0);
  const Owner configOwner = ownerOf(sandbox.config());
  const std::string earlier =
      sandbox.globalSection() + "\n[Earlier]\n    path = /srv/earlier\n    comment = x\n";
  const std::string current = readText(sandbox.config());
  // Root's, for root alone, as every backup a save through sudo leaves.
  const auto kept = sandbox.etcSamba() / "smb.conf.bak.20250314T090502Z";
  writeText(kept, earlier);
  // Made root-only, so the admin account cannot read the backup directly. That is why showing it
  // asks for administrator permission first.
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);

  Terminal term(sandbox.programOptions(admin.name()));
  typeSudoPasswords(term, admin);
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "r"));
  // The suffix 20250314T090502Z is shown as 2025-03-14 09:05:02 UTC. It is the only backup, so it
  // is entry 1.
  ASSERT_TRUE(press(term, "2025-03-14 09:05:02 UTC", "1"));
  ASSERT_TRUE(press(term, "Reading that backup needs administrator permission.", "y"));
  ASSERT_TRUE(press(term, "+[Earlier]", "q"));
  ASSERT_TRUE(press(term, "Restore this backup", "y"));
  const int beforeSave = term.promptsReplied();
  ASSERT_TRUE(press(term, "Retry saving with sudo", "y"));
  ASSERT_TRUE(press(term, "Backup Restored", "q")) << term.dump();
  ASSERT_TRUE(press(term, "Earlier -> /srv/earlier", "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  // At this point only reading the backup has met sudo, so exactly one prompt has been answered.
  EXPECT_EQ(beforeSave, 1) << "reading the backup met sudo's prompt";
  EXPECT_GT(term.promptsReplied(), beforeSave) << "so did the save";

  EXPECT_EQ(readText(sandbox.config()), earlier);
  EXPECT_EQ(ownerOf(sandbox.config()), configOwner);
  auto backups = sandbox.backups();
  ASSERT_EQ(backups.size(), 2u);
  // The backup the restore made is whichever of the two is not the planted one.
  const auto made = backups[0] == kept ? backups[1] : backups[0];
  EXPECT_EQ(readText(made), current);
  // The new backup is root's with mode 0600, even though the config itself is group 100 with mode
  // 0664.
  EXPECT_EQ(ownerOf(made), (Owner{0, 0, 0600}));
  EXPECT_EQ(readText(kept), earlier) << "the restored backup stays";
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.tmp())) << "no temporary file left behind";
}

TEST(AdminLoopSudoE2E, TheHealthCheckReadsSambasAccountsThroughSudo) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: accounts, a sudoers rule and a mount namespace");
  E2E_REQUIRE(peersPresent(), "needs sudo, passwd, util-linux and samba");
  SambaSandbox sandbox;
  ScopedAccount admin(uniqueName("twloop"));
  ScopedAccount bare(uniqueName("twbare"));
  ScopedAccount known(uniqueName("twknown"));
  ASSERT_TRUE(admin.createSudoer(kAdminPassword, SudoAsks::EveryTime));
  ASSERT_TRUE(bare.createServiceAccount());
  ASSERT_TRUE(known.createServiceAccount());
  const auto folder = sandbox.root() / "team";
  std::filesystem::create_directory(folder);
  writeText(sandbox.config(), sandbox.globalSection() + "\n[Team]\n    path = " + folder.string() +
                                  "\n    valid users = " + bare.name() + " " + known.name() + "\n");
  // -s reads the new password twice from standard input, so "known" gets a Samba password and
  // "bare" gets none.
  auto added = runCommand({"smbpasswd", "-c", sandbox.config().string(), "-a", "-s", known.name()},
                          "Known-pass-1\nKnown-pass-1\n");
  ASSERT_EQ(added.status, 0) << added.output;

  Terminal term(sandbox.programOptions(admin.name()));
  typeSudoPasswords(term, admin);
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "h"));
  // pdbedit needs root to read Samba's accounts, so the account check is retried through sudo.
  ASSERT_TRUE(press(term, "Retry reading the Samba accounts with sudo", "y"));
  ASSERT_TRUE(press(term, "Health Check", "q"));
  ASSERT_TRUE(press(term, "Set a Samba password for", "n"));
  ASSERT_TRUE(press(term, "Team -> " + folder.string(), "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  // Only the account read met sudo. Declining to set a password ran nothing as root.
  EXPECT_EQ(term.promptsReplied(), 1) << "pdbedit met sudo's prompt";

  const std::string shown = normalScreenText(term);
  EXPECT_TRUE(contains(shown, "Account " + bare.name() + " (share Team): it has no Samba password."))
      << shown;
  // An account with a working Samba password is not reported at all.
  EXPECT_FALSE(contains(shown, "Account " + known.name())) << shown;
  EXPECT_FALSE(contains(shown, "I couldn't read the Samba accounts")) << shown;
  // What the report says, Samba's own tool says too.
  auto listed = runCommand({"pdbedit", "-s", sandbox.config().string(), "-L"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_FALSE(contains(listed.output, bare.name() + ":")) << listed.output;
  EXPECT_TRUE(contains(listed.output, known.name() + ":")) << listed.output;
}

}  // namespace
}  // namespace tarnwick::e2e
