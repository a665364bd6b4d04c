/*
 * Runs the health check against a scripted fake system and checks both its report and the fixes it
 * offers. The HealthTest fixture builds a temporary folder holding a plain file and a
 * world-writable folder, and leaves one path missing. app() installs a runner hook that answers
 * each command (testparm, pdbedit, systemctl, firewall-cmd, nft) with canned output, so doc()'s
 * shares trigger most kinds of problem at once. Each TestApp reads its key string as the user's
 * answers in order, so a test's keys must match the exact sequence of questions. StoresHealth
 * swaps the hook for a handler that plays net conf list for the registry tests.
 */
#include "workflows/health.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"
#include "workflows/config_docs.hpp"

namespace tarnwick::test {
namespace {

// Plain substring test, used so a failing EXPECT can print the whole text it searched.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// carol's Samba account is disabled, erin's has no local account; dave and
// bob have none at all.
constexpr const char* kPdbedit =
    "---------------\nUnix username:        carol\nAccount Flags:        [DU         ]\n"
    "---------------\nUnix username:        erin\nAccount Flags:        [U          ]\n";

// A firewall that drops everything but ssh.
constexpr const char* kRuleset =
    "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n"
    "\t\ttcp dport 22 accept\n\t}\n}\n\ntarnwick-status:0\n";

// Fixture whose folder and fake commands make one parsed configuration show most kinds of health
// problem together.
class HealthTest : public ::testing::Test {
 protected:
  // The only data member, dir, is built before this body runs, so its folder already exists here.
  // "file" makes share Docs point at something that is not a folder, and "guests" is the folder
  // whose mode is judged.
  HealthTest() {
    writeFixture(dir / "file", "not a folder\n");
    std::filesystem::create_directory(dir / "guests");
    // Set explicitly because create_directory applies the umask; without it the folder would not
    // be 0777 and the mode and world-writable problems would vanish.
    std::filesystem::permissions(dir / "guests", std::filesystem::perms(0777));
  }
  // Builds a fake app: keys are the scripted answers, the set lists the programs that count as
  // installed, and root picks whether sudo is needed. Only carol and dave exist as local accounts,
  // so bob, frank and nobody-checked are reported as unknown.
  std::unique_ptr<TestApp> app(const std::string& keys, bool root = true) {
    auto t = std::make_unique<TestApp>(
        keys, std::set<std::string>{"sudo", "testparm", "pdbedit", "smbpasswd"}, root);
    t->users->accounts = {"carol", "dave"};
    t->app.systemdMarker = dir.path();  // systemd runs: smbd and nmbd are asked about through systemctl
    TestApp* raw = t.get();
    // Each run's standard output is chosen by program. The canned texts end with a
    // "tarnwick-status:" line that carries the exit status of the wrapped shell command, for
    // example 127 for a missing firewall-cmd.
    raw->runner->onRun = [raw, this](const std::vector<std::string>& argv) {
      // Commands wrapped in a shell carry their real program at argv[4]; direct runs have it at
      // argv[0].
      const std::string program = argv[0] == "sh" && argv.size() > 4 ? argv[4] : argv[0];
      std::string& text = raw->runner->outputText;
      // The syntax check reports one unknown parameter, which becomes the first report line,
      // prefixed "testparm:".
      if (program == "testparm" && argv[5] == "-s" && argv[6] == "--suppress-prompt") {
        text =
            "Load smb config files from x\nUnknown parameter encountered: \"colour\"\n\ntarnwick-status:0\n";
      } else if (program == "testparm") {
        // Any other testparm call is answered with the temporary folder as the pid folder. No pid
        // file is there, so smbd is judged not running.
        text = dir.path() + "\n";  // the pid folder: no pid file, smbd is not running
      } else if (program == "pdbedit" || (program == "sudo" && argv[1] == "pdbedit")) {
        text = kPdbedit;
      } else if (program == "systemctl" && argv[5] == "is-enabled") {
        text = argv[6] == "smbd.service" || argv[6] == "nmbd.service"
                   ? "disabled\n\ntarnwick-status:1\n"
                   : "Failed to get unit file state for " + argv[6] +
                         ": No such file or directory\n\ntarnwick-status:1\n";
      } else if (program == "systemctl" && argv[5] == "is-active") {
        // Status 3 with "inactive" is what produces "not running" in the service lines.
        text = "inactive\n\ntarnwick-status:3\n";
      } else if (program == "firewall-cmd") {
        // firewalld is absent (status 127), so the nftables ruleset is the firewall that gets
        // judged.
        text = "sh: 1: firewall-cmd: not found\n\ntarnwick-status:127\n";
      } else if (program == "nft" && argv[5] == "list") {
        // The ruleset drops everything but TCP 22, so all four SMB and NetBIOS ports are reported
        // as blocked.
        text = kRuleset;
      } else if (program == "systemctl" || program == "nft") {
        // Enabling services and inserting rules succeed.
        text = "\ntarnwick-status:0\n";
      } else {
        // Any other wrapped command reports status 1.
        text = "\ntarnwick-status:1\n";
      }
    };
    return t;
  }
  // Shares chosen so each shows a problem. Data's folder is missing; Docs is a file and names
  // frank, a group, a %U macro and a force user; Guests is a 0777 guest share; homes names no
  // valid users, so [global]'s list applies to it.
  Document doc() {
    return *parseConfig(
        "[global]\n   valid users = nobody-checked\n"
        "[Data]\n   path = " +
        (dir / "missing") +
        "\n   valid users = bob, carol, dave\n"
        "[Docs]\n   path = " +
        (dir / "file") +
        "\n   valid users = carol @staff %U\n   write list = frank\n   force user = carol\n"
        "[Guests]\n   path = " +
        (dir / "guests") +
        "\n   guest ok = yes\n"
        "[homes]\n   browseable = no\n");
  }
  TempDir dir;
};

// Report order traced from the expected lines: testparm first, then shares in file order, then
// accounts sorted by name with every share and setting that names them, then Samba-only accounts,
// then server-wide findings, services and firewall. @staff and %U never appear as accounts. bob
// lacks a local account, carol's Samba flags include D (disabled), and dave is local but absent
// from pdbedit.
TEST_F(HealthTest, ReportNamesEveryProblemWithItsShareOrAccount) {
  auto t = app("nn");
  // Only reads and judges: the key string is never consumed here.
  Result<std::vector<HealthProblem>> problems = checkHealth(t->app, doc());
  ASSERT_TRUE(problems);
  std::vector<std::string> lines;
  for (const HealthProblem& p : *problems) {
    lines.push_back(p.text);
  }
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "testparm: Unknown parameter encountered: \"colour\"",
          "Share Data: the folder " + (dir / "missing") + " does not exist.",
          "Share Docs: " + (dir / "file") + " is not a folder.",
          // Guests only read here: no one but the owner should change what they read.
          "Share Guests: the folder " + (dir / "guests") + " has mode 0777; I recommend 0755.",
          "Account bob (share Data): there is no local account of that name.",
          "Account carol (share Data, Docs; force user of share Docs): its Samba account is disabled "
          "(smbpasswd -e carol enables it).",
          "Account dave (share Data): it has no Samba password.",
          // Every setting that names accounts is checked, as Check accounts lists them.
          "Account frank (write list of share Docs): there is no local account of that name.",
          // [global]'s valid users hold for every share that names none of its own.
          "Account nobody-checked (share Guests, homes): there is no local account of that name.",
          "Samba account erin: there is no local account of that name.",
          "Guest shares are open to every address (the server): Share Guests lets guests in without a "
          "password, and no hosts allow limits who may connect. Name your own network, for example "
          "hosts allow = 127.0.0.1 192.168.1.0/24.",
          "The folder is writable for every account (share Guests): " + (dir / "guests") +
              " is world-writable without the sticky bit: every local account may delete or replace "
              "the files of others. The sticky bit keeps each file to its owner.",
          "Samba's service smbd: does not start at boot (smbd.service is disabled), not running.",
          "Samba's service nmbd: does not start at boot (nmbd.service is disabled), not running.",
          "Firewall (nftables): it blocks TCP 445, UDP 137, UDP 138 and TCP 139 (dropped in inet filter "
          "input).",
      }));
  // What weakens the server is fixed where its settings are.
  EXPECT_EQ((*problems)[10].fix, HealthProblem::Fix::InServerSettings);
  // Index 1 is Data's missing folder.
  EXPECT_EQ((*problems)[1].fix, HealthProblem::Fix::CreateFolder);
  // Index 6 is dave's account line, and subject carries the bare account name the password fix
  // needs.
  EXPECT_EQ((*problems)[6].fix, HealthProblem::Fix::SetSambaPassword);
  EXPECT_EQ((*problems)[6].subject, "dave");
  // One offer enables both units; the firewall's offer carries its commands.
  EXPECT_EQ((*problems)[12].fix, HealthProblem::Fix::EnableService);
  EXPECT_EQ((*problems)[13].fix, HealthProblem::Fix::None);
  // Index 14 is the firewall finding.
  EXPECT_EQ((*problems)[14].fix, HealthProblem::Fix::OpenFirewall);
}

