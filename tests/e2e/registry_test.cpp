// Shares kept in Samba's registry, through the real binary in a pty: the
// registry lives in the sandbox's state folder (its smb.conf says so, and
// includes the registry), changed through the real net conf and served by a
// loopback smbd, which lists a registry share without a restart.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// Takes string_view so screen text, command output and literals can all be passed without building
// a std::string first.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What the screens said, as one line of words: frame characters dropped and
// white space (line breaks of wrapped text) made one space.
std::string wordsOf(std::string_view text) {
  std::string words;
  for (std::size_t i = 0; i < text.size();) {
    // Each of the two frame characters is three bytes in UTF-8, so three bytes are compared and
    // skipped. A skipped frame adds no space, so "a │ b" still becomes "a b": the second blank
    // finds a space already last.
    if (text.substr(i, 3) == "\u2502" || text.substr(i, 3) == "\u2503") {
      i += 3;
      continue;
    }
    const char c = text[i++];
    if (c == ' ' || c == '\n' || c == '\t') {
      // Leading white space is dropped and any run of blanks, tabs and line breaks becomes one
      // space. A trailing run still leaves one space, e.g. "ab \n" gives "ab ".
      if (!words.empty() && words.back() != ' ') {
        words += ' ';
      }
      continue;
    }
    words += c;
  }
  return words;
}

// The programs every test in this file calls, directly or through the program under test; without
// them a test is skipped rather than failed.
bool peersPresent() {
  return havePrograms({"unshare", "net", "smbd", "smbclient", "testparm"});
}

// A Samba sandbox whose smb.conf includes the registry, which lives in its
// state folder.
class RegistrySandbox : public SambaSandbox {
 public:
  // Every sandbox starts with an smb.conf that includes the registry. A test that wants the file
  // without the include writes config() again afterwards.
  RegistrySandbox() { writeText(config(), global()); }
  // The exact text the tests expect smb.conf to hold after a session that left the file's shares
  // alone.
  [[nodiscard]] std::string global() const { return globalSection() + "    include = registry\n"; }
  // net conf on the sandbox's registry, from the test's side of the mounts.
  [[nodiscard]] CommandResult net(std::vector<std::string> args) const {
    // The command is built as net -s <sandbox smb.conf> conf <args>. This makes net read the
    // sandbox's settings, and with them its registry, instead of the system's.
    args.insert(args.begin(), {"net", "-s", config().string(), "conf"});
    return runCommand(args, "", support::Stderr::Dropped);
  }
  // The tests compare this output exactly. An empty registry is expected to give "", and a share
  // to appear as "[name]\n\tparam = value".
  [[nodiscard]] std::string registryText() const { return net({"list"}).output; }
  // The tests assert one backup per change that wrote the registry, and none when the change was
  // refused.
  [[nodiscard]] std::vector<std::filesystem::path> registryBackups() const {
    return backupsOf(etcSamba() / "smb.conf.registry");
  }
  // The share list a client gets from the loopback smbd.
  [[nodiscard]] std::string sharesListed() const {
    // -N lists anonymously. The listing carries each share's comment, which is what the tests
    // search for to tell an edit reached smbd.
    return runCommand({"smbclient", "-L", "//127.0.0.1", "-p", std::to_string(port()), "-N"}).output;
  }
};

