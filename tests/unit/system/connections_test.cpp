/*
 * These tests cover the checks on the operands that smbcontrol commands may take, the argument
 * lists built from those operands, and how runSmbstatus splits what smbstatus prints. A client
 * address must parse as an IPv4 or IPv6 address. A share name is refused when it is empty, starts
 * with a dash, is "*", or holds control characters. The argv builders return no value when either
 * check fails. runSmbstatus is run against a fake smbstatus placed first on PATH.
 */
#include "system/connections.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::test {
namespace {

TEST(SmbcontrolOperands, OnlyAddressesAndPlainShareNamesReachTheCommandLine) {
  for (const char* good : {"127.0.0.1", "::1", "fe80::1", "::ffff:10.0.0.7"}) {
    EXPECT_TRUE(checkClientAddress(good)) << good;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "-h", "--help", "host.example", "127.0.0.1 ", "127.0.0.1\n",
                                "1.2.3.4\x1b[2J", std::string("1.2.3.4\0x", 9)}) {
    EXPECT_FALSE(checkClientAddress(bad)) << bad;
  }
  // The refusal message quotes the operand and names the rule that failed.
  EXPECT_EQ(checkClientAddress("-h").error().message(), "refusing client address \"-h\": not an IP address");

  for (const char* good : {"docs", "IPC$", "My Files", "a-b"}) {
    EXPECT_TRUE(checkShareOperand(good)) << good;
  }
  for (const char* bad : {"", "-rf", "*", "a\tb", "x\x1b]0;t\x07"}) {
    EXPECT_FALSE(checkShareOperand(bad)) << bad;
  }
  EXPECT_EQ(checkShareOperand("*").error().message(),
            "refusing share name \"*\": smbcontrol reads it as every share");

  // With /etc/samba/smb.conf no "-s" appears in the list. With /srv/smb.conf, "-s" and the path
  // come before "smbd".
  EXPECT_EQ(*killClientArgv("/etc/samba/smb.conf", "::1"),
            (std::vector<std::string>{"smbcontrol", "smbd", "kill-client-ip", "::1"}));
  EXPECT_EQ(*closeShareArgv("/srv/smb.conf", "docs"),
            (std::vector<std::string>{"smbcontrol", "-s", "/srv/smb.conf", "smbd", "close-share", "docs"}));
  // The builders run the operand checks themselves, so "-s" yields an empty result rather than a
  // list in which smbcontrol would read it as an option.
  EXPECT_FALSE(killClientArgv("/srv/smb.conf", "-s"));
  EXPECT_FALSE(closeShareArgv("/srv/smb.conf", "-s"));
}

// A fake smbstatus first on the search path: the JSON on standard output,
// a message on standard error, a failing status, as an account that may not
// read Samba's state meets it.
TEST(RunSmbstatus, KeepsTheJsonApartFromTheMessages) {
  char tmpl[] = "/tmp/tarnwick-smbstatus-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  {
    std::ofstream script(dir + "/smbstatus");
    script << "#!/bin/sh\nprintf '{\"version\": \"4.17\"}\\n'\necho 'smbstatus only works as root!' "
              ">&2\nexit 1\n";
  }
  ::chmod((dir + "/smbstatus").c_str(), 0755);
  const std::string oldPath = ::getenv("PATH");
  ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  OSCommandRunner runner;
  Result<SmbstatusAnswer> answer = runSmbstatus(runner, "/etc/samba/smb.conf");
  ::setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::remove_all(dir);
  // PATH and the folder are put back before any ASSERT, because a failing ASSERT returns from the
  // test and would otherwise leave them changed.
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->json, "{\"version\": \"4.17\"}\n");
  // The json is kept byte for byte, trailing newline included, while the messages come back
  // without their final newline.
  EXPECT_EQ(answer->messages, "smbstatus only works as root!");
  EXPECT_EQ(answer->status, 1);
  // Status 1 with this message counts as needing root, and it does not count as a missing program,
  // since the program did run.
  EXPECT_TRUE(smbstatusNeedsRoot(*answer));
  EXPECT_FALSE(smbstatusMissing(*answer));
}

}  // namespace
}  // namespace tarnwick::test
