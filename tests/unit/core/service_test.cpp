/*
 * Tests for the service and firewall code. The first group works out which Samba daemons a
 * configuration needs, then reads their systemd units and enables them through a runner, falling
 * back to a root route when the user's own rights fail. The second group reads ufw, firewalld and
 * nftables and builds the commands that let SMB in. Fakes answer with the tools' own output; other
 * tests run the real tools offline, in a mount namespace or in a private network namespace. Those
 * tests are skipped when the machine lacks what they need, or fail instead when
 * TARNWICK_REQUIRE_E2E is set.
 */
#include "core/service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/firewall.hpp"
#include "support/command.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using support::runCommand;

// What a test needs of the machine (a real tool, root, namespaces): skipped
// without it, failed under TARNWICK_REQUIRE_E2E=1.
#define NEED(available, why)                                \
  do {                                                      \
    if (!(available)) {                                     \
      if (std::getenv("TARNWICK_REQUIRE_E2E") != nullptr) { \
        FAIL() << why;                                      \
      }                                                     \
      GTEST_SKIP() << why;                                  \
    }                                                       \
  } while (false)
// The program name goes in as $0 rather than into the script text, so it is never parsed as shell;
// command -v exits 0 only when the name resolves.
#define NEED_PROGRAM(name)                                                         \
  NEED(runCommand({"sh", "-c", "command -v \"$0\" >/dev/null", name}).status == 0, \
       name << " is not installed")

// Root is asked for and given: each command is recorded and run as it is.
class RecordingRoot : public RootRoute {
 public:
  // Records the reason and grants or declines by `allow`, which tests flip between calls to see
  // both outcomes.
  Result<void> permit(const RootAsk& ask) override {
    asked.push_back(ask.reason);
    return allow ? Result<void>{} : fail(kRootDeclined);
  }
  // Never refuses and ignores argv: every command gets the same canned `answer`, and a declined
  // ask shows only through permit.
  Result<std::string> run(const std::vector<std::string>& argv) override {
    ran.push_back(join(argv, " "));
    return answer;
  }
  // Read by permit on each call, so changing it mid-test affects only later asks.
  bool allow = true;
  std::string answer;
  std::vector<std::string> asked;
  std::vector<std::string> ran;
};

// A runner whose programs really run (sh -c wrappers included).
void runForReal(FakeRunner& runner, std::vector<std::string> prefix = {}) {
  // The prefix is captured by value because the handler outlives this call; prepending it, for
  // example an nsenter argument list, makes every command the code under test runs execute inside
  // that namespace.
  runner.handler = [prefix](const std::vector<std::string>& argv) -> Result<std::string> {
    std::vector<std::string> all = prefix;
    all.insert(all.end(), argv.begin(), argv.end());
    support::CommandResult ran = runCommand(all);
    if (ran.status != 0) {
      // A nonzero exit becomes a failure whose message is the tool's output, with the exit status
      // kept as the cause.
      return fail(Error::withCause(ran.output, Error::exited(ran.status)));
    }
    return ran.output;
  };
}

// Wraps the given lines in a [global] section and adds one share; a parse failure yields a default
// Document rather than aborting the test.
Document config(const std::string& global) {
  Result<Document> doc = parseConfig("[global]\n" + global + "[docs]\n  path = /srv/docs\n");
  return doc ? std::move(*doc) : Document{};
}

TEST(Service, TheDaemonsAConfigurationNeeds) {
  struct Case {
    std::string global;
    std::vector<std::string> daemons;
  };
  // The last setting wins: "yes" then "no" keeps nmbd. Boolean words such as "true" count, and
  // security is matched regardless of case. ADS or domain security adds winbindd, and disabling
  // NetBIOS drops nmbd.
  const std::vector<Case> cases = {
      {"", {"smbd", "nmbd"}},
      {"  disable netbios = yes\n", {"smbd"}},
      {"  disable netbios = yes\n  disable netbios = no\n", {"smbd", "nmbd"}},
      {"  security = ADS\n  disable netbios = true\n", {"smbd", "winbindd"}},
      {"  security = domain\n", {"smbd", "nmbd", "winbindd"}},
      {"  security = user\n", {"smbd", "nmbd"}},
  };
  for (const Case& c : cases) {
    // Streaming the global text names the failing case in the report.
    EXPECT_EQ(wantedDaemons(config(c.global)), c.daemons) << c.global;
  }
}

