/*
 * Pins how the readers of Samba tool output interpret what pdbedit, testparm and smbclient print.
 * Each test passes a captured or hand-made text, sometimes with an exit status, and compares the
 * accounts, problem lines, root verdict, sign-in verdict or share list that comes back. Every
 * expectation follows only from the text and status given, and no test depends on another.
 */
#include "formats/samba_tools.hpp"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(PdbeditAccounts, NamesAndDisabledFlagFromVerboseListing) {
  // Three records are separated by dashed lines. Carol's flags hold D and she is expected to be
  // disabled, while dave's flags lack D. Erin has no flags line at all yet still counts as an
  // enabled account, so a record needs only its Unix username.
  const char* listing =
      "---------------\n"
      "Unix username:        carol\n"
      "NT username:          \n"
      "Account Flags:        [DU         ]\n"
      "User SID:             S-1-5-21-1-2-3-1000\n"
      "---------------\n"
      "Unix username:        dave\n"
      "Account Flags:        [UX         ]\n"
      "Logon time:           0\n"
      "---------------\n"
      "Unix username:        erin\n";
  EXPECT_EQ(parsePdbeditAccounts(listing),
            (std::vector<SambaAccount>{{"carol", true}, {"dave", false}, {"erin", false}}));
  EXPECT_TRUE(parsePdbeditAccounts("").empty());
  // A flags line with no Unix username before it yields no account, so flags alone never start a
  // record.
  EXPECT_TRUE(parsePdbeditAccounts("Account Flags: [D]\n").empty());
}

TEST(TestparmProblems, EveryLineButTheUsualOnesAndAFailureAlwaysSaysSomething) {
  // With status 0, the load banner, the GnuTLS weak crypto note, the server role line and blank
  // lines are all expected to be dropped, leaving no problems.
  EXPECT_TRUE(testparmProblems("Load smb config files from /etc/samba/smb.conf\nLoaded services file OK.\n"
                               "Weak crypto is allowed by GnuTLS (e.g. NTLM as a compatibility fallback)\n\n"
                               "Server role: ROLE_STANDALONE\n\n",
                               0)
                  .empty());
  // With a failing status, the lines other than the load banner come back in order, each without
  // its newline.
  EXPECT_EQ(
      testparmProblems("Load smb config files from x\nset_variable_helper(maybe): value is not boolean!\n"
                       "Error loading services.\n",
                       1),
      (std::vector<std::string>{"set_variable_helper(maybe): value is not boolean!",
                                "Error loading services."}));
  // Empty output with a non-zero status still yields one problem that names the status, so a
  // failure is never reported without a reason.
  EXPECT_EQ(testparmProblems("", 1), (std::vector<std::string>{"testparm ended with exit status 1"}));
}

// What testparm 4.17 says to an ordinary account on a cluster and on a root
// registry, against a refusal of the text itself.
TEST(TestparmProblems, ARefusalOfThisAccountIsToldFromOneOfTheText) {
  // Cluster mode refusing a non-root run, followed by the registry's access denial, reads as a
  // need for root.
  EXPECT_TRUE(testparmNeedsRoot(
      "Load smb config files from /srv/ctdb/node0/smb.conf\nregdb_init: Cluster mode requires running as "
      "root.\nFailed to initialize the registry: WERR_ACCESS_DENIED\nError loading services.\n"));
  EXPECT_TRUE(testparmNeedsRoot(
      "Failed to initialize the registry: WERR_ACCESS_DENIED\nerror initializing registry configuration: "
      "SBC_ERR_BADFILE\nError loading services.\n"));
  // A registry failure other than access denied, or an ordinary parameter warning, must not be
  // read as needing root.
  EXPECT_FALSE(
      testparmNeedsRoot("Failed to initialize the registry: WERR_FILE_NOT_FOUND\nError loading services.\n"));
  EXPECT_FALSE(testparmNeedsRoot("WARNING: Ignoring invalid value 'maybe' for parameter 'guest ok'\n"));
}

