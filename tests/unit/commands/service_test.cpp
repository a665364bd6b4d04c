/*
 * Drives `tarnwick service` end to end through runCommandLine, using real CLI services re-pointed
 * at a temporary tree. It covers the JSON and text status reports, a dry-run enable and a real
 * one, and the usage errors. SetUp builds the unit files and the smb.conf before each test. run
 * always passes that smb.conf and the altered services, so every call sees the same tree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commands/command_line.hpp"
#include "formats/json.hpp"
#include "support/command.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// `tarnwick service` on a private tree of unit files where systemd does not
// run: the real systemctl reads and enables them offline (--root).
class ServiceCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // `command -v` run through sh exits non-zero when systemctl is not on the PATH, so the whole
    // test depends on the real binary being found.
    if (support::runCommand({"sh", "-c", "command -v systemctl"}).status != 0) {
      // Setting TARNWICK_REQUIRE_E2E turns the skip into a failure, so an environment that must
      // run these tests cannot pass by skipping them.
      if (std::getenv("TARNWICK_REQUIRE_E2E") != nullptr) {
        FAIL() << "systemctl is not installed";
      }
      GTEST_SKIP() << "systemctl is not installed";
    }
    fs::create_directories(tree_ / "lib/systemd/system");
    // Both daemons get unit files, so the single-daemon status below comes from the config and not
    // from a missing unit.
    for (const char* unit : {"smbd.service", "nmbd.service"}) {
      writeFixture(tree_ / (std::string("lib/systemd/system/") + unit),
                   "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n");
    }
    // The "disable netbios = yes" line is what leaves nmbd out of the status report.
    writeFixture(tree_ / "smb.conf", "[global]\n   disable netbios = yes\n[docs]\n   path = /srv/docs\n");
    services_ = realCliServices();
    // Pointing systemRoot at the tree is what puts `--root=<tree>` into the systemctl command line
    // the tests expect.
    services_.systemRoot = tree_.path();
    // The marker names a file the fixture never creates.
    services_.systemdMarker = tree_ / "no-systemd";
  }
  CliResult run(std::vector<std::string> args) {
    return runCommandLine("tarnwick", tree_ / "smb.conf", args, services_);
  }
  TempDir tree_;
  CliServices services_;
};

TEST_F(ServiceCommand, StatusEnableStatus) {
  CliResult before = run({"service", "status", "--json"});
  ASSERT_EQ(before.status, 0) << before.err;
  Result<JsonValue> json = parseJson(before.out);
  ASSERT_TRUE(json) << before.out;
  const JsonValue* daemons = json->find("daemons");
  ASSERT_NE(daemons, nullptr);
  // NetBIOS is off: smbd alone.
  ASSERT_EQ(daemons->items.size(), 1U) << before.out;
  EXPECT_EQ(daemons->items[0].find("unit")->scalar(), "smbd.service");
  EXPECT_EQ(daemons->items[0].find("enabled")->scalar(), "disabled");
  // Before anything is enabled, the report must not call the setup healthy.
  EXPECT_EQ(json->find("healthy")->scalar(), "false");
  ASSERT_NE(json->find("firewall"), nullptr);

  // --check only prints the command it would run; the missing wants link checked next shows that
  // systemctl was not run.
  CliResult check = run({"service", "enable", "--check"});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("Would run: systemctl --root=" + tree_.path() + " enable smbd.service"),
            std::string::npos)
      << check.out;
  EXPECT_FALSE(fs::exists(tree_ / "etc/systemd/system/multi-user.target.wants/smbd.service"));

  CliResult enabled = run({"service", "enable"});
  ASSERT_EQ(enabled.status, 0) << enabled.err;
  // The real enable creates the wants symlink under the tree's etc, not the machine's.
  EXPECT_TRUE(fs::is_symlink(tree_ / "etc/systemd/system/multi-user.target.wants/smbd.service"));
  // Another tree: its units are enabled for its next boot, none is started.
  EXPECT_EQ(enabled.out, "Ran: systemctl --root=" + tree_.path() + " enable smbd.service\n");

  CliResult after = run({"service", "status"});
  ASSERT_EQ(after.status, 0) << after.err;
  // Once smbd is enabled, the text report leads with its boot state and also mentions the
  // firewall.
  EXPECT_TRUE(after.out.starts_with("smbd: starts at boot, ")) << after.out;
  EXPECT_NE(after.out.find("Firewall"), std::string::npos) << after.out;
}

TEST_F(ServiceCommand, UsageErrors) {
  // Each of these is a usage error: exit status 2 and a pointer to `service --help` on stderr.
  for (const auto& args : std::vector<std::vector<std::string>>{{"service"},
                                                                {"service", "stop"},
                                                                {"service", "status", "--firewall"},
                                                                {"service", "status", "x"}}) {
    CliResult r = run(args);
    EXPECT_EQ(r.status, 2) << join(args, " ");
    EXPECT_NE(r.err.find("service --help"), std::string::npos) << r.err;
  }
  // --help is not an error: it exits 0, and the usage text still goes to stderr.
  CliResult help = run({"service", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("service enable [--firewall]"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::test
