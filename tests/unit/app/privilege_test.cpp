/*
 * Tests when a failed command earns an offer to run again through sudo, and what
 * `runPrivilegedOrLocal`, `runSudoRetry`, `friendlyWriteError` and the operand checks return. Each
 * test builds a `TestApp` whose runner records every command line it runs and fails the programs
 * named to `failWith`; the string given to `TestApp` scripts the keys that answer the question.
 * The expectations: root never gets the offer, and neither does a signal, a program that cannot
 * start, a missing file or a plain-text error. A failure of the permission kind or any failing
 * exit status does get it. When the question is put, a blank line, the reason and `kSudoLine` are
 * printed first.
 */
#include "app/privilege.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "support/fakes.hpp"

namespace tarnwick {
namespace {

using test::TestApp;
using ::testing::ElementsAre;

// Expected after the reason in every test below where the offer is made.
constexpr const char* kSudoLine = "I can try again using sudo so you can enter your admin password.\n";

TEST(PrivilegeRetryRule, Table) {
  struct Case {
    bool root;
    Error err;
    bool offer;
  };
  // Root gets no offer in either of the root rows. For everyone else, `EACCES` and `EPERM` count
  // even when wrapped, and so do both exit statuses; a signal, a start failure, `ENOENT` and
  // `kNotExist` do not.
  const Case cases[] = {
      {true, Error::system("open", "/etc/fstab", EACCES), false},
      {true, Error::exited(1), false},
      {false, Error::system("open", "/etc/fstab", EACCES), true},
      {false, Error::wrap("write config /etc/fstab", Error::fromErrno(EACCES)), true},
      {false, Error::system("chown", "/srv", EPERM), true},
      // The kind decides, not the words: a message that only says so is no failure for lack of rights.
      {false, Error("Operation Not Permitted"), false},
      {false, Error::exited(9), true},
      {false, Error::wrap("userdel bob", Error::exited(6)), true},
      {false, Error::signalled("signal: killed"), false},
      {false, Error("exec: \"useradd\": executable file not found in $PATH"), false},
      {false, Error::system("open", "/etc/fstab", ENOENT), false},
      {false, kNotExist, false},
      {false, kPermissionDenied, true},
  };
  for (const Case& c : cases) {
    // A fresh `TestApp` for each row keeps one row's `isRoot` from reaching the next.
    TestApp t;
    t.isRoot = c.root;
    EXPECT_EQ(shouldOfferPrivilegeRetry(t.app, c.err), c.offer) << c.err.message() << " root=" << c.root;
  }
}

// The same app is switched to root after a first answer, and the answer must change: whether we
// are root is not remembered between calls.
TEST(PrivilegeRetryRule, AsksWhoWeAreAtEveryCall) {
  TestApp t;
  const Error denied = Error::wrap("open /etc/fstab", kPermissionDenied);
  EXPECT_TRUE(shouldOfferPrivilegeRetry(t.app, denied));
  t.isRoot = true;
  EXPECT_FALSE(shouldOfferPrivilegeRetry(t.app, denied));
}

TEST(RunPrivilegedOrLocal, SuccessRunsOnceAndPrintsNothing) {
  TestApp t;
  ASSERT_TRUE(runPrivilegedOrLocal(t.app, "chmod", {"0770", "/srv/a"}, "Changing folder permissions."));
  EXPECT_THAT(t.runner->lines, ElementsAre("chmod 0770 /srv/a"));
  EXPECT_EQ(t.output(), "");
}

// No offer: root, or a program that could not be started. Nothing is printed
// and no question asked (no keys are scripted, so a question would fail).
TEST(RunPrivilegedOrLocal, NoOfferGivesPlainErrorAtOnce) {
  struct Case {
    bool root;
    const char* failure;
  };
  // Root with a failing exit status, and non-root with a program that could not start. In both
  // cases the message is the program and its arguments, then ": ", then the failure, and the cause
  // keeps the failure's own text.
  for (const Case c :
       {Case{true, "exit status 6"}, Case{false, "exec: \"userdel\": executable file not found in $PATH"}}) {
    TestApp t;
    t.isRoot = c.root;
    t.runner->failWith("userdel", c.failure);
    auto result = runPrivilegedOrLocal(t.app, "userdel", {"bob"},
                                       "Deleting a Linux user needs administrator permission.");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), std::string("userdel bob: ") + c.failure);
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(result.error().cause()->message(), c.failure);
    EXPECT_THAT(t.runner->lines, ElementsAre("userdel bob"));
    EXPECT_EQ(t.output(), "");
  }
}

TEST(RunPrivilegedOrLocal, YesRetriesThroughSudo) {
  // Any failing exit status earns the offer, also one that has nothing to do
  // with rights; Yes is the default, so Enter takes it too.
  for (const char* key : {"y", "\r"}) {
    TestApp t(key);
    // Exit status 9 has no tie to rights, yet it still earns the retry. The sudo run repeats the
    // same arguments after `sudo`.
    t.runner->failWith("smbpasswd", Error::exited(9));
    ASSERT_TRUE(runPrivilegedOrLocal(t.app, "smbpasswd", {"-x", "bob"}, "Removing needs admin.")) << key;
    EXPECT_THAT(t.runner->lines, ElementsAre("smbpasswd -x bob", "sudo smbpasswd -x bob"));
    EXPECT_EQ(t.output(), std::string("\nRemoving needs admin.\n") + kSudoLine);
  }
}