// A tree where systemd does not run: unit files of its own, read and enabled
// offline by the real systemctl --root.
class ServiceTree : public ::testing::Test {
 protected:
  // Creates both the vendor and the admin unit directories, so systemctl --root finds a complete
  // layout inside the temporary tree.
  void SetUp() override {
    fs::create_directories(tree_ / "usr/lib/systemd/system");
    fs::create_directories(tree_ / "etc/systemd/system");
  }
  void unit(const std::string& name) {
    // The [Install] section with WantedBy is what makes enable create the multi-user.target.wants
    // link checked below.
    writeFixture(tree_ / ("usr/lib/systemd/system/" + name),
                 "[Unit]\nDescription=test unit\n[Service]\nExecStart=/bin/true\n[Install]\n"
                 "WantedBy=multi-user.target\n");
  }
  ServiceScope scope() {
    // The fifth path is never created, and the expectations below treat systemd as not running.
    // The last argument is the tree passed as --root.
    return ServiceScope{runner_, root_, false, tree_ / "smb.conf", tree_ / "no-systemd", tree_.path()};
  }
  TempDir tree_;
  FakeRunner runner_;
  RecordingRoot root_;
};

TEST_F(ServiceTree, ReadsAndEnablesUnitsOffline) {
  NEED_PROGRAM("systemctl");
  unit("smbd.service");
  unit("nmbd.service");
  runForReal(runner_);
  ServiceScope s = scope();
  // An empty global section wants smbd and nmbd, in that order.
  const ServiceReport before = readServices(s, config(""));
  ASSERT_EQ(before.daemons.size(), 2U);
  EXPECT_TRUE(before.systemctl);
  EXPECT_EQ(before.daemons[0].unit, "smbd.service");
  EXPECT_EQ(before.daemons[0].enabled, "disabled");
  EXPECT_EQ(before.daemons[1].unit, "nmbd.service");
  // Any disabled daemon makes the report unhealthy.
  EXPECT_FALSE(before.healthy());
  // Offline there is nothing to start: the command enables only.
  const auto commands = enableCommands(s, before);
  ASSERT_EQ(commands.size(), 1U);
  // Both units go into one command, with no --now because nothing can be started offline.
  EXPECT_EQ(join(commands[0], " "), "systemctl --root=" + tree_.path() + " enable smbd.service nmbd.service");

  ASSERT_TRUE(enableServices(s, before));
  // root_.ran stays empty because the real systemctl succeeded with the test's own rights.
  EXPECT_TRUE(root_.ran.empty());  // the user's own rights were enough
  EXPECT_TRUE(fs::is_symlink(tree_ / "etc/systemd/system/multi-user.target.wants/smbd.service"));
  const ServiceReport after = readServices(s, config(""));
  EXPECT_EQ(after.daemons[0].enabled, "enabled");
  EXPECT_EQ(after.daemons[1].enabled, "enabled");
  // Once every unit is enabled, no command is offered and enabling again is a successful no-op.
  EXPECT_TRUE(enableCommands(s, after).empty());
  EXPECT_TRUE(enableServices(s, after));
}

// Fedora's unit names (smb.service, winbind.service) must still map to the smbd and winbindd
// daemons; the real systemctl masks winbind before the read.
TEST_F(ServiceTree, FedoraNamesMaskedUnitsAndMissingOnes) {
  NEED_PROGRAM("systemctl");
  unit("smb.service");
  unit("winbind.service");
  runForReal(runner_);
  ASSERT_EQ(runCommand({"systemctl", "--root=" + tree_.path(), "mask", "winbind.service"}).status, 0);
  ServiceScope s = scope();
  // Lowercase "ads" still adds winbindd, and NetBIOS stays on, so three daemons are wanted.
  const ServiceReport report = readServices(s, config("  security = ads\n"));
  ASSERT_EQ(report.daemons.size(), 3U);
  EXPECT_EQ(report.daemons[0].unit, "smb.service");
  EXPECT_EQ(report.daemons[1].daemon, "nmbd");
  // A wanted daemon with no unit file is still reported, with an empty unit name.
  EXPECT_EQ(report.daemons[1].unit, "");  // no unit file at all
  EXPECT_EQ(report.daemons[2].enabled, "masked");
  EXPECT_NE(daemonLine(report.daemons[2], true).find("masked"), std::string::npos);
  // Only the unit that can be enabled is: a masked one stays the administrator's call.
  const auto commands = enableCommands(s, report);
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(commands[0].back(), "smb.service");
  // The masked winbind.service is left out of the command entirely.
  EXPECT_EQ(std::count(commands[0].begin(), commands[0].end(), "winbind.service"), 0);
}