// Ends a session that wrote: the folder offer declined, Samba reloaded.
void writeAndReload(Terminal& term, const std::string& menuText) {
  // Each press waits for its text before sending the key, so this exact order of prompts is
  // required: write, decline the folder offer, reload, leave.
  ASSERT_TRUE(press(term, menuText, "w"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
  ASSERT_TRUE(press(term, "Reload Samba now", "y"));
  ASSERT_TRUE(press(term, "Changes Written", "q"));
  // The exit status is checked before it is dereferenced, so a session that never exits fails here
  // with a screen dump.
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
}

TEST(RegistryE2E, AShareAddedToTheRegistryIsServedAndAnEditADeleteAndARestoreReachIt) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace and Samba's registry");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare) and samba (net, smbd, testparm), smbclient");
  RegistrySandbox sandbox;
  const auto folder = sandbox.root() / "reg";
  std::filesystem::create_directory(folder);
  // smbd is started before the share exists. The listing at the end therefore shows that a
  // registry share is served without a restart.
  SmbServer server(sandbox);
  ASSERT_TRUE(server.waitReady()) << readText(sandbox.root() / "smbd.out");

  {
    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "a"));
    // The form at once, as without a registry; where to keep it after.
    ASSERT_TRUE(answer(term, "Share name", "Reg"));
    ASSERT_TRUE(answer(term, "Path", folder.string()));
    ASSERT_TRUE(answer(term, "Comment", "Kept in the registry"));
    ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
    ASSERT_TRUE(answer(term, "Valid users", ""));
    // "r" keeps the new share in the registry rather than in smb.conf.
    ASSERT_TRUE(press(term, "Where To Keep The Share", "r"));
    // The "(registry)" tag on the menu line shows where the share went before the write is even
    // made.
    ASSERT_NO_FATAL_FAILURE(writeAndReload(term, "Reg -> " + folder.string() + " (registry)"));
    EXPECT_TRUE(contains(normalScreenText(term), "Samba's registry changed through net conf."));
  }
  EXPECT_EQ(readText(sandbox.config()), sandbox.global()) << "smb.conf stays as it was";
  EXPECT_TRUE(contains(sandbox.registryText(), "[Reg]\n\tpath = " + folder.string()))
      << sandbox.registryText();
  EXPECT_TRUE(contains(sandbox.sharesListed(), "Kept in the registry")) << sandbox.sharesListed();
  // The first write to the registry made exactly one backup.
  ASSERT_EQ(sandbox.registryBackups().size(), 1U);
  struct stat st{};
  ASSERT_EQ(::stat(sandbox.registryBackups().front().c_str(), &st), 0);
  // The low nine permission bits must be 0600, i.e. read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600U) << "the registry's backup is root's alone";

  {
    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "e"));
    // "1" picks the first, and only, share in the list.
    ASSERT_TRUE(press(term, "Reg (registry)", "1"));
    ASSERT_TRUE(press(term, "Share name", "\r"));
    ASSERT_TRUE(press(term, "Path", "\r"));
    ASSERT_TRUE(answer(term, "Comment", "Edited in the registry"));
    ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Valid users", "\r"));
    ASSERT_NO_FATAL_FAILURE(writeAndReload(term, "1 unsaved change"));
  }
  // Only the comment changed, so finding the new comment in the anonymous listing shows the edit
  // was served.
  EXPECT_TRUE(contains(sandbox.sharesListed(), "Edited in the registry")) << sandbox.sharesListed();

  {
    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    // The delete flow has no folder offer, which is why this session does not go through
    // writeAndReload.
    ASSERT_TRUE(press(term, "Server Share Editor", "d"));
    ASSERT_TRUE(press(term, "Reg (registry)", "1"));
    ASSERT_TRUE(press(term, "Delete share \"Reg\"", "y"));
    ASSERT_TRUE(press(term, "1 unsaved change", "w"));
    ASSERT_TRUE(press(term, "Reload Samba now", "y"));
    ASSERT_TRUE(press(term, "Changes Written", "q"));
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
  }
  EXPECT_FALSE(contains(sandbox.sharesListed(), "Reg")) << sandbox.sharesListed();
  EXPECT_EQ(sandbox.registryText(), "");

  // The backup the delete made is the newest: restoring it brings the share back.
  auto backups = sandbox.registryBackups();
  // Three backups, one each for the add, the edit and the delete.
  ASSERT_EQ(backups.size(), 3U);
  // Backups are ordered by modification time. The newest then gets 5 more seconds, so it stays
  // newest even if the three writes shared one timestamp.
  std::ranges::sort(backups, [](const auto& a, const auto& b) {
    return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
  });
  std::filesystem::last_write_time(
      backups.back(), std::filesystem::last_write_time(backups.back()) + std::chrono::seconds(5));
  {
    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "r"));
    ASSERT_TRUE(press(term, "Restore A Backup", "1"));
    // The preview must show the registry as it was before the delete, with the edited comment.
    ASSERT_TRUE(term.waitForText("comment = Edited in the registry")) << term.dump();
    // "q" only closes the preview; the restore question follows it.
    ASSERT_TRUE(press(term, "What restoring", "q"));
    ASSERT_TRUE(press(term, "Restore this backup", "y"));
    // Restored like any save: Samba reloads it on request.
    ASSERT_TRUE(press(term, "Reload Samba now", "y"));
    ASSERT_TRUE(press(term, "Backup Restored", "q"));
    ASSERT_TRUE(press(term, "Reg -> " + folder.string() + " (registry)", "q"));
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
    EXPECT_TRUE(
        contains(normalScreenText(term), "Restored Samba's registry from /etc/samba/smb.conf.registry.bak."))
        << normalScreenText(term);
    EXPECT_TRUE(contains(normalScreenText(term), "Samba reloaded its settings.")) << normalScreenText(term);
  }
  // The restored share is served again, with its edited comment.
  EXPECT_TRUE(contains(sandbox.sharesListed(), "Edited in the registry")) << sandbox.sharesListed();
}