// q leaves the report; the four offers then come in report order (folder, password, services,
// firewall), so n n y y accepts only the last two.
TEST_F(HealthTest, EnablesSambaAndLetsSmbThroughAfterShowingTheCommands) {
  auto t = app("qnnyy");
  ASSERT_TRUE(runHealthCheck(t->app, doc()));
  const std::string ran = join(t->runner->lines, "\n");
  // Runner lines join argv with spaces, so the rule appears unquoted here but quoted as one shell
  // word in the printed command.
  EXPECT_TRUE(contains(ran, "systemctl enable --now smbd.service nmbd.service")) << ran;
  EXPECT_TRUE(contains(ran, "nft insert rule inet filter input tcp dport { 139, 445 } accept")) << ran;
  EXPECT_TRUE(contains(ran, "nft insert rule inet filter input udp dport { 137, 138 } accept")) << ran;
  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "I can run this command:\n  systemctl enable --now smbd.service nmbd.service\n"))
      << out;
  EXPECT_TRUE(contains(out, "  nft insert rule inet filter input 'udp dport { 137, 138 } accept'\n")) << out;
  EXPECT_TRUE(contains(out, "Samba's services are enabled.")) << out;
  // Inserted rules are followed by a hint naming the nftables configuration file.
  EXPECT_TRUE(contains(out, "add them to /etc/nftables.conf")) << out;
}

