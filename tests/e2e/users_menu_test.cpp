// The users menu in the real binary: the count of share accounts, the account
// check, a Samba password set with the real smbpasswd and an unused account
// deleted with the real userdel.
#include <unistd.h>

#include <sstream>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// The hot key of the menu row whose label is `label`: the word before it.
std::string rowKey(const Terminal& term, const std::string& label) {
  auto at = term.find(label);
  if (!at) {
    return "";
  }
  std::istringstream words(term.row(at->first));
  std::string previous, word;
  while (words >> word && word != label) {
    previous = word;
  }
  return previous;
}

TEST(UsersMenuE2E, ChecksSetsAPasswordAndDeletesAnUnusedAccount) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: creates and deletes accounts in a private mount namespace");
  E2E_REQUIRE(havePrograms({"unshare", "useradd", "userdel", "smbpasswd", "pdbedit"}),
              "needs util-linux, passwd and samba");
  SambaSandbox sandbox;
  ScopedAccount present(uniqueName("twpres"));
  ScopedAccount missing(uniqueName("twmiss"));
  ScopedAccount unused(uniqueName("twunus"));
  ASSERT_TRUE(present.createServiceAccount());
  ASSERT_TRUE(unused.createServiceAccount());
  writeText(sandbox.config(), sandbox.globalSection() +
                                  "\n[media]\n   path = /srv/media\n   valid users = " + present.name() +
                                  ", " + missing.name() + "\n\n[backup]\n   path = /srv/backup\n" +
                                  "   valid users = " + present.name() + "\n");

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "u"));

  // Check: one account missing, its creation declined.
  ASSERT_TRUE(press(term, "2 share accounts referenced in the current config.", "c"));
  ASSERT_TRUE(press(term, "Accounts Used By Current Shares", "q"));
  ASSERT_TRUE(press(term, "does not exist. Create it with useradd", "n"));

  // Change password: the present account is the second row (byte order).
  ASSERT_TRUE(press(term, "User Management", "p"));
  ASSERT_TRUE(term.waitForText("Choose An Account"));
  ASSERT_TRUE(term.waitForText(present.name() + " [present]"));
  ASSERT_TRUE(press(term, missing.name() + " [missing]", "2"));
  ASSERT_TRUE(answer(term, "New SMB password:", "Users-pass-9"));
  ASSERT_TRUE(answer(term, "Retype new SMB password:", "Users-pass-9"));
  ASSERT_TRUE(press(term, "User Management", "x"));

  // Delete, first with the default No, then with Yes.
  ASSERT_TRUE(term.waitForText("Delete An Unused Account"));
  ASSERT_TRUE(term.waitForText(unused.name()));
  const std::string key = rowKey(term, unused.name());
  ASSERT_FALSE(key.empty()) << term.dump();
  term.sendKeys(key);
  ASSERT_TRUE(press(term, "Delete this account now", "\r"));
  ASSERT_TRUE(press(term, "User Management", "x"));
  ASSERT_TRUE(press(term, unused.name(), key));
  ASSERT_TRUE(press(term, "Delete this account now", "y"));
  ASSERT_TRUE(press(term, "Also remove the Samba password for this account", "n"));
  ASSERT_TRUE(press(term, "User Management", "b"));
  ASSERT_TRUE(press(term, "Server Share Editor", "q"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText();

  EXPECT_TRUE(term.waitForText("Deleted account " + unused.name())) << term.dump();
  // What was printed between the dialogues stays on the normal screen.
  const std::string normal = normalScreenText(term);
  EXPECT_NE(normal.find("  " + missing.name() + " [missing] used by: media\n"), std::string::npos) << normal;
  EXPECT_NE(normal.find("  " + present.name() + " [present] used by: media, backup\n"), std::string::npos);
  EXPECT_NE(normal.find("Delete cancelled."), std::string::npos) << normal;
  EXPECT_NE(normal.find("Samba password set for " + present.name()), std::string::npos) << normal;

  EXPECT_FALSE(unused.exists());
  EXPECT_FALSE(missing.exists());
  EXPECT_TRUE(present.exists());
  auto passdb = runCommand({"pdbedit", "-L", "-s", sandbox.config().string()});
  EXPECT_NE(passdb.output.find(present.name() + ":"), std::string::npos) << passdb.output;
}

}  // namespace
}  // namespace tarnwick::e2e