TEST(RegistryE2E, ABadValueIsRefusedInSambasWordsWithTheRegistryUnchangedAndTheEditKept) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace and Samba's registry");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare) and samba (net, testparm)");
  RegistrySandbox sandbox;
  const auto folder = sandbox.root() / "reg";
  std::filesystem::create_directory(folder);
  // The share is put straight into the registry through net, so the program meets it as an
  // existing registry share.
  ASSERT_EQ(sandbox.net({"setparm", "Reg", "path", folder.string()}).status, 0);
  const std::string before = sandbox.registryText();
  // A testparm that lists nothing: names and values are taken as typed, and
  // net conf is what refuses them.
  std::filesystem::create_directory(sandbox.path("bin"));
  writeText(sandbox.path("bin") / "testparm", "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(sandbox.path("bin") / "testparm", std::filesystem::perms(0755));
  Options options = sandbox.programOptions();
  // The sandbox's bin comes first in PATH, so the stub shadows the real testparm while net and the
  // rest are still found.
  options.env["PATH"] =
      sandbox.path("bin").string() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

  Terminal term(options);
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "t"));
  ASSERT_TRUE(press(term, "Reg (registry)", "1"));
  ASSERT_TRUE(press(term, "Add a setting", "a"));
  ASSERT_TRUE(answer(term, "Setting name", "read only"));
  ASSERT_TRUE(answer(term, "Value for read only", "maybe"));
  ASSERT_TRUE(press(term, "Add a setting", "b"));
  ASSERT_TRUE(press(term, "1 unsaved change", "w"));
  // Declining the folder offer leads on to the save, which net conf refuses.
  ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
  ASSERT_TRUE(term.waitForText("1 unsaved change")) << term.dump();
  // The refusal wraps across framed lines, so it is matched as one run of words.
  const std::string shown = wordsOf(term.screenText());
  EXPECT_TRUE(contains(shown,
                       "Nothing was saved: Samba refuses the change of registry share \"Reg\": invalid value "
                       "'maybe' given for parameter 'read only'. Your changes are kept"))
      << shown;
  EXPECT_EQ(sandbox.registryText(), before);
  // The refusal came before anything was written, so no backup was taken.
  EXPECT_TRUE(sandbox.registryBackups().empty()) << "nothing was changed, so nothing was backed up";
  ASSERT_TRUE(press(term, "1 unsaved change", "q"));
  // The program exits without saving, and the registry is checked again afterwards.
  ASSERT_TRUE(press(term, "Quit without saving", "y"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(sandbox.registryText(), before);
}

// Five shares of smb.conf, in the form the file keeps them.
std::string fiveShares(const std::filesystem::path& root) {
  std::string text;
  // Even numbers get read only = yes. So team2 and team4 are read-only, and team1, team3 and team5
  // are writable.
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    // Each share starts with "\n", so a blank line stands before every share, the first one
    // included.
    text += "\n[team" + n + "]\n    path = " + (root / ("team" + n)).string() + "\n    comment = Team " + n +
            "\n    read only = " + (i % 2 == 0 ? "yes" : "no") + "\n    valid users = root\n";
  }
  return text;
}