// Right after Samba was installed: only the service and the firewall, each fix
// with its reason and its commands; what was done, and what cannot be done
// here, is kept for the save's report.
TEST_F(HealthTest, AfterInstallingSambaItsServiceAndTheFirewallAreOffered) {
  // y accepts the service fix and n declines the firewall. collectResults makes the app keep
  // result lines for later, and takeResults returns them.
  auto t = app("yn");
  t->app.collectResults();
  // Only the service and firewall offers are made, so pdbedit is never run.
  ASSERT_TRUE(offerServiceFixes(t->app, doc()));
  const std::string ran = join(t->runner->lines, "\n");
  EXPECT_TRUE(contains(ran, "systemctl enable --now smbd.service nmbd.service")) << ran;
  EXPECT_FALSE(contains(ran, "nft insert")) << ran;
  EXPECT_FALSE(contains(ran, "pdbedit")) << ran;
  const std::string out = t->output();
  EXPECT_TRUE(
      contains(out,
               "Samba's service smbd: does not start at boot (smbd.service is disabled), not running.\n"
               "I can run this command:\n"))
      << out;
  EXPECT_TRUE(contains(out,
                       "Firewall (nftables): it blocks TCP 445, UDP 137, UDP 138 and TCP 139 (dropped in "
                       "inet filter input).\nI can run these commands:\n"))
      << out;
  // nmbd's line, which has no offer of its own, and the outcome of the accepted fix are kept; the
  // declined firewall leaves nothing there.
  EXPECT_EQ(t->app.takeResults(),
            (std::vector<std::string>{
                "Samba's service nmbd: does not start at boot (nmbd.service is disabled), not running.",
                "Samba's services are enabled."}));
}

// After q, y creates Data's folder, y sets dave's password, and n n declines services and
// firewall.
TEST_F(HealthTest, OffersTheSafeFixesAndAppliesThoseAccepted) {
  // The report is read and left with q; then each fix, asked with its reason.
  auto t = app("qyynn");
  ASSERT_TRUE(runHealthCheck(t->app, doc()));
  EXPECT_EQ(pathKind(dir / "missing").value_or(PathKind::Other), PathKind::Folder);
  // The last command run is the password fix, since both later offers were declined.
  EXPECT_EQ(t->runner->lines.back(), "smbpasswd -a dave");
  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "Created folder " + (dir / "missing"))) << out;
  EXPECT_TRUE(contains(out, "Samba password set for dave")) << out;
  EXPECT_TRUE(contains(out, "Share Data: the folder " + (dir / "missing") + " does not exist.")) << out;
  EXPECT_TRUE(contains(out, "Health check (h) shows the report again")) << out;
}