TEST(Service, EnablingGoesThroughRootWhenTheUserCannot) {
  FakeRunner runner;
  // The fake mimics wrapped commands: the output, a blank line, then a tarnwick-status trailer
  // carrying the exit code. Unmatched commands fail with status 1.
  runner.handler = [](const std::vector<std::string>& argv) -> Result<std::string> {
    const std::string line = join(argv, " ");
    if (line.find("is-enabled smbd.service") != std::string::npos) {
      return "disabled\n\ntarnwick-status:1\n";
    }
    if (line.find("is-active") != std::string::npos) {
      return "inactive\n\ntarnwick-status:3\n";
    }
    if (line.find(" enable ") != std::string::npos) {
      return "Failed to enable unit: Access denied\n\ntarnwick-status:1\n";
    }
    return "\ntarnwick-status:1\n";
  };
  RecordingRoot root;
  TempDir dir;
  writeFixture(dir / "marker", "");
  // The marker exists, so systemd counts as running and --now is added. The empty root leaves
  // --root out of the commands.
  ServiceScope scope{runner, root, false, dir / "smb.conf", dir / "marker", ""};
  const ServiceReport report = readServices(scope, config("  disable netbios = yes\n"));
  ASSERT_EQ(report.daemons.size(), 1U);
  EXPECT_EQ(report.daemons[0].running, Running::No);
  EXPECT_EQ(daemonLine(report.daemons[0], true),
            "smbd: does not start at boot (smbd.service is disabled), not running");
  // The user's enable fails with Access denied, so the same command line is passed to root's run.
  ASSERT_TRUE(enableServices(scope, report));
  EXPECT_EQ(root.ran, std::vector<std::string>{"systemctl enable --now smbd.service"});

  // With root declined, the error joins the command line with the user's own failure output.
  root.allow = false;
  Result<void> declined = enableServices(scope, report);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().message(),
            "systemctl enable --now smbd.service: Failed to enable unit: Access denied");
}

TEST(Service, WithoutSystemdTheStartCommandIsNamed) {
  DaemonState state{.daemon = "smbd",
                    .unit = "smbd.service",
                    .enabled = "enabled",
                    .running = Running::No,
                    .startCommand = "service smbd start"};
  // With false, the line names the start command in place of asking systemd.
  EXPECT_EQ(daemonLine(state, false),
            "smbd: starts at boot, not running (start it with: service smbd start)");
  // Enabling starts nothing there: only a unit that is off at boot is enabled.
  DaemonState nmbd{.daemon = "nmbd",
                   .unit = "nmbd.service",
                   .enabled = "disabled",
                   .running = Running::No,
                   .startCommand = "service nmbd start"};
  FakeRunner runner;
  RecordingRoot root;
  ServiceScope scope{runner, root, true, "/etc/samba/smb.conf", "/nonexistent", ""};
  // systemctl is present but systemd is not running, so enabling may change boot state but starts
  // nothing.
  ServiceReport report{.systemd = false, .systemctl = true, .daemons = {state, nmbd}};
  const auto commands = enableCommands(scope, report);
  ASSERT_EQ(commands.size(), 1U);
  // Only nmbd is disabled, and no --now is added because systemd is not running.
  EXPECT_EQ(join(commands[0], " "), "systemctl enable nmbd.service");
  report.daemons.pop_back();
  // Only the already enabled smbd remains, so nothing is offered.
  EXPECT_TRUE(enableCommands(scope, report).empty());
}