// testparm's reading of every share, without [global].
std::string sharesOfTestparm(const RegistrySandbox& sandbox) {
  // testparm -s prints the configuration as Samba reads it, with the registry's shares included
  // when smb.conf includes the registry.
  auto parm = runCommand({"testparm", "-s", sandbox.config().string()}, "", support::Stderr::Dropped);
  EXPECT_EQ(parm.status, 0) << parm.output;
  // The output is cut at the first team share, so [global] is left out. [global] gains include =
  // registry during the move and would otherwise differ.
  const std::size_t first = parm.output.find("\n[team");
  return first == std::string::npos ? "" : parm.output.substr(first);
}

// Expects the workflow menu already passed. The key picks the direction, "a" marks all five
// shares, "m" moves them, and the summary is closed before the move is confirmed.
void moveAllShares(Terminal& term, const std::string& key, const std::string& title) {
  ASSERT_TRUE(press(term, "Server Share Editor", key));
  ASSERT_TRUE(press(term, title, "a"));
  ASSERT_TRUE(press(term, "5 of 5 marked", "m"));
  ASSERT_TRUE(term.waitForText("5 shares move from")) << term.dump();
  ASSERT_TRUE(press(term, "What moves", "q"));
  ASSERT_TRUE(press(term, "Move these shares now", "y"));
}

TEST(RegistryE2E, FiveSharesMovedToTheRegistryAndBackReadTheSameInTestparm) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace and Samba's registry");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare) and samba (net, testparm)");
  RegistrySandbox sandbox;
  // This replaces the constructor's smb.conf, so the file starts without include = registry and
  // with the five shares.
  writeText(sandbox.config(), sandbox.globalSection() + fiveShares(sandbox.root()));
  // testparm's reading of the five shares from the file; both moves must leave it unchanged.
  const std::string served = sharesOfTestparm(sandbox);
  ASSERT_TRUE(contains(served, "[team5]")) << served;

  {
    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_NO_FATAL_FAILURE(moveAllShares(term, "g", "Move Shares To The Registry"));
    ASSERT_TRUE(press(term, "team1 -> " + (sandbox.root() / "team1").string() + " (registry)", "q"));
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
  }
  // The blank line that stood before the first share stays where it was.
  EXPECT_EQ(readText(sandbox.config()), sandbox.global() + "\n")
      << "the shares left, include = registry came last";
  EXPECT_TRUE(contains(sandbox.registryText(), "[team3]\n\tpath = ")) << sandbox.registryText();
  EXPECT_EQ(sharesOfTestparm(sandbox), served);
  // The move made one backup of smb.conf and one of the registry.
  EXPECT_EQ(sandbox.backups().size(), 1U);
  EXPECT_EQ(sandbox.registryBackups().size(), 1U);

  {
    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_NO_FATAL_FAILURE(moveAllShares(term, "f", "Move Shares To The File"));
    ASSERT_TRUE(press(term, "Moved 5 shares into /etc/samba/smb.conf.", "q"));
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
  }
  EXPECT_EQ(sandbox.registryText(), "");
  EXPECT_EQ(sharesOfTestparm(sandbox), served);
}