// Every one of the four offers is answered n.
TEST_F(HealthTest, DeclinedFixesChangeNothing) {
  auto t = app("qnnnn");
  ASSERT_TRUE(runHealthCheck(t->app, doc()));
  EXPECT_EQ(pathKind(dir / "missing").value_or(PathKind::Other), PathKind::Missing);
  EXPECT_FALSE(contains(join(t->runner->lines, "\n"), "smbpasswd"));
  EXPECT_FALSE(contains(join(t->runner->lines, "\n"), " enable "));
  EXPECT_FALSE(contains(join(t->runner->lines, "\n"), "nft insert"));
}

// Not root: the direct pdbedit fails, and y to the sudo question lets the fake's sudo branch
// answer with the same account list.
TEST_F(HealthTest, OrdinaryUserReadsSambaAccountsThroughSudo) {
  auto t = app("y", /*root=*/false);
  t->runner->failWith("pdbedit -L -v", Error::exited(1));
  Result<std::vector<HealthProblem>> problems = checkHealth(t->app, doc());
  ASSERT_TRUE(problems);
  EXPECT_TRUE(contains(join(t->runner->lines, "\n"), "sudo pdbedit -L -v"));
  EXPECT_TRUE(contains(t->output(), "Reading the Samba accounts needs administrator permission."));
  bool namesDave = false;
  for (const HealthProblem& p : *problems) {
    namesDave = namesDave || p.text == "Account dave (share Data): it has no Samba password.";
  }
  EXPECT_TRUE(namesDave);
}

// n to the sudo question: the read failure becomes one report line, checks that need Samba
// accounts are dropped, and checks of local accounts still run.
TEST_F(HealthTest, UnreadableSambaAccountsAreOneLineNotAnError) {
  auto t = app("n", /*root=*/false);
  t->runner->failWith("pdbedit -L -v", Error::exited(1));
  Result<std::vector<HealthProblem>> problems = checkHealth(t->app, doc());
  ASSERT_TRUE(problems);
  std::string all;
  for (const HealthProblem& p : *problems) {
    all += p.text + "\n";
  }
  EXPECT_TRUE(contains(all, "I couldn't read the Samba accounts: pdbedit -L -v: exit status 1\n")) << all;
  EXPECT_FALSE(contains(all, "no Samba password")) << all;
  EXPECT_TRUE(contains(all, "Account bob (share Data): there is no local account")) << all;
}

// inspectFolder supplies the real owner's name, so the valid user matches the folder's owner and
// only the mode rules are tested.
TEST_F(HealthTest, AShareFromAPresetIsJudgedByThePresetsFolder) {
  // A private share: its folder is its account's alone (0700), which the
  // general proposal for one account (0770) would call wrong.
  const std::string folder = dir / "private";
  std::filesystem::create_directory(folder);
  // 0700 together with create mask 0600 and directory mask 0700 is a private share's shape.
  std::filesystem::permissions(folder, std::filesystem::perms(0700));
  Result<FolderFacts> facts = inspectFolder(folder);
  ASSERT_TRUE(facts);
  // Empty keys: nothing may be asked while judging.
  auto t = app("");
  Result<std::vector<HealthProblem>> problems = checkHealth(
      t->app, *parseConfig("[Private]\n   path = " + folder + "\n   valid users = " + facts->owner +
                           "\n   read only = no\n   guest ok = no\n   create mask = 0600\n"
                           "   directory mask = 0700\n"));
  ASSERT_TRUE(problems);
  for (const HealthProblem& p : *problems) {
    EXPECT_FALSE(contains(p.text, "Share Private")) << p.text;
  }
}