// The firewall: a fake that answers as the tools do, and the real tools in
// their offline and dry-run forms or in a network namespace of the test's own.
TEST(Firewall, UfwIsReadThroughRootAndOffersItsRule) {
  TempDir dir;
  // ENABLED=yes in this file marks ufw as the active firewall.
  writeFixture(dir / "ufw.conf", "# comment\nENABLED=yes\nLOGLEVEL=low\n");
  FakeRunner runner;
  // firewall-cmd is missing (status 127), and every other command as the user needs root, so ufw's
  // rules can only be read through the root route.
  runner.handler = [](const std::vector<std::string>& argv) -> Result<std::string> {
    const std::string line = join(argv, " ");
    if (line.find("firewall-cmd") != std::string::npos) {
      return "sh: 1: firewall-cmd: not found\n\ntarnwick-status:127\n";
    }
    return "ERROR: You need to be root to run this script\n\ntarnwick-status:1\n";
  };
  RecordingRoot root;
  // Canned ufw output: incoming traffic is denied by default, and only TCP 445 is allowed.
  root.answer =
      "Status: active\nDefault: deny (incoming), allow (outgoing), disabled (routed)\n\n"
      "To                         Action      From\n--                         ------      ----\n"
      "445/tcp                    ALLOW IN    Anywhere\n";
  FirewallScope scope{runner, root, false, true, dir / "ufw.conf"};
  const FirewallReport report = *readFirewall(scope);
  EXPECT_EQ(report.kind, FirewallKind::Ufw);
  EXPECT_EQ(root.ran, std::vector<std::string>{"ufw status verbose"});
  // With NetBIOS on, its three ports are blocked while 445 passes.
  EXPECT_EQ(firewallLine(report), "Firewall (ufw): it blocks UDP 137, UDP 138 and TCP 139.");
  ASSERT_EQ(report.fix.size(), 1U);
  scope.netbios = false;
  // With netbios off only TCP 445 is needed, which the existing rule already allows.
  EXPECT_TRUE(readFirewall(scope)->allowsSmb());

  // Without root the rules are unknown, and said to be.
  root.allow = false;
  // Declining root leaves the rules unknown. No fix is offered, and the line quotes the user's own
  // error.
  const FirewallReport unknown = *readFirewall(scope);
  EXPECT_FALSE(unknown.known);
  EXPECT_TRUE(unknown.fix.empty());
  EXPECT_EQ(
      firewallLine(unknown),
      "Firewall (ufw): I couldn't read its rules: ufw status verbose: ERROR: You need to be root to run this "
      "script");
}

TEST(Firewall, FixCommandsKeepHostileChainNamesOut) {
  NftInputChain good{"inet", "filter", "input", "drop", {{{445, "tcp"}, {137, "udp"}}}};
  // The chain name carries shell and nft syntax; no command is built for it, so only the good
  // chain's two ports yield rules.
  NftInputChain hostile{"inet", "filter", "input; flush ruleset", "drop", {{{445, "tcp"}}}};
  // An accepting chain with no listed ports needs no rule.
  NftInputChain open{"ip", "other", "input", "accept", {}};
  const auto commands = firewallFixCommands(FirewallKind::Nftables, {good, hostile, open}, true);
  ASSERT_EQ(commands.size(), 2U);
  // Each rule is one argument, quoted whole in the shell line.
  EXPECT_EQ(shellLine(commands[0]), "nft insert rule inet filter input 'tcp dport 445 accept'");
  EXPECT_EQ(shellLine(commands[1]), "nft insert rule inet filter input 'udp dport 137 accept'");
  EXPECT_EQ(shellLine(firewallFixCommands(FirewallKind::Ufw, {}, true)[0]), "ufw allow samba");
  const auto firewalld = firewallFixCommands(FirewallKind::Firewalld, {}, true);
  ASSERT_EQ(firewalld.size(), 2U);
  EXPECT_EQ(shellLine(firewalld[0]), "firewall-cmd --permanent --add-service=samba");
  EXPECT_EQ(shellLine(firewalld[1]), "firewall-cmd --reload");
  // Order: 445 first, then the NetBIOS ports 137, 138 and 139.
  EXPECT_EQ(portsText(smbPorts(true)), "TCP 445, UDP 137, UDP 138 and TCP 139");
}