// Answering n returns the first failure wrapped, and `is` still finds it by identity through the
// wrap.
TEST(RunPrivilegedOrLocal, NoGivesPlainErrorWithFirstCause) {
  TestApp t("n");
  const Error first = Error::exited(6);
  t.runner->failWith("userdel", first);
  auto result = runPrivilegedOrLocal(t.app, "userdel", {"bob"}, "Deleting needs admin.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "userdel bob: exit status 6");
  EXPECT_TRUE(is(result.error(), first));
  EXPECT_THAT(t.runner->lines, ElementsAre("userdel bob"));
}

TEST(RunPrivilegedOrLocal, CancelComesBackUnwrapped) {
  // Ctrl-C comes back as `kCancelled` itself, which `sameAs` checks, not merely wrapped around it.
  TestApp t("\x03");
  t.runner->failWith("userdel", Error::exited(6));
  auto result = runPrivilegedOrLocal(t.app, "userdel", {"bob"}, "Deleting needs admin.");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().sameAs(kCancelled));
}

TEST(RunPrivilegedOrLocal, FailedSudoRunIsReportedNotOfferedAgain) {
  // Two yes keys are scripted, but only one sudo run is recorded. A failed sudo run is not offered
  // again, and its error takes the "with sudo" form.
  TestApp t("yy");
  t.runner->failWith("chown", Error::exited(1)).failWith("sudo", Error::exited(1));
  auto result = runPrivilegedOrLocal(t.app, "chown", {":users", "/srv/a"}, "Changing ownership needs admin.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "chown :users /srv/a with sudo: exit status 1");
  EXPECT_THAT(t.runner->lines, ElementsAre("chown :users /srv/a", "sudo chown :users /srv/a"));
}

TEST(RunPrivilegedOrLocal, WithoutSudoExplainsThenGivesPlainError) {
  // No key is scripted, so no question can be put: the reason and `kSudoLine` are printed, yet
  // only the first run is recorded, and the plain error comes back.
  TestApp t("", {"chmod"});
  t.runner->failWith("chmod", Error::system("chmod", "/srv/a", EPERM));
  auto result = runPrivilegedOrLocal(t.app, "chmod", {"0770", "/srv/a"}, "Changing needs admin.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "chmod 0770 /srv/a: chmod /srv/a: operation not permitted");
  EXPECT_EQ(t.output(), std::string("\nChanging needs admin.\n") + kSudoLine);
  EXPECT_THAT(t.runner->lines, ElementsAre("chmod 0770 /srv/a"));
}

TEST(RunSudoRetry, StopsAtTheFirstFailingCommandInItsOwnForm) {
  TestApp t("y");
  // The failure matches by its first two words, so only the sudo mkdir fails. The `chmod` entry
  // never runs, and the error is prefixed with the failing command's own label, not with
  // `fallback`.
  t.runner->failWith("sudo mkdir", Error::exited(1));
  auto result =
      runSudoRetry(t.app, {.reason = "Creating needs admin.",
                           .label = "Retry folder creation with sudo",
                           .commands = {{{"mkdir", "-p", "/srv/a"}, "create folder /srv/a with sudo"},
                                        {{"chmod", "755", "/srv/a"}, "set permissions with sudo"}},
                           .fallback = Error("fallback")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "create folder /srv/a with sudo: exit status 1");
  EXPECT_THAT(t.runner->lines, ElementsAre("sudo mkdir -p /srv/a"));
}

TEST(FriendlyWriteError, PermissionFailuresNeedAdministrator) {
  // The permission kind is found through wrapping as well; each of these becomes one fixed
  // message, with the cause dropped.
  const Error permissionFailures[] = {
      Error::system("open", "/etc/samba/smb.conf", EACCES),
      Error::system("rename", "/etc/samba/smb.conf", EPERM),
      kPermissionDenied,
      Error::wrap("outer", Error::system("open", "/x", EACCES)),
      Error::wrap("sudo", kPermissionDenied),
  };
  for (const Error& err : permissionFailures) {
    Error friendly = friendlyWriteError("write config", "/etc/samba/smb.conf", err);
    EXPECT_EQ(friendly.message(), "write config /etc/samba/smb.conf: administrator permission is needed")
        << err.message();
    EXPECT_EQ(friendly.cause(), nullptr);
  }
}

// A failure of any other kind keeps its cause: the message reads operation, path, then the cause's
// message.
TEST(FriendlyWriteError, OtherFailuresKeepTheirCause) {
  const Error full = Error::system("write", "/etc/fstab", ENOSPC);
  Error friendly = friendlyWriteError("create backup", "/etc/fstab.bak.20250314T090502Z", full);
  EXPECT_EQ(friendly.message(),
            "create backup /etc/fstab.bak.20250314T090502Z: write /etc/fstab: no space left on device");
  EXPECT_TRUE(is(friendly, full));
}

// A leading dash is refused for both names and paths; a dash anywhere else passes.
TEST(OperandChecks, RefuseALeadingDash) {
  EXPECT_TRUE(checkAccountName("bob"));
  EXPECT_TRUE(checkAccountName("bob-smith"));
  EXPECT_TRUE(checkPathOperand("/srv/-share"));
  EXPECT_EQ(checkAccountName("-rf").error().message(), "refusing account name \"-rf\": it begins with \"-\"");
  EXPECT_EQ(checkPathOperand("--help").error().message(), "refusing path \"--help\": it begins with \"-\"");
}

}  // namespace
}  // namespace tarnwick