TEST(SmbclientAnswer, ClassifiesWhatSmbclientSays) {
  struct Case {
    const char* output;
    int status;
    SignInVerdict verdict;
    const char* detail;
  };
  // Each row gives the detail expected back. When an NT_STATUS code appears, the detail is that
  // code; otherwise it is the last non-empty line, and with empty output it is the exit status.
  // Connection refused, an unknown host's NT_STATUS_UNSUCCESSFUL and a timeout all count as
  // unreachable, while NT_STATUS_INVALID_PARAMETER, which has no verdict of its own, falls to
  // Failed.
  const Case cases[] = {
      {"  .   D   0  Mon Dec 14 10:00:00 2026\n\n\t\t1 blocks of size 1024. 1 blocks available\n", 0,
       SignInVerdict::SignedIn, ""},
      {"session setup failed: NT_STATUS_LOGON_FAILURE\n", 1, SignInVerdict::WrongPassword,
       "NT_STATUS_LOGON_FAILURE"},
      {"tree connect failed: NT_STATUS_BAD_NETWORK_NAME\n", 1, SignInVerdict::NoSuchShare,
       "NT_STATUS_BAD_NETWORK_NAME"},
      {"do_connect: Connection to 127.0.0.1 failed (Error NT_STATUS_CONNECTION_REFUSED)\n", 1,
       SignInVerdict::Unreachable, "NT_STATUS_CONNECTION_REFUSED"},
      {"do_connect: Connection to nosuchhost.invalid failed (Error NT_STATUS_UNSUCCESSFUL)\n", 1,
       SignInVerdict::Unreachable, "NT_STATUS_UNSUCCESSFUL"},
      {"do_connect: Connection to 10.9.9.9 failed (Error NT_STATUS_IO_TIMEOUT)\n", 1,
       SignInVerdict::Unreachable, "NT_STATUS_IO_TIMEOUT"},
      {"session setup failed: NT_STATUS_ACCOUNT_DISABLED\n", 1, SignInVerdict::AccountDisabled,
       "NT_STATUS_ACCOUNT_DISABLED"},
      {"tree connect failed: NT_STATUS_ACCESS_DENIED\n", 1, SignInVerdict::AccessDenied,
       "NT_STATUS_ACCESS_DENIED"},
      {"session setup failed: NT_STATUS_INVALID_PARAMETER\n", 1, SignInVerdict::Failed,
       "NT_STATUS_INVALID_PARAMETER"},
      {"something odd\nlast words\n\n", 2, SignInVerdict::Failed, "last words"},
      {"", 1, SignInVerdict::Failed, "exit status 1"},
  };
  for (const Case& c : cases) {
    SignInAnswer answer = classifySmbclientAnswer(c.output, c.status);
    // Streaming the output names the row that failed, since the loop has no index.
    EXPECT_EQ(answer.verdict, c.verdict) << c.output;
    EXPECT_EQ(answer.detail, c.detail) << c.output;
  }
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {

TEST(ShareList, DiskSharesOfAGrepableListing) {
  // What smbclient -L -g prints against Samba 4.17, with a CRLF line and a share comment holding "|".
  const std::string listing =
      "Disk|music|\n"
      "Disk|photos|Holiday pictures | 2024\r\n"
      "IPC|IPC$|IPC Service (Samba 4.17.12-Debian)\n"
      "Disk|print$|Printer Drivers\n"
      "Printer|laser|Office printer\n"
      "Disk||nameless\n"
      "SMB1 disabled -- no workgroup available\n";
  // Only music and photos are expected. The IPC and Printer rows, the Disk row with an empty name
  // and the trailing notice are dropped, and print$ is left out although it is a Disk row. The
  // photos comment keeps its inner "|" and loses the trailing CR.
  EXPECT_EQ(parseShareList(listing),
            (std::vector<ServerShare>{{"music", ""}, {"photos", "Holiday pictures | 2024"}}));
  EXPECT_TRUE(parseShareList("").empty());
}

}  // namespace tarnwick::test