// The drop box's default ACL is part of what its folder needs; a share with
// Windows permissions is told what fights them.
TEST_F(HealthTest, TheACLAPresetNeedsAndWhatFightsWindowsPermissionsAreNamed) {
  const std::string folder = dir / "drop";
  std::filesystem::create_directory(folder);
  // 03773 is the setgid and sticky bits over 0773, matching force directory mode = 3773.
  std::filesystem::permissions(folder, std::filesystem::perms(03773));
  const std::string settings =
      "[Drop]\n   path = " + folder +
      "\n   guest ok = yes\n   read only = no\n   create mask = 0640\n   directory mask = 0773\n"
      "   force directory mode = 3773\n"
      "[Win]\n   path = " +
      dir.path() + "\n   vfs objects = acl_xattr\n   force create mode = 0660\n";
  // Runs the check and keeps only the Drop ACL lines and the Win line, so other findings about
  // these shares do not disturb the comparison.
  const auto lines = [&](TestApp& t) {
    std::vector<std::string> found;
    Result<std::vector<HealthProblem>> problems = checkHealth(t.app, *parseConfig(settings));
    EXPECT_TRUE(problems);
    for (const HealthProblem& p : problems.value_or(std::vector<HealthProblem>{})) {
      if (contains(p.text, "Share Drop: its kind") ||
          contains(p.text, "Share Drop: the folder " + folder + " lacks") ||
          contains(p.text, "Share Win: Windows")) {
        found.push_back(p.text);
      }
    }
    return found;
  };
  // setfacl is not among the programs, so the ACL can be shown but not changed.
  auto withoutTools = app("");
  EXPECT_EQ(
      lines(*withoutTools),
      (std::vector<std::string>{
          "Share Drop: its kind of share needs ACL entries on " + folder +
              ". The acl tools are not installed (Debian's acl package), so I can show the ACL of " + folder +
              " but not change it; its owner, group and mode can still be set.",
          "Share Win: Windows permissions are on, but force create mode = 0660 adds mode bits to everything "
          "made behind Windows' back: remove it.",
      }));
  auto withTools = app("");
  // With setfacl present, the missing default ACL entries are spelled out, but the folder is still
  // not changed.
  withTools->programs.insert("setfacl");
  const std::vector<std::string> found = lines(*withTools);
  ASSERT_FALSE(found.empty());
  // Every account may write to a drop box, so it is never changed here: the command is named.
  EXPECT_EQ(found.front(),
            "Share Drop: the folder " + folder +
                " lacks ACL entries its kind of share needs: New files: the owner may read and write. "
                "New files: the folder's group may read. New files: everyone else may do nothing. I left " +
                folder +
                " as it is: it is a sticky folder that other accounts share. Set them with: setfacl -m " +
                "d:u::rwx,d:g::r-x,d:o::--- -- " + folder);
}

// Three hundred shares, each with a missing folder, so the offers are batched into one question.
TEST_F(HealthTest, NoToAllAsksOnceForManyMissingFolders) {
  std::string text = "[global]\n   workgroup = W\n";
  for (int i = 0; i < 300; ++i) {
    text += fmt::format("[s{}]\n   path = {}\n", i, dir / fmt::format("m{}", i));
  }
  // q leaves the report, n is "No to all": a second question would find no key.
  auto t = app("qn");
  // Captures every drawn screen, so the batch question's choices can be checked.
  Screens screens(t->app);
  ASSERT_TRUE(runHealthCheck(t->app, *parseConfig(text))) << t->output();
  // No to all leaves even the first folder uncreated.
  EXPECT_FALSE(std::filesystem::exists(dir / "m0"));
  const std::string drawn = screens.text();
  for (const char* row : {"Yes to all", "No to all", "Ask for each", "for 300 missing folders"}) {
    EXPECT_TRUE(contains(drawn, row)) << row;
  }
}

// A server whose only program is net, whose registry (in the test's state
// folder) holds what `registry` says: net conf list answers through the
// wrapper that tells its streams apart, behind the token it was given.
struct StoresHealth {
  // Root with net as the only installed program.
  explicit StoresHealth(const std::string& keys) : t(keys, {"net"}, true) {
    // For net conf list, the reply puts the registry text before the token passed at argv[4] and
    // ends with the token followed by status 0. Every other command succeeds with no output.
    t.runner->handler = [this](const std::vector<std::string>& argv) -> Result<std::string> {
      if (argv.size() > 10 && argv[6] == "net" && argv[9] == "conf" && argv[10] == "list") {
        // Counts registry reads, so tests can prove when net was or was not asked.
        ++listed;
        return registry + "\n" + argv[4] + "\n\n" + argv[4] + " 0";
      }
      return std::string("\ntarnwick-status:0\n");
    };
  }
  // Keeps only findings that mention the registry.
  std::vector<std::string> lines(const ConfigDocs& docs) {
    Result<std::vector<HealthProblem>> problems = checkHealth(t.app, docs);
    EXPECT_TRUE(problems) << problems.error().message();
    std::vector<std::string> found;
    for (const HealthProblem& p : problems.value_or(std::vector<HealthProblem>{})) {
      if (contains(p.text, "registry")) {
        found.push_back(p.text);
      }
    }
    return found;
  }
  TempDir dir;
  // Two shares, docs and films, which the file never names.
  std::string registry =
      "[global]\n\tworkgroup = REG\n[docs]\n\tpath = /srv/docs\n[films]\n\tpath = /srv/films\n";
  int listed = 0;
  // Declared after dir, so it is built second.
  TestApp t;
};

