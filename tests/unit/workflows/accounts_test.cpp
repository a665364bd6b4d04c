/*
 * Tests ensureUsers, createUser, setSambaPassword and deleteUser against TestApp fakes. Scripted
 * keys answer the questions, a fake runner records each command line and can fail named programs,
 * and a fake user database records look-ups. The program set decides which tools exist, and the
 * root flag decides whether a sudo retry is offered. The tests show that group and substitution
 * names are passed over, that names starting with "-" are refused before any look-up or command,
 * that a refused command offers a sudo retry, and that errors name the step that failed. Printed
 * output is compared exactly.
 */
#include "workflows/accounts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace tarnwick {
namespace {

using test::TestApp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every recorded useradd starts with this text; the account name is appended.
constexpr const char* kUseradd = "useradd -M -s /usr/sbin/nologin ";
constexpr const char* kPasswordOffer =
    "\nThis share can use a Samba password for sign-in.\n"
    "I can set that up now and ask you to type the password you want to use.\n";
constexpr const char* kSudoLine = "I can try again using sudo so you can enter your admin password.\n";

// useradd in the fake really adds the account, so later look-ups find it.
void createAccountsOnUseradd(TestApp& t) {
  // The hook runs for each recorded command. It matches useradd run directly or as the second word
  // after sudo, and takes the last argument as the account name. It captures t by reference, so t
  // must outlive the runner's use of it.
  t.runner->onRun = [&t](const std::vector<std::string>& argv) {
    if (argv[0] == "useradd" || (argv.size() > 1 && argv[1] == "useradd")) {
      t.users->accounts.insert(argv.back());
    }
  };
}

TEST(EnsureUsers, NothingToDoAsksNothing) {
  TestApp t;  // no keys: a question would fail
  t.users->accounts = {"alice", "bob"};
  EXPECT_TRUE(ensureUsers(t.app, {}));
  // All names already exist, so no question is asked, nothing runs and nothing is printed.
  EXPECT_TRUE(ensureUsers(t.app, {"alice", "bob"}));
  EXPECT_EQ(t.output(), "");
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

// Groups and substitutions are resolved by Samba; useradd never sees them.
TEST(EnsureUsers, PassesOverGroupsAndSubstitutions) {
  TestApp t;  // no keys: a question would fail
  // None of these names reaches the user database or the runner, so none of them is checked or
  // created.
  EXPECT_TRUE(ensureUsers(t.app, {"@staff", "+unix", "&net", "+&both", "%S", "DOM\\%U"}));
  EXPECT_THAT(t.users->lookups, IsEmpty());
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

// A domain account the machine does not know is named, never offered to useradd.
TEST(EnsureUsers, SaysADomainAccountIsTheDomainsAndGoesOn) {
  TestApp t("n");  // one answer: the question for bob
  t.users->accounts = {"EXAMPLE\\known"};
  // The known domain name is found. The unknown one, which holds a backslash, is only reported,
  // with no question. The single 'n' declines the one offer, for bob, and declining prints
  // nothing.
  ASSERT_TRUE(ensureUsers(t.app, {"EXAMPLE\\known", "EXAMPLE\\Guest User", "bob"}));
  EXPECT_THAT(t.users->lookups, ElementsAre("EXAMPLE\\known", "EXAMPLE\\Guest User", "bob"));
  EXPECT_THAT(t.runner->lines, IsEmpty());
  // The expected text holds two backslashes where the name has one, because the name is printed
  // quoted with its backslash escaped.
  EXPECT_EQ(t.output(),
            "\"EXAMPLE\\\\Guest User\" is a domain account, not found here: the domain provides it "
            "(winbind), so no local account is made.\n");
}

TEST(EnsureUsers, CreatesOnceAndLooksUpARepeatedNameAgain) {
  // 'y' creates bob and 'n' declines the password offer. createAccountsOnUseradd makes the second
  // look-up find bob, so useradd runs once.
  TestApp t("yn");
  createAccountsOnUseradd(t);
  ASSERT_TRUE(ensureUsers(t.app, {"bob", "bob"}));
  EXPECT_THAT(t.users->lookups, ElementsAre("bob", "bob"));
  EXPECT_THAT(t.runner->lines, ElementsAre(std::string(kUseradd) + "bob"));
  EXPECT_EQ(t.output(), std::string("Created local user bob\n") + kPasswordOffer +
                            "You can do this later with: smbpasswd -a bob\n");
}

TEST(EnsureUsers, DecliningCreationIsSilentAndGoesOn) {
  // 'n' declines alice silently, 'y' creates bob, and Enter accepts the Samba password offer, so
  // smbpasswd runs.
  TestApp t("ny\r", {"sudo", "smbpasswd"});
  ASSERT_TRUE(ensureUsers(t.app, {"alice", "bob"}));
  EXPECT_THAT(t.runner->lines, ElementsAre(std::string(kUseradd) + "bob", "smbpasswd -a bob"));
  EXPECT_EQ(t.output(),
            std::string("Created local user bob\n") + kPasswordOffer + "Samba password set for bob\n");
}

TEST(EnsureUsers, FirstFailureEndsTheListAndCancelIsUnchanged) {
  // The app runs as root, so the failed useradd is final, and carol is never looked up.
  TestApp failing("y", {"sudo", "smbpasswd"}, /*root=*/true);
  failing.runner->failWith("useradd", Error::exited(9));
  auto result = ensureUsers(failing.app, {"bob", "carol"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "create user bob: exit status 9");
  EXPECT_THAT(failing.users->lookups, ElementsAre("bob"));

  // Ctrl-C at the first question returns kCancelled itself, not an error wrapped around it.
  TestApp cancelling("\x03");
  result = ensureUsers(cancelling.app, {"bob"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().sameAs(kCancelled));
}

TEST(EnsureUsers, RefusesAnOptionLikeNameBeforeAnythingRuns) {
  TestApp t;
  // "-rf" is refused even though it comes after a valid name: every name is checked before the
  // first look-up.
  auto result = ensureUsers(t.app, {"alice", "-rf"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "refusing account name \"-rf\": it begins with \"-\"");
  EXPECT_THAT(t.users->lookups, IsEmpty());
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(CreateUser, OrdinaryUserIsOfferedSudoForAnyExitStatus) {
  // For a non-root user, a failing useradd, whatever its exit status, leads to the sudo offer. 'y'
  // accepts, and the sudo retry succeeds.
  TestApp t("y");
  t.runner->failWith("useradd", Error::exited(9));
  ASSERT_TRUE(createUser(t.app, "bob"));
  EXPECT_THAT(t.runner->lines,
              ElementsAre(std::string(kUseradd) + "bob", std::string("sudo ") + kUseradd + "bob"));
  EXPECT_EQ(t.output(),
            std::string("\nCreating a Linux user usually needs administrator permission.\n") + kSudoLine);
}

TEST(CreateUser, ErrorForms) {
  struct Case {
    const char* keys;
    bool sudoFails;
    const char* error;
  };
  // Declining sudo returns useradd's own status 9. Accepting, when sudo then fails, returns sudo's
  // status 1 marked "with sudo".
  const Case cases[] = {
      {"n", false, "create user bob: exit status 9"},
      {"y", true, "create user bob with sudo: exit status 1"},
  };
  for (const Case& c : cases) {
    TestApp t(c.keys);
    t.runner->failWith("useradd", Error::exited(9));
    if (c.sudoFails) {
      t.runner->failWith("sudo", Error::exited(1));
    }
    auto result = createUser(t.app, "bob");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  }
  TestApp t;
  // The refusal is wrapped in the "create user" step, and nothing runs.
  auto refused = createUser(t.app, "--help");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "create user --help: refusing account name \"--help\": it begins with \"-\"");
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(SetSambaPassword, MissingToolIsExplainedWithAnErrorWithoutCause) {
  // With no smbpasswd program, the user is told why, and the error has no cause because no command
  // was run.
  TestApp t("", {"sudo"});
  auto result = setSambaPassword(t.app, "bob");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "set Samba password for bob: smbpasswd command not found");
  EXPECT_EQ(result.error().cause(), nullptr);
  EXPECT_EQ(t.output(),
            "I couldn't find the smbpasswd tool yet.\n"
            "If Samba was just installed, try opening the app again after the installation finishes.\n");
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(SetSambaPassword, SudoRetryReportsSuccessLikeADirectRun) {
  TestApp t("y", {"sudo", "smbpasswd"});
  // The direct smbpasswd fails and the sudo retry succeeds, so the same success line is printed as
  // after a direct run.
  t.runner->failWith("smbpasswd", Error::exited(1));
  ASSERT_TRUE(setSambaPassword(t.app, "bob"));
  EXPECT_THAT(t.runner->lines, ElementsAre("smbpasswd -a bob", "sudo smbpasswd -a bob"));
  EXPECT_EQ(t.output(), std::string("\nSetting a Samba password usually needs administrator permission.\n") +
                            kSudoLine + "Samba password set for bob\n");

  TestApp failing("y", {"sudo", "smbpasswd"});
  // failWith returns the runner, so calls can be chained.
  failing.runner->failWith("smbpasswd", Error::exited(1)).failWith("sudo", Error::exited(1));
  auto result = setSambaPassword(failing.app, "bob");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "set Samba password for bob with sudo: exit status 1");
  EXPECT_EQ(failing.output().find("Samba password set"), std::string::npos);
}

TEST(DeleteUser, KeepsTheHomeAndAsksAboutTheSambaPassword) {
  struct Case {
    const char* keys;
    std::set<std::string> programs;
    std::vector<std::string> lines;
  };
  // 'y' also removes the Samba password with "smbpasswd -x", and 'n' keeps it. Without smbpasswd,
  // no question is asked. userdel has no home-removal option, and no case prints anything.
  const Case cases[] = {
      {"y", {"sudo", "smbpasswd"}, {"userdel bob", "smbpasswd -x bob"}},
      {"n", {"sudo", "smbpasswd"}, {"userdel bob"}},
      {"", {"sudo"}, {"userdel bob"}},
  };
  for (const Case& c : cases) {
    TestApp t(c.keys, c.programs);
    ASSERT_TRUE(deleteUser(t.app, "bob")) << c.keys;
    EXPECT_EQ(t.runner->lines, c.lines);
    EXPECT_EQ(t.output(), "");
  }
}

TEST(DeleteUser, ErrorForms) {
  // As root no sudo is offered, and the message nests the failed command line inside the step.
  TestApp userdel("", {"sudo", "smbpasswd"}, /*root=*/true);
  userdel.runner->failWith("userdel", Error::exited(6));
  auto result = deleteUser(userdel.app, "bob");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "delete user bob: userdel bob: exit status 6");

  // 'y' asks to remove the Samba password, smbpasswd fails, and 'n' declines sudo, so the error
  // names the smbpasswd command.
  TestApp smbpasswd("yn", {"sudo", "smbpasswd"});
  smbpasswd.runner->failWith("smbpasswd", Error::exited(1));
  result = deleteUser(smbpasswd.app, "bob");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "remove Samba password for bob: smbpasswd -x bob: exit status 1");
  EXPECT_EQ(smbpasswd.output(),
            std::string("\nRemoving the Samba password needs administrator permission.\n") + kSudoLine);

  TestApp refused;
  result = deleteUser(refused.app, "-r");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "delete user -r: refusing account name \"-r\": it begins with \"-\"");
  EXPECT_THAT(refused.runner->lines, IsEmpty());
}

}  // namespace
}  // namespace tarnwick
