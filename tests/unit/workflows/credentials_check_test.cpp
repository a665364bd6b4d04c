/*
 * Tests the offer to prove a CIFS mount's user name and password before saving. The fake app is
 * given keypresses as answers and a list of programs that exist, and its fake runner records each
 * command line and the text fed to it. A scripted smbclient reply ends with a tarnwick-status line
 * carrying the exit code, so each test chooses both what smbclient printed and how it exited. The
 * tests check that the password travels only through standard input, and that each failed sign-in
 * becomes a plain sentence while the offer still succeeds. Escape, unlike a No, makes the offer
 * fail.
 */
#include "workflows/credentials_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.hpp"
#include "support/fakes.hpp"
#include "system/files.hpp"

namespace tarnwick::test {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The tests search the command line and the printed text for this whole string, to show it appears
// in neither.
constexpr const char* kPassword = "s3cret pass";

CIFSMountConfig mount() {
  CIFSMountConfig config;
  config.server = "nas";
  config.share = "media";
  config.username = "bob";
  config.password = kPassword;
  return config;
}

// smbclient answers with `answer`; what it was given is kept.
struct SmbclientSeen {
  std::vector<std::string> argv;
  std::string credentials;  // what it read on its standard input
};

void scriptSmbclient(TestApp& t, SmbclientSeen& seen, const std::string& answer, int status) {
  // t and seen are captured by reference, so both must outlive every run, while answer and status
  // are copied. With status 1 the runner's text ends "\ntarnwick-status:1\n".
  t.runner->onRun = [&t, &seen, answer, status](const std::vector<std::string>& argv) {
    seen.argv = argv;
    // The last input handed to the runner is taken as what smbclient read; it is empty when
    // nothing was fed.
    seen.credentials = t.runner->inputs.empty() ? "" : t.runner->inputs.back().input;
    t.runner->outputText = answer + "\ntarnwick-status:" + std::to_string(status) + "\n";
  };
}

TEST(CredentialsProof, SignsInWithTheDetailsThroughAPipe) {
  TestApp t("y", {"sudo", "smbclient"});
  SmbclientSeen seen;
  // A listing line with status 0 is what a successful ls looks like.
  scriptSmbclient(t, seen, "  .  D  0  Mon Dec 14 10:00:00 2026\n", 0);
  ASSERT_TRUE(offerCredentialsProof(t.app, mount()));
  // Exactly one command runs: the sign-in, which reads its credentials file from /dev/stdin.
  ASSERT_EQ(t.runner->lines.size(), 1u);
  EXPECT_TRUE(t.runner->lines[0].ends_with(" smbclient //nas/media -A /dev/stdin -c ls"))
      << t.runner->lines[0];
  EXPECT_FALSE(contains(t.runner->lines[0], kPassword));
  EXPECT_TRUE(contains(seen.credentials, "password=" + std::string(kPassword)));
  EXPECT_TRUE(contains(seen.credentials, "username=bob"));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "Signed in: //nas/media accepted the user name and password.\n")) << out;
  EXPECT_FALSE(contains(out, kPassword));
}

TEST(CredentialsProof, EachFailureInPlainWordsAndTheSaveMayGoOn) {
  struct Case {
    const char* answer;
    const char* said;
  };
  const Case cases[] = {
      {"session setup failed: NT_STATUS_LOGON_FAILURE",
       "Wrong password: //nas/media refused the user name or password."},
      {"tree connect failed: NT_STATUS_BAD_NETWORK_NAME", "No such share: nas has no share named media."},
      {"do_connect: Connection to nas failed (Error NT_STATUS_CONNECTION_REFUSED)",
       "Server unreachable: I couldn't connect to nas."},
  };
  // Each case gets a fresh app, so output from one case cannot satisfy another; status 1 with the
  // server's message still leaves the offer a success.
  for (const Case& c : cases) {
    TestApp t("y", {"sudo", "smbclient"});
    SmbclientSeen seen;
    scriptSmbclient(t, seen, c.answer, 1);
    ASSERT_TRUE(offerCredentialsProof(t.app, mount()));
    const std::string out = t.output();
    EXPECT_TRUE(contains(out, std::string(c.said) + "\n")) << out;
    EXPECT_TRUE(contains(out, "You can still save the mount")) << out;
  }
}

TEST(CredentialsProof, DeclinedOrWithoutSmbclientNothingRuns) {
  TestApp declined("n", {"sudo", "smbclient"});
  ASSERT_TRUE(offerCredentialsProof(declined.app, mount()));
  EXPECT_TRUE(declined.runner->lines.empty());

  TestApp missing("y", {"sudo"});
  ASSERT_TRUE(offerCredentialsProof(missing.app, mount()));
  EXPECT_TRUE(missing.runner->lines.empty());
  // Without smbclient the question is never asked: the y key stays unread and nothing is printed.
  EXPECT_EQ(missing.unreadKeys(), "y");
  EXPECT_EQ(missing.output(), "");
}

TEST(CredentialsProof, ASmbclientThatCannotRunIsReported) {
  TestApp t("y", {"sudo", "smbclient"});
  SmbclientSeen seen;
  scriptSmbclient(t, seen, "", 0);
  // The sign-in is made to fail to start with a fork error; the offer still succeeds and prints
  // the error after its own prefix.
  t.runner->failWith("sh", Error::system("fork", "", EAGAIN));
  ASSERT_TRUE(offerCredentialsProof(t.app, mount()));
  EXPECT_TRUE(contains(t.output(), "I couldn't try the sign-in: run smbclient: fork: "));
}

TEST(CredentialsProof, CancelIsAnError) {
  // "\x1b" is Escape, and here it turns the question into an error tagged kCancelled.
  TestApp t("\x1b", {"sudo", "smbclient"});
  Result<void> done = offerCredentialsProof(t.app, mount());
  ASSERT_FALSE(done);
  EXPECT_TRUE(is(done.error(), kCancelled));
}

}  // namespace
}  // namespace tarnwick::test