// What the registry's users ask about most: the registry holds shares that Samba
// does not serve, since smb.conf never includes it. The fix brings it in at
// the end of [global], as a change of the session that Write saves.
TEST(HealthStores, ARegistrySmbConfLeavesOutIsNamedAndBroughtInOnRequest) {
  // q leaves the report and y accepts the include fix.
  StoresHealth h("qy");
  // The state directory points at the test folder, where registry.tdb is looked for.
  const std::string text =
      "[global]\n   state directory = " + h.dir.path() + "\n[music]\n   path = " + h.dir.path() + "\n";
  Document file = *parseConfig(text);
  ConfigDocs docs{file};
  // With no registry.tdb the registry counts as empty, and net is never run.
  EXPECT_TRUE(h.lines(docs).empty()) << "no registry.tdb: nothing is in it, and net would make one";
  EXPECT_EQ(h.listed, 0);

  // An empty file is enough for net to be asked, and the handler answers with the two shares.
  writeFixture(h.dir / "registry.tdb", "");
  EXPECT_EQ(h.lines(docs), (std::vector<std::string>{
                               "Samba's registry holds 2 shares that Samba does not serve: smb.conf has no "
                               "include = registry (docs, films). Including it brings in the registry's "
                               "[global] settings too."}));
  ASSERT_TRUE(runHealthCheck(h.t.app, docs)) << h.t.output();
  // The include lands as the last line of [global], before [music], and the rest of the text is
  // kept.
  EXPECT_EQ(file.serializeKeeping(text), "[global]\n   state directory = " + h.dir.path() +
                                             "\n   include = registry\n[music]\n   path = " + h.dir.path() +
                                             "\n");
  // The change is recorded as one plan for Write to save.
  ASSERT_EQ(h.t.app.configPlans.size(), 1U) << "Write saves it, and a file changed meanwhile gets it again";
  EXPECT_TRUE(contains(h.t.output(), "Added include = registry at the end of [global].")) << h.t.output();

  // Once it is included, the registry's shares are served: nothing to say.
  Document registry = *parseConfig(h.registry);
  // With the registry included, its shares are served, so nothing is reported.
  EXPECT_TRUE(h.lines(ConfigDocs{file, &registry, RegistryUse::Include}).empty());
}

// A share of the file that the registry's share of the same name hides, and
// the whole file under config backend = registry.
TEST(HealthStores, AShareOfTheFileThatTheRegistryHidesIsNamed) {
  // No keys: only checkHealth runs.
  StoresHealth h("");
  Document file =
      *parseConfig("[global]\n   include = registry\n[DOCS]\n   path = /srv/old\n[music]\n   path = /m\n");
  Document registry = *parseConfig(h.registry);
  // [DOCS] in the file and [docs] in the registry are taken as the same share, so the file's copy
  // is reported as hidden.
  EXPECT_EQ(
      h.lines(ConfigDocs{file, &registry, RegistryUse::Include}),
      (std::vector<std::string>{"Share DOCS of " + h.t.app.configPath +
                                " is not served: Samba's registry has a share of that name, which Samba "
                                "serves in its place. Delete the one you do not want."}));
  // Under a registry backend the whole file is ignored, and its shares are listed.
  EXPECT_EQ(
      h.lines(ConfigDocs{file, &registry, RegistryUse::Backend}),
      (std::vector<std::string>{"The shares of " + h.t.app.configPath +
                                " are not served: it says config backend = registry, so Samba reads the "
                                "registry alone (DOCS, music). Move shares to the registry (g) takes "
                                "them there."}));
  // The registry document handed in is used, so net is never run.
  EXPECT_EQ(h.listed, 0) << "the session's registry is the one looked at";
}

}  // namespace
}  // namespace tarnwick::test
