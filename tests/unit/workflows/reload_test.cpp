/*
 * Tests offerReload, which checks whether smbd runs, asks before reloading it, and runs smbcontrol
 * directly or through sudo. Each test writes a pid file into a temporary folder, has the fake
 * testparm name that folder and the fake smbcontrol ping answer with a chosen status, then checks
 * the last command run and the printed text. Running, stopped, declined, failed, ordinary-account
 * and cancelled cases are covered.
 */
#include "workflows/reload.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "support/fakes.hpp"
#include "system/samba_control.hpp"

namespace tarnwick::test {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// What the fake programs print: testparm names the pid folder; smbcontrol's
// ping answers through the wrapper with its status.
void scriptSamba(TestApp& t, const std::string& pidDir, int pingStatus) {
  t.runner->onRun = [&t, pidDir, pingStatus](const std::vector<std::string>& argv) {
    // Commands run through the sh wrapper carry the real program at argv[4]; any other command
    // line is its own program.
    const std::string program = argv[0] == "sh" && argv.size() > 4 ? argv[4] : argv[0];
    if (program == "testparm") {
      // testparm's answer is the pid folder, so offerReload looks for smbd.pid inside the test's
      // TempDir.
      t.runner->outputText = pidDir + "\n";
    } else if (program == "smbcontrol") {
      // Status 0 prints a PONG answer and any other a failure; either ends with the status marker
      // line the wrapper reads.
      t.runner->outputText = (pingStatus == 0 ? "PONG from pid 42\n" : "Can't find pid\n") +
                             std::string("\ntarnwick-status:") + std::to_string(pingStatus) + "\n";
    } else {
      t.runner->outputText = "";
    }
  };
}

class ReloadTest : public ::testing::Test {
 protected:
  // smbd "runs" when its pid file names this very process.
  void smbdRuns(bool running) {
    // Either way a pid file exists; only the pid written into it decides whether smbd counts as
    // running.
    writeFixture(dir / "smbd.pid", (running ? std::to_string(::getpid()) : "2147483646") + "\n");
  }
  TempDir dir;
};

TEST_F(ReloadTest, RunningSmbdIsReloadedOnYes) {
  smbdRuns(true);
  // As root the reload runs without sudo; ping status 1 leaves the pid file as the only sign that
  // smbd runs.
  TestApp t("y", {"sudo"}, /*root=*/true);
  scriptSamba(t, dir.path(), 1);
  ASSERT_TRUE(offerReload(t.app));
  EXPECT_EQ(t.runner->lines.back(), "smbcontrol smbd reload-config");
  EXPECT_TRUE(contains(t.output(), "Samba reloaded its settings.\n"));
}

TEST_F(ReloadTest, AnotherConfigurationFileIsNamedToSmbcontrol) {
  smbdRuns(true);
  TestApp t("y", {"sudo"}, /*root=*/true);
  // A configuration path other than the default is passed to smbcontrol with -s, so Samba reloads
  // the same file.
  t.app.configPath = dir / "smb.conf";
  scriptSamba(t, dir.path(), 1);
  ASSERT_TRUE(offerReload(t.app));
  EXPECT_EQ(t.runner->lines.back(), "smbcontrol -s " + (dir / "smb.conf") + " smbd reload-config");
}

TEST_F(ReloadTest, FailedReloadIsReportedNotAnError) {
  smbdRuns(true);
  TestApp t("y", {"sudo"}, /*root=*/true);
  scriptSamba(t, dir.path(), 1);
  // Only this exact command line fails with exit status 1; offerReload still succeeds, prints the
  // error and names the default path where the settings stay saved.
  t.runner->failWith("smbcontrol smbd reload-config", Error::exited(1));
  ASSERT_TRUE(offerReload(t.app));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "I couldn't reload Samba: smbcontrol smbd reload-config: exit status 1\n"))
      << out;
  EXPECT_TRUE(contains(out, "The new settings are saved in /etc/samba/smb.conf")) << out;
}