TEST(RegistryE2E, AMoveWhoseImportFailsLeavesTheRegistryAsItWas) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace and Samba's registry");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare) and samba (net, testparm)");
  RegistrySandbox sandbox;
  const std::string file = sandbox.globalSection() + fiveShares(sandbox.root());
  writeText(sandbox.config(), file);
  // A registry share that exists before the move. The rollback must keep it.
  ASSERT_EQ(sandbox.net({"setparm", "kept", "path", "/srv/kept"}).status, 0);
  const std::string before = sandbox.registryText();
  // A net whose third import into the real registry fails, as a registry
  // that cannot take more would; the registry of the check is left alone.
  std::filesystem::create_directory(sandbox.path("bin"));
  // The stub counts only imports made with -s /etc/samba/smb.conf, keeping the count in
  // bin/net.count. Imports 1 and 2 go through and the third fails with exit 255. Every other call,
  // including imports into the check's registry, runs the real net.
  writeText(sandbox.path("bin") / "net",
            "#!/bin/sh\n"
            "case \" $* \" in *\" -s /etc/samba/smb.conf conf import \"*)\n"
            "  n=$(cat \"$0.count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$0.count\"\n"
            "  if [ $n -ge 3 ]; then echo 'error importing service: SBC_ERR_BADFILE'; exit 255; fi;;\n"
            "esac\n"
            "exec /usr/bin/net \"$@\"\n");
  std::filesystem::permissions(sandbox.path("bin") / "net", std::filesystem::perms(0755));
  Options options = sandbox.programOptions();
  options.env["PATH"] =
      sandbox.path("bin").string() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

  Terminal term(options);
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_NO_FATAL_FAILURE(moveAllShares(term, "g", "Move Shares To The Registry"));
  ASSERT_TRUE(press(term, "Nothing was moved", "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  const std::string shown = wordsOf(normalScreenText(term));
  EXPECT_TRUE(
      contains(shown,
               "Nothing was moved: net conf import \"team3\": error importing service: SBC_ERR_BADFILE; "
               "I put the registry back as it was."))
      << shown;
  // echo writes the count with a line break. "3\n" means the import stopped at the first failure.
  EXPECT_EQ(readText(sandbox.path("bin") / "net.count"), "3\n")
      << "the third import failed, and no more came";
  EXPECT_EQ(sandbox.registryText(), before);
  // smb.conf still holds all five shares.
  EXPECT_EQ(readText(sandbox.config()), file);
  // One backup, taken before the move began.
  EXPECT_EQ(sandbox.registryBackups().size(), 1U);
}

TEST(RegistryE2E, AnOrdinaryAccountReadsAndChangesTheRegistryThroughSudo) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: an account, a sudoers rule and a private mount namespace");
  E2E_REQUIRE(peersPresent() && havePrograms({"sudo", "chpasswd", "useradd", "setpriv"}),
              "needs sudo, passwd, util-linux and samba");
  RegistrySandbox sandbox;  // root's, as /etc/samba and Samba's state are
  // A share with a comment and no path, for the backup to hold.
  ASSERT_EQ(sandbox.net({"setparm", "kept", "comment", "Kept as it was"}).status, 0);
  ScopedAccount admin(uniqueName("twregadm"));
  const std::string password = "Admin-pass-9";
  ASSERT_TRUE(admin.createSudoer(password));
  const auto folder = sandbox.root() / "reg";
  std::filesystem::create_directory(folder);

  // The program runs as the new account, so reading the root-owned registry fails at first.
  Terminal term(sandbox.programOptions(admin.name()));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  // This offer follows the failed read, and the sudo password is answered next.
  ASSERT_TRUE(press(term, "Retry reading the registry with sudo", "y"));
  ASSERT_TRUE(answer(term, "password for " + admin.name(), password));
  // "kept" has no path, so its line reads "kept -> " + "" + " (registry)", with two spaces.
  ASSERT_TRUE(press(term, "kept ->  (registry)", "a"));
  ASSERT_TRUE(answer(term, "Share name", "Reg"));
  ASSERT_TRUE(answer(term, "Path", folder.string()));
  // A comment starting with a dash must reach the registry as the value itself.
  ASSERT_TRUE(answer(term, "Comment", "-rf"));
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", ""));
  ASSERT_TRUE(press(term, "Where To Keep The Share", "r"));
  ASSERT_TRUE(press(term, "1 unsaved change", "w"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
  ASSERT_TRUE(press(term, "Changes Written", "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
  EXPECT_TRUE(contains(normalScreenText(term), "Reading Samba's registry needs administrator permission."));
  EXPECT_TRUE(contains(sandbox.registryText(), "[Reg]\n\tpath = " + folder.string() + "\n\tcomment = -rf\n"))
      << sandbox.registryText();
  const auto backups = sandbox.registryBackups();
  ASSERT_EQ(backups.size(), 1U);
  struct stat st{};
  ASSERT_EQ(::stat(backups.front().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0U) << "the backup made through sudo is root's";
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  // The backup holds the registry before the add: only kept, in net conf list form.
  EXPECT_EQ(readText(backups.front()), "[kept]\n\tcomment = Kept as it was\n\n");
  // The temporary folder must be empty once the session ends.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.tmp())) << "the registry of the check went with its folder";
}

// The question the registry's users ask: why is a share of the registry not
// served? smb.conf never includes it. The health check says so, adds
// include = registry last in [global] on request, and then names the file's
// share that the registry's of the same name hides; after Write, testparm
// reads the registry's shares.
TEST(RegistryE2E, TheHealthCheckNamesARegistrySmbConfLeavesOutAndBringsItIn) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace and Samba's registry");
  E2E_REQUIRE(peersPresent(), "needs util-linux (unshare) and samba (net, testparm)");
  RegistrySandbox sandbox;
  const auto folder = sandbox.root() / "reg";
  std::filesystem::create_directory(folder);
  // The file has its own [Reg], with the same name as a registry share.
  const std::string file = sandbox.globalSection() + "\n[Reg]\n    path = " + folder.string() + "\n";
  writeText(sandbox.config(), file);
  // The registry holds Reg and more, and more exists only in the registry.
  ASSERT_EQ(sandbox.net({"setparm", "Reg", "path", folder.string()}).status, 0);
  ASSERT_EQ(sandbox.net({"setparm", "more", "path", folder.string()}).status, 0);

  Terminal term(sandbox.programOptions());
  // The folder offer is answered "n" whenever it shows, since the test does not step through the
  // points where it appears.
  term.replyToEvery("Adjust this folder now", "n");
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "h"));
  ASSERT_TRUE(term.waitForText("Health Check")) << term.dump();
  const std::string leftOut =
      "Samba's registry holds 2 shares that Samba does not serve: smb.conf has no include = registry (Reg, "
      "more).";
  // The health check's text wraps in a frame, so the screen is polled for the message as one run
  // of words.
  ASSERT_TRUE(term.waitUntil([&] { return contains(wordsOf(term.screenText()), leftOut); }, leftOut))
      << term.dump();
  term.sendKeys("q");
  ASSERT_TRUE(press(term, "Add include = registry last in [global]", "y"));
  // After the include is added, the menu line marks the file's Reg as not served. "h" opens the
  // health check again.
  ASSERT_TRUE(press(term, "Reg -> " + folder.string() + " (not served: the registry's is)", "h"));
  const std::string hidden =
      "Share Reg of /etc/samba/smb.conf is not served: Samba's registry has a share of "
      "that name, which Samba serves in its place.";
  ASSERT_TRUE(term.waitUntil([&] { return contains(wordsOf(term.screenText()), hidden); }, hidden))
      << term.dump();
  // The left-out message must be gone now that the include is in place.
  EXPECT_FALSE(contains(wordsOf(term.screenText()), leftOut)) << term.dump();
  term.sendKeys("q");
  ASSERT_TRUE(press(term, "unsaved change", "w"));
  ASSERT_TRUE(press(term, "Changes Written", "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
  // global() ends with include = registry, so this shows the line went last in [global] and the
  // file's [Reg] was kept.
  EXPECT_EQ(readText(sandbox.config()), sandbox.global() + "\n[Reg]\n    path = " + folder.string() + "\n")
      << "include = registry came last in [global], and nothing else changed";
  const CommandResult parm =
      runCommand({"testparm", "-s", sandbox.config().string()}, "", support::Stderr::Dropped);
  // [more] exists only in the registry, so testparm listing it shows the include took effect.
  EXPECT_TRUE(contains(parm.output, "[more]")) << parm.output;
}

}  // namespace
}  // namespace tarnwick::e2e
