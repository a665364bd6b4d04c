// The protection switches of `shares set` against a real smbd on the loopback
// interface: previous versions from @GMT folders the test makes, a file
// deleted through smbclient kept in the recycle bin with its folder, and the
// retention rule removing it once it is old, run by the real
// systemd-tmpfiles on that rule alone. /etc/tmpfiles.d is a copy of the
// test's own in a private mount namespace.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

constexpr std::string_view kSecret = "Pa55-e2e-pr0tect";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Runs script in a mount namespace where `tmpfiles` is /etc/tmpfiles.d, once a
// marker proves the bind took effect; arguments reach it as $1, $2, ...
CommandResult inPrivateEtc(const std::filesystem::path& tmpfiles, const std::string& script,
                           const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "unshare",
      "--mount",
      "--propagation",
      "private",
      "sh",
      "-c",
      "mount --bind \"$0\" /etc/tmpfiles.d && test -e /etc/tmpfiles.d/.sandbox && " + script,
      tmpfiles.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

TEST(Protection, PreviousVersionsRecycleBinAndItsRetentionThroughARealSmbd) {
  E2E_REQUIRE(havePrograms({"smbd", "smbclient", "smbpasswd", "useradd", "userdel", "systemd-tmpfiles"}),
              "needs samba (smbd, smbpasswd), smbclient and systemd-tmpfiles");
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and mount namespaces");
  ScopedAccount user(uniqueName("twprot"));
  ASSERT_TRUE(user.createServiceAccount());
  SambaSandbox samba;
  const std::filesystem::path share = samba.root() / "docs";
  // Two snapshots of the share, each with its own doc.txt.
  for (const char* stamp : {"@GMT-2026.01.02-03.04.05", "@GMT-2026.02.03-04.05.06"}) {
    std::filesystem::create_directories(share / ".snapshots" / stamp);
    writeText(share / ".snapshots" / stamp / "doc.txt", std::string("as it was at ") + stamp + "\n");
  }
  writeText(share / "doc.txt", "as it is now\n");
  ASSERT_EQ(runCommand({"chown", "-R", user.name(), share.string()}).status, 0);
  writeText(samba.config(), samba.globalSection() + "[docs]\n    path = " + share.string() +
                                "\n    read only = no\n    valid users = " + user.name() + "\n");
  const std::string password(kSecret);
  ASSERT_EQ(runCommand({"smbpasswd", "-c", samba.config().string(), "-a", "-s", user.name()},
                       password + "\n" + password + "\n")
                .status,
            0);
  const std::filesystem::path tmpfiles = samba.path("tmpfiles.d");
  std::filesystem::create_directory(tmpfiles);
  writeText(tmpfiles / ".sandbox", "");

  // The switches, through the command; the rule is shown, then written.
  CommandResult set =
      inPrivateEtc(tmpfiles, "\"$1\" -config \"$2\" shares set docs --previous-versions auto --recycle-bin 7",
                   {TARNWICK_BINARY, samba.config().string()});
  ASSERT_EQ(set.status, 0) << set.output;
  EXPECT_TRUE(contains(set.output, "Samba will offer 2 previous versions")) << set.output;
  EXPECT_TRUE(contains(set.output, "Writing /etc/tmpfiles.d/tarnwick-recycle-docs.conf:")) << set.output;
  const std::string rule = readText(tmpfiles / "tarnwick-recycle-docs.conf");
  EXPECT_TRUE(contains(rule, "e " + (share / ".recycle").string() + " - - - aM:7d\n")) << rule;
  // A second identical run changes nothing.
  CommandResult again =
      inPrivateEtc(tmpfiles, "\"$1\" -config \"$2\" shares set docs --previous-versions auto --recycle-bin 7",
                   {TARNWICK_BINARY, samba.config().string()});
  EXPECT_TRUE(contains(again.output, "is already as asked; nothing changed")) << again.output;

  SmbServer server(samba);
  ASSERT_TRUE(server.waitReady()) << readText(samba.root() / "smbd.out");
  const auto smbclient = [&](const std::string& commands) {
    return runCommand({"smbclient", "//127.0.0.1/docs", "-p", std::to_string(samba.port()), "-s",
                       samba.config().string(), "-U", user.name() + "%" + password, "-c", commands});
  };
  CommandResult info = smbclient("allinfo doc.txt");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_TRUE(contains(info.output, "@GMT-2026.01.02-03.04.05")) << info.output;
  EXPECT_TRUE(contains(info.output, "@GMT-2026.02.03-04.05.06")) << info.output;

  writeText(samba.root() / "upload.txt", "deleted on purpose\n");
  CommandResult deleted =
      smbclient("mkdir sub; put " + (samba.root() / "upload.txt").string() + " sub\\old.txt; put " +
                (samba.root() / "upload.txt").string() + " sub\\new.txt; del sub\\old.txt; del sub\\new.txt");
  ASSERT_EQ(deleted.status, 0) << deleted.output;
  const std::filesystem::path bin = share / ".recycle" / "sub";
  ASSERT_TRUE(std::filesystem::exists(bin / "old.txt")) << deleted.output;
  ASSERT_TRUE(std::filesystem::exists(bin / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(share / "sub" / "old.txt"));

  // Deleted ten days ago, as far as its times say: the rule removes it, and
  // only it.
  ASSERT_EQ(runCommand({"touch", "-d", "10 days ago", (bin / "old.txt").string()}).status, 0);
  CommandResult clean =
      inPrivateEtc(tmpfiles, "systemd-tmpfiles --clean /etc/tmpfiles.d/tarnwick-recycle-docs.conf", {});
  ASSERT_EQ(clean.status, 0) << clean.output;
  EXPECT_FALSE(std::filesystem::exists(bin / "old.txt"));
  EXPECT_TRUE(std::filesystem::exists(bin / "new.txt"));

  // The rule goes with the share.
  CommandResult removed = inPrivateEtc(tmpfiles, "\"$1\" -config \"$2\" shares remove docs",
                                       {TARNWICK_BINARY, samba.config().string()});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(std::filesystem::exists(tmpfiles / "tarnwick-recycle-docs.conf")) << removed.output;
}

// Deletes and renames through smbclient, written by full_audit where this
// machine keeps logs (Samba's own log files on a machine that runs no journal
// or syslog, one file per client), are in the audit viewer of the real
// program with the user and the address, newest first; each filter keeps
// only its lines, a name that would turn text round is shown harmless, and an
// ordinary account reads the root-only log folder through sudo.
TEST(Protection, AuditedChangesThroughARealSmbdAppearInTheViewerNewestFirst) {
  E2E_REQUIRE(havePrograms({"smbd", "smbclient", "smbpasswd", "useradd", "userdel", "testparm"}),
              "needs samba (smbd, smbpasswd, testparm) and smbclient");
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and mount namespaces");
  ScopedAccount alice(uniqueName("twauda"));
  ScopedAccount bob(uniqueName("twaudb"));
  ASSERT_TRUE(alice.createServiceAccount());
  ASSERT_TRUE(bob.createServiceAccount());
  SambaSandbox samba;
  const std::filesystem::path share = samba.root() / "docs";
  std::filesystem::create_directory(share);
  std::filesystem::permissions(share, std::filesystem::perms::all);
  writeText(samba.config(), samba.globalSection() + "[docs]\n    path = " + share.string() +
                                "\n    read only = no\n    valid users = " + alice.name() + " " + bob.name() +
                                "\n");
  const std::string password(kSecret);
  for (const ScopedAccount* account : {&alice, &bob}) {
    ASSERT_EQ(runCommand({"smbpasswd", "-c", samba.config().string(), "-a", "-s", account->name()},
                         password + "\n" + password + "\n")
                  .status,
              0);
  }
  CommandResult audit = runCommand(
      {TARNWICK_BINARY, "-config", samba.config().string(), "shares", "set", "docs", "--audit", "on"});
  ASSERT_EQ(audit.status, 0) << audit.output;
  EXPECT_TRUE(contains(audit.output, "the audit lines go to") ||
              contains(audit.output, "The audit lines go to"))
      << audit.output;

  SmbServer server(samba, true);
  ASSERT_TRUE(server.waitReady()) << readText(samba.root() / "smbd.out");
  writeText(samba.root() / "upload.txt", "some text\n");
  const std::string upload = (samba.root() / "upload.txt").string();
  const auto smbclient = [&](const ScopedAccount& account, const std::string& commands) {
    CommandResult done =
        runCommand({"smbclient", "//127.0.0.1/docs", "-p", std::to_string(samba.port()), "-s",
                    samba.config().string(), "-U", account.name() + "%" + password, "-c", commands});
    EXPECT_EQ(done.status, 0) << done.output;
  };
  // U+202E would show "invoice\u202Etxt.exe" as "invoiceexe.txt".
  smbclient(alice, "put " + upload + " report.txt; del report.txt; put " + upload +
                       " \"invoice\u202Etxt.exe\"; del \"invoice\u202Etxt.exe\"");
  smbclient(bob, "put " + upload + " notes.txt; rename notes.txt notes-old.txt");

  Terminal term(samba.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "t"));
  ASSERT_TRUE(press(term, "Choose A Share", "1"));
  ASSERT_TRUE(press(term, "Settings Of Share docs", "p"));
  // Shows the viewer for a filter and gives its screen.
  const auto view = [&](const std::string& filter) -> std::string {
    EXPECT_TRUE(press(term, "View the audit log", "4"));
    EXPECT_TRUE(answer(term, "Show lines whose user, file or operation", filter));
    EXPECT_TRUE(term.waitForText("newest first")) << term.dump();
    EXPECT_TRUE(term.waitForQuiet());
    std::string shown = term.screenText();
    term.sendKey("q");
    return shown;
  };
  const auto rowOf = [](const std::string& screen, const std::string& text) {
    const std::size_t at = screen.find(text);
    return at == std::string::npos ? -1
                                   : static_cast<int>(std::count(screen.begin(), screen.begin() + at, '\n'));
  };
  const std::string all = view("");
  // The viewer breaks the long line after the arrow.
  const std::string renamed = "rename ok  " + (share / "notes.txt").string() + " →";
  const std::string deleted = "delete ok  " + (share / "report.txt").string();
  EXPECT_TRUE(contains(all, bob.name() + " from 127.0.0.1")) << all;
  EXPECT_TRUE(contains(all, alice.name() + " from 127.0.0.1")) << all;
  ASSERT_GE(rowOf(all, renamed), 0) << all;
  ASSERT_GE(rowOf(all, deleted), 0) << all;
  // Newest first: bob's rename came after alice's delete.
  EXPECT_LT(rowOf(all, renamed), rowOf(all, deleted)) << all;
  EXPECT_TRUE(contains(all, "invoice\uFFFDtxt.exe")) << all;
  EXPECT_FALSE(contains(all, "\u202E")) << all;

  const std::string byUser = view(alice.name());
  EXPECT_TRUE(contains(byUser, deleted)) << byUser;
  EXPECT_FALSE(contains(byUser, bob.name())) << byUser;
  const std::string byFile = view("notes");
  EXPECT_TRUE(contains(byFile, renamed)) << byFile;
  EXPECT_FALSE(contains(byFile, alice.name())) << byFile;
  const std::string byOperation = view("delete");
  EXPECT_TRUE(contains(byOperation, deleted)) << byOperation;
  EXPECT_TRUE(contains(byOperation, "delete ok  " + (share / "invoice").string())) << byOperation;
  EXPECT_FALSE(contains(byOperation, "rename")) << byOperation;
  EXPECT_FALSE(contains(byOperation, "create ok")) << byOperation;

  // For an ordinary account Samba's log folder is root's, as Debian keeps
  // /var/log/samba (0750): the viewer reads it through sudo, once asked.
  E2E_REQUIRE(havePrograms({"chpasswd", "setpriv", "sudo"}), "needs chpasswd, setpriv and sudo");
  ScopedAccount admin(uniqueName("twaudc"));
  const std::string sudoPassword = "Sudo-" + admin.name() + "-pw";
  ASSERT_TRUE(admin.createSudoer(sudoPassword, SudoAsks::EveryTime));
  std::filesystem::permissions(samba.path("var/log"), std::filesystem::perms(0750));
  Terminal user(samba.programOptions(admin.name()));
  ASSERT_TRUE(press(user, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(user, "Server Share Editor", "t"));
  ASSERT_TRUE(press(user, "Choose A Share", "1"));
  ASSERT_TRUE(press(user, "Settings Of Share docs", "p"));
  ASSERT_TRUE(press(user, "View the audit log", "4"));
  user.replyToEvery("[sudo] password for " + admin.name(), sudoPassword + "\r", 1);
  ASSERT_TRUE(press(user, "Read it with sudo", "y"));
  ASSERT_TRUE(answer(user, "Show lines whose user, file or operation", "delete"));
  ASSERT_TRUE(user.waitForText("newest first")) << user.dump();
  ASSERT_TRUE(user.waitForQuiet());
  EXPECT_TRUE(contains(user.screenText(), deleted)) << user.dump();
  EXPECT_EQ(user.promptsReplied(), 1);
}

// A share called "../x" gets its rule under an encoded name, in the rules'
// folder and nowhere else; a folder with a line break never reaches a rule.
TEST(Protection, HostileNamesNeverReachAFileNameOrARule) {
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and mount namespaces");
  Sandbox box("tarnwick-e2e-prot");
  const std::filesystem::path tmpfiles = box.path("rules/tmpfiles.d");
  std::filesystem::create_directories(tmpfiles);
  writeText(tmpfiles / ".sandbox", "");
  const std::filesystem::path config = box.path("smb.conf");
  writeText(config, "[global]\n    workgroup = W\n");
  std::filesystem::create_directory(box.path("share"));
  CommandResult set =
      inPrivateEtc(tmpfiles, "\"$1\" -config \"$2\" shares set ../x --path \"$3\" --recycle-bin 3",
                   {TARNWICK_BINARY, config.string(), box.path("share").string()});
  ASSERT_EQ(set.status, 0) << set.output;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box.path("rules"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"tmpfiles.d"});
  EXPECT_TRUE(std::filesystem::exists(tmpfiles / "tarnwick-recycle-_2e_2e_2fx.conf")) << set.output;

  CommandResult newline =
      inPrivateEtc(tmpfiles, "\"$1\" -config \"$2\" shares set y --path \"$3\" --recycle-bin 3",
                   {TARNWICK_BINARY, config.string(), box.path("share").string() + "\nrm -rf /"});
  EXPECT_EQ(newline.status, 1) << newline.output;
  EXPECT_FALSE(std::filesystem::exists(tmpfiles / "tarnwick-recycle-y.conf"));
}

// shares apply takes the switches as fields of a share: each rule is written
// after the one save, left alone by a second run, written again when only its
// days change (its share then counts as changed), and removed with a share
// --prune removes; a share called "../x" gets its rule under an encoded name.
TEST(Protection, ApplyWritesEachRuleWithItsShareAndRemovesItWithThePrunedShare) {
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and mount namespaces");
  Sandbox box("tarnwick-e2e-apply");
  const std::filesystem::path tmpfiles = box.path("rules/tmpfiles.d");
  std::filesystem::create_directories(tmpfiles);
  writeText(tmpfiles / ".sandbox", "");
  const std::filesystem::path config = box.path("smb.conf");
  writeText(config, "[global]\n    workgroup = W\n");
  for (const char* folder : {"docs", "x"}) {
    std::filesystem::create_directory(box.path(folder));
  }
  const std::filesystem::path document = box.path("shares.yml");
  const auto apply = [&](const std::string& days, const std::string& flags) {
    std::string text = "shares:\n  - name: docs\n    path: " + box.path("docs").string() +
                       "\n    recycle_bin: " + days + "\n";
    if (flags.empty()) {
      text += "  - name: ../x\n    path: " + box.path("x").string() + "\n    recycle_bin: 3\n";
    }
    writeText(document, text);
    return inPrivateEtc(tmpfiles, "\"$1\" -config \"$2\" shares apply \"$3\" --json " + flags,
                        {TARNWICK_BINARY, config.string(), document.string()});
  };
  const std::filesystem::path docsRule = tmpfiles / "tarnwick-recycle-docs.conf";
  const std::filesystem::path hostileRule = tmpfiles / "tarnwick-recycle-_2e_2e_2fx.conf";

  CommandResult first = apply("7", "");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(contains(readText(docsRule), " - - - aM:7d\n")) << first.output;
  EXPECT_TRUE(contains(readText(hostileRule), "e " + box.path("x").string() + "/.recycle - - - aM:3d\n"));
  EXPECT_EQ(backupsOf(config).size(), 1U);

  CommandResult second = apply("7", "");
  EXPECT_TRUE(contains(second.output, "{\"changed\": false,")) << second.output;

  const std::string saved = readText(config);
  CommandResult longer = apply("30", "");
  ASSERT_EQ(longer.status, 0) << longer.output;
  EXPECT_TRUE(contains(longer.output, "{\"name\": \"docs\", \"result\": \"changed\"}")) << longer.output;
  EXPECT_TRUE(contains(readText(docsRule), " - - - aM:30d\n"));
  EXPECT_EQ(readText(config), saved) << "the days live in the rule alone";

  CommandResult pruned = apply("30", "--prune");
  ASSERT_EQ(pruned.status, 0) << pruned.output;
  EXPECT_TRUE(contains(pruned.output, "{\"name\": \"../x\", \"result\": \"removed\"}")) << pruned.output;
  EXPECT_FALSE(std::filesystem::exists(hostileRule)) << pruned.output;
  EXPECT_TRUE(std::filesystem::exists(docsRule));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box.path("rules"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"tmpfiles.d"});
}

}  // namespace
}  // namespace tarnwick::e2e
