/*
 * These tests cover how the smbd start command is chosen from the service manager and the unit
 * files or init scripts present. They also check that runCombined and runMessages keep the text
 * and exit status of a program that fails.
 */
#include "system/samba_control.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick::test {
namespace {

TEST(SmbdStartCommand, FollowsTheServiceManagerAndTheUnitOrScriptThatExists) {
  struct Case {
    std::set<std::string> present;
    const char* command;
  };
  // With the systemd run folder present, the unit file found picks the service name, and "smbd" is
  // used when no unit is found. Without it, init scripts are tried in the order smbd, smb, samba.
  // With nothing present, smbd is run directly.
  const Case cases[] = {
      {{"/run/systemd/system", "/lib/systemd/system/smbd.service"}, "systemctl start smbd"},
      {{"/run/systemd/system", "/usr/lib/systemd/system/smb.service"}, "systemctl start smb"},
      {{"/run/systemd/system"}, "systemctl start smbd"},
      {{"/etc/init.d/smbd"}, "service smbd start"},
      {{"/etc/init.d/smb"}, "service smb start"},
      {{"/etc/init.d/samba"}, "service samba start"},
      {{}, "smbd"},
  };
  for (const Case& c : cases) {
    // exists answers from the case's set, so no real file is looked at.
    auto exists = [&c](const std::string& path) { return c.present.contains(path); };
    EXPECT_EQ(smbdStartCommand("/run/systemd/system", exists), c.command);
  }
}

TEST(RunCaptured, KeepsTheTextAndStatusOfAFailingProgram) {
  OSCommandRunner runner;
  // runCombined puts standard output and standard error into one text and still succeeds on exit
  // status 3, reporting that status.
  Result<ProgramAnswer> both = runCombined(runner, {"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->text, "out\nerr\n");
  EXPECT_EQ(both->status, 3);

  // runMessages keeps only standard error.
  Result<ProgramAnswer> messages = runMessages(runner, {"sh", "-c", "echo out; echo err >&2"});
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->text, "err\n");
  EXPECT_EQ(messages->status, 0);

  // Arguments reach the program as they are, never through the shell's parsing.
  Result<ProgramAnswer> quoted = runCombined(runner, {"printf", "%s|", "a b", "$(id)", "'"});
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->text, "a b|$(id)|'|");
}

}  // namespace
}  // namespace tarnwick::test