TEST(Firewall, UfwAcceptsTheOfferedRuleInItsDryRun) {
  NEED_PROGRAM("ufw");
  NEED(::geteuid() == 0, "ufw runs only as root, also for --dry-run");
  NEED(runCommand({"unshare", "--mount", "true"}).status == 0, "needs mount namespaces");
  // ufw wants its rule files writable even for a dry run: it runs where a
  // copy of /etc/ufw hides the machine's (read-only for the unit tests).
  TempDir dir;
  // -a keeps modes and ownership, so ufw sees its files as it would in /etc.
  ASSERT_EQ(runCommand({"cp", "-a", "/etc/ufw", dir / "ufw"}).status, 0);
  // The script checks this marker after the bind mount, so ufw runs only if the copy really hides
  // the machine's /etc/ufw.
  writeFixture(dir / "ufw/.sandbox", "");
  const auto fix = firewallFixCommands(FirewallKind::Ufw, {}, true);
  // "$0" receives the copy's path; "$@" is ufw --dry-run followed by the offered arguments.
  std::vector<std::string> argv{"unshare",
                                "--mount",
                                "--propagation",
                                "private",
                                "sh",
                                "-c",
                                "mount --bind \"$0\" /etc/ufw && test -e /etc/ufw/.sandbox && exec \"$@\"",
                                dir / "ufw",
                                "ufw",
                                "--dry-run"};
  // The offered command's first word, ufw, is dropped because argv already names it.
  argv.insert(argv.end(), fix[0].begin() + 1, fix[0].end());
  support::CommandResult ran = runCommand(argv);
  EXPECT_EQ(ran.status, 0) << ran.output;
  // ufw's own Samba profile: every SMB port.
  EXPECT_NE(ran.output.find("dapp_Samba"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("--dports 139,445"), std::string::npos) << ran.output;
}

// firewall-offline-cmd changes /etc/firewalld: it runs in a mount namespace
// where a copy of that folder hides the machine's.
TEST(Firewall, FirewalldZoneOfferedRuleOffline) {
  NEED_PROGRAM("firewall-offline-cmd");
  NEED(::geteuid() == 0 && runCommand({"unshare", "--mount", "true"}).status == 0,
       "needs root and mount namespaces");
  TempDir dir;
  ASSERT_EQ(runCommand({"cp", "-a", "/etc/firewalld", dir / "firewalld"}).status, 0);
  // Each call runs in a fresh private mount namespace, guarded by the same marker check as the ufw
  // test.
  const auto inSandbox = [&](const std::string& script) {
    return runCommand({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                       "mount --bind \"$0\" /etc/firewalld && test -e /etc/firewalld/.sandbox && " + script,
                       dir / "firewalld"});
  };
  writeFixture(dir / "firewalld/.sandbox", "");
  support::CommandResult before = inSandbox("firewall-offline-cmd --list-all");
  ASSERT_EQ(before.status, 0) << before.output;
  // In the copied configuration all four SMB ports are expected to be blocked.
  EXPECT_EQ(firewalldVerdict(parseFirewalldZone(before.output), smbPorts(true)).blocked.size(), 4U);
  // The permanent half of the offer, in its offline form.
  const auto fix = firewallFixCommands(FirewallKind::Firewalld, {}, true);
  // The offline tool takes the --add-service argument without --permanent, so only fix[0][2] is
  // passed on.
  ASSERT_EQ(fix[0][1], "--permanent");
  support::CommandResult added =
      inSandbox("firewall-offline-cmd " + fix[0][2] + " && firewall-offline-cmd --list-all");
  ASSERT_EQ(added.status, 0) << added.output;
  EXPECT_TRUE(firewalldVerdict(parseFirewalldZone(added.output), smbPorts(true)).blocked.empty())
      << added.output;
}

// A network namespace of the test's own, held by a sleeping process: nft
// loads, reads and changes its rules there, never the machine's.
class PrivateNetwork {
 public:
  // The parent does not wait; ready() polls until the child has switched namespaces. If exec
  // fails, the child exits 127.
  PrivateNetwork() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("unshare", "unshare", "--net", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Kill and reap, so no sleeping process outlives the test.
  ~PrivateNetwork() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would kill and reap the same pid twice.
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  // The namespace of the sleeping child (unshare has exec'ed sleep by then).
  [[nodiscard]] bool ready() const {
    // Polls up to 100 times, 20 ms apart (about two seconds), until the child's namespace link
    // differs from this process's own.
    for (int i = 0; i < 100; ++i) {
      std::error_code ec;
      const auto mine = fs::read_symlink("/proc/self/ns/net", ec);
      const auto its = fs::read_symlink("/proc/" + std::to_string(pid_) + "/ns/net", ec);
      if (!ec && mine != its) {
        return true;
      }
      ::usleep(20000);
    }
    return false;
  }
  [[nodiscard]] std::vector<std::string> enter() const {
    // The prefix runs a command inside the child's network namespace.
    return {"nsenter", "--net=/proc/" + std::to_string(pid_) + "/ns/net"};
  }

 private:
  pid_t pid_ = -1;
};

TEST(Firewall, NftablesDropIsFoundAndTheOfferedRulesLetSmbIn) {
  NEED_PROGRAM("nft");
  NEED_PROGRAM("nsenter");
  NEED(::geteuid() == 0 && runCommand({"unshare", "--net", "true"}).status == 0,
       "needs root and network namespaces");
  // If either of these is active, readFirewall would report it rather than nftables.
  if (runCommand({"sh", "-c", "command -v firewall-cmd >/dev/null && firewall-cmd --state"}).status == 0 ||
      runCommand({"grep", "-qi", "^ENABLED=yes", "/etc/ufw/ufw.conf"}).status == 0) {
    GTEST_SKIP() << "firewalld or ufw runs this machine; they are asked before nftables";
  }
  PrivateNetwork net;
  ASSERT_TRUE(net.ready());
  TempDir dir;
  // The policy is drop, with only established traffic and SSH accepted, so every SMB port is
  // blocked.
  writeFixture(
      dir / "rules.nft",
      "table inet filter {\n  chain input {\n    type filter hook input priority filter; policy drop;\n"
      "    ct state established,related accept\n    tcp dport 22 accept\n  }\n}\n");
  std::vector<std::string> load = net.enter();
  load.insert(load.end(), {"nft", "-f", dir / "rules.nft"});
  ASSERT_EQ(runCommand(load).status, 0);

  FakeRunner runner;
  // Every command readFirewall runs goes through nsenter into the private namespace.
  runForReal(runner, net.enter());
  RecordingRoot root;
  FirewallScope scope{runner, root, true, true};
  const FirewallReport before = *readFirewall(scope);
  EXPECT_EQ(before.kind, FirewallKind::Nftables);
  EXPECT_EQ(portsText(before.blocked), "TCP 445, UDP 137, UDP 138 and TCP 139");
  EXPECT_EQ(
      firewallLine(before),
      "Firewall (nftables): it blocks TCP 445, UDP 137, UDP 138 and TCP 139 (dropped in inet filter input).");
  ASSERT_EQ(before.fix.size(), 2U);
  // TCP 139 and 445 share one rule as an nft set; the UDP ports get the second.
  EXPECT_EQ(shellLine(before.fix[0]), "nft insert rule inet filter input 'tcp dport { 139, 445 } accept'");
  // nft's check form takes each offered rule, and changes nothing.
  for (const std::vector<std::string>& fix : before.fix) {
    std::vector<std::string> check = net.enter();
    check.insert(check.end(), {"nft", "-c"});
    // -c only checks a rule, so the offered command is reused without its leading nft.
    check.insert(check.end(), fix.begin() + 1, fix.end());
    const support::CommandResult checked = runCommand(check);
    EXPECT_EQ(checked.status, 0) << shellLine(fix) << ": " << checked.output;
  }
  // The checks changed nothing: the same ports are still blocked.
  EXPECT_EQ(portsText(readFirewall(scope)->blocked), "TCP 445, UDP 137, UDP 138 and TCP 139");

  ASSERT_TRUE(allowSmbThroughFirewall(scope, before));
  const FirewallReport after = *readFirewall(scope);
  EXPECT_TRUE(after.allowsSmb()) << firewallLine(after);
  // The test already runs as root, so the apply needed no ask.
  EXPECT_TRUE(root.asked.empty());
}

}  // namespace
}  // namespace tarnwick::test