TEST_F(ReloadTest, OrdinaryUserGetsTheReloadThroughSudo) {
  smbdRuns(true);
  // Without root the plain reload fails, the second y accepts the sudo offer, and the sudo line
  // succeeds because only the plain line was set to fail.
  TestApp t("yy");
  scriptSamba(t, dir.path(), 1);
  t.runner->failWith("smbcontrol smbd reload-config", Error::exited(1));
  ASSERT_TRUE(offerReload(t.app));
  EXPECT_EQ(t.runner->lines.back(), "sudo smbcontrol smbd reload-config");
  EXPECT_TRUE(contains(t.output(), "Reloading Samba needs administrator permission.\n"));
  EXPECT_TRUE(contains(t.output(), "Samba reloaded its settings.\n"));
}

TEST_F(ReloadTest, DecliningKeepsTheOldSettingsAndSaysHowToReloadLater) {
  smbdRuns(true);
  TestApp t("n", {"sudo"}, /*root=*/true);
  scriptSamba(t, dir.path(), 1);
  ASSERT_TRUE(offerReload(t.app));
  EXPECT_FALSE(contains(join(t.runner->lines, "\n"), "reload-config"));
  EXPECT_TRUE(contains(t.output(), "You can do that later with: smbcontrol smbd reload-config\n"));
}

// Declining the reload or sudo's part of it is a choice, not a failure: an
// ordinary account is told the command it can run later, sudo included.
TEST_F(ReloadTest, AnOrdinaryAccountThatDeclinesIsToldToReloadLaterThroughSudo) {
  smbdRuns(true);
  // n declines the reload itself; yn accepts it, sees the plain command fail and declines sudo.
  // Both end with the sudo form of the command and no sudo command run.
  for (const char* keys : {"n", "yn"}) {
    TestApp t(keys);
    scriptSamba(t, dir.path(), 1);
    t.runner->failWith("smbcontrol smbd reload-config", Error::exited(1));
    ASSERT_TRUE(offerReload(t.app)) << keys;
    const std::string out = t.output();
    EXPECT_TRUE(contains(out, "You can do that later with: sudo smbcontrol smbd reload-config\n"))
        << keys << ": " << out;
    EXPECT_FALSE(contains(out, "I couldn't reload Samba")) << keys << ": " << out;
    EXPECT_FALSE(contains(join(t.runner->lines, "\n"), "sudo smbcontrol")) << keys;
  }
}

TEST_F(ReloadTest, StoppedSmbdIsNamedWithItsStartCommandAndNothingIsAsked) {
  smbdRuns(false);  // a pid file left behind by a process that is gone
  // No keys are scripted, so a question here would find no answer.
  TestApp t("", {"sudo"}, /*root=*/true);
  // With systemdMarker set to an existing folder, smbdStartCommand gives a systemctl start
  // command.
  t.app.systemdMarker = dir.path();
  scriptSamba(t, dir.path(), 1);
  ASSERT_TRUE(offerReload(t.app));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "Samba (smbd) is not running")) << out;
  EXPECT_TRUE(contains(out, "You can start it with: " + smbdStartCommand(dir.path()) + "\n")) << out;
  EXPECT_TRUE(smbdStartCommand(dir.path()).starts_with("systemctl start smb"));
}

TEST_F(ReloadTest, AnswerToPingCountsWhenThereIsNoPidFile) {
  // No pid file is written, so only the ping answering with status 0 shows smbd running.
  TestApp t("y", {"sudo"}, /*root=*/true);
  scriptSamba(t, dir.path(), 0);
  ASSERT_TRUE(offerReload(t.app));
  EXPECT_EQ(t.runner->lines.back(), "smbcontrol smbd reload-config");
}

TEST_F(ReloadTest, CancelOfTheQuestionIsAnError) {
  smbdRuns(true);
  // Escape at the question surfaces as a kCancelled error, not as a declined reload.
  TestApp t("\x1b", {"sudo"}, /*root=*/true);
  scriptSamba(t, dir.path(), 1);
  Result<void> done = offerReload(t.app);
  ASSERT_FALSE(done);
  EXPECT_TRUE(is(done.error(), kCancelled));
}

}  // namespace
}  // namespace tarnwick::test
