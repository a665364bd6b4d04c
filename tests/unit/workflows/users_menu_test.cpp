/*
 * Tests the user-management workflows. The pure helpers collect account names from the share
 * settings of a parsed config and read and filter local passwd entries. The interactive tests
 * cover the users menu and its tasks: checking accounts, deleting an unused account and setting a
 * Samba password. These drive TestApp with keystrokes and use its fake users and command runner,
 * with Screens capturing what is drawn. The delete tests point app.passwdPath at a TempFile, so
 * their candidates come from a known passwd text. kShares is shared by many tests and mixes case
 * variants, a repeated name, a group and a substitution.
 */
#include "workflows/users_menu.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <fstream>

#include "support/fakes.hpp"

namespace tarnwick {
namespace {

using test::Screens;
using test::TestApp;

Document parse(std::string_view text) {
  auto doc = parseConfig(text);
  // As in the shares tests, a parse failure is recorded and an empty Document is returned.
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : Document{};
}

// Writes text to a new file in the system temp directory on construction and removes it on
// destruction. The process id and a per-process counter keep names apart across test processes and
// across files within one process.
class TempFile {
 public:
  explicit TempFile(std::string_view text)
      : path_(std::filesystem::temp_directory_path() /
              ("tarnwick-passwd-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    // The temporary stream is closed, and so flushed, at the end of this statement, before any
    // test reads the path.
    std::ofstream(path_) << text;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  [[nodiscard]] std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// bob is named by media and twice by backup; Zed, amy, Bob, a group and a substitution too.
constexpr std::string_view kShares =
    "[global]\n"
    "   valid users = root\n"
    "[media]\n"
    "   path = /srv/media\n"
    "   valid users = bob, amy\n"
    "[backup]\n"
    "   path = /srv/backup\n"
    "   valid users = bob Zed bob @staff\n"
    "[Bobs]\n"
    "   path = /srv/bobs\n"
    "   valid users = Bob\n"
    "[homes]\n"
    "   valid users = %S\n";

// --- pure parts ---

TEST(ShareUserReferences, ByteOrderWithSharesInDocumentOrder) {
  // Names sort by byte value, so %S, @staff and uppercase names come before lowercase ones, and
  // Bob and bob stay apart. The repeated bob in backup counts once. root from [global] is absent
  // because every share here has a valid users line of its own.
  auto refs = shareUserReferences(parse(kShares));
  EXPECT_EQ(refs, (std::vector<ShareUserReference>{
                      {"%S", {"homes"}},
                      {"@staff", {"backup"}},
                      {"Bob", {"Bobs"}},
                      {"Zed", {"backup"}},
                      {"amy", {"media"}},
                      {"bob", {"media", "backup"}},
                  }));
  // Every setting that names accounts counts, each share once per name; a
  // share's own line wins over [global]'s, and a later line over an earlier one.
  const Document more = parse(std::string(kShares) +
                              "[docs]\n   write list = bob\n   force user = amy\n   force user = Zed\n"
                              "[team]\n   read list = amy\n   admin users = bob\n   valid users = bob\n");
  // docs has no valid users line, so [global]'s root applies to it. Of docs' two force user lines
  // only the later, Zed, counts.
  EXPECT_EQ(accountSettingReferences(more), (std::vector<SettingReferences>{
                                                {"valid users",
                                                 {{"%S", {"homes"}},
                                                  {"@staff", {"backup"}},
                                                  {"Bob", {"Bobs"}},
                                                  {"Zed", {"backup"}},
                                                  {"amy", {"media"}},
                                                  {"bob", {"media", "backup", "team"}},
                                                  {"root", {"docs"}}}},
                                                {"write list", {{"bob", {"docs"}}}},
                                                {"read list", {{"amy", {"team"}}}},
                                                {"admin users", {{"bob", {"team"}}}},
                                                {"force user", {{"Zed", {"docs"}}}},
                                            }));
  // Index 5 is bob. Merged across settings, bob is used by docs through write list and by team
  // through both admin users and valid users, and team is listed once.
  EXPECT_EQ(shareUserReferences(more)[5], (ShareUserReference{"bob", {"media", "backup", "docs", "team"}}));
  // [global] counts for what is in use; groups and substitutions name no account.
  EXPECT_EQ(shareUsers(parse(kShares)), (std::set<std::string>{"Bob", "Zed", "amy", "bob", "root"}));
}

TEST(ReadPasswdEntries, KeepsUsableLinesInFileOrder) {
  // Dropped are the blank and whitespace-only lines, the six-field line, a non-numeric uid or gid
  // and a uid too large to hold. Kept are signed ids, a shell with its spaces, a line with extra
  // fields (cut to seven), a repeated root and a last line without a newline.
  TempFile file(
      "root:x:0:0:root:/root:/bin/bash\n"
      "\n"
      "   \t\n"
      "short:x:1001:1001:six fields:/home/short\n"
      "word:x:abc:1002::/home/word:/bin/sh\n"
      "gidword:x:1003:x::/:/bin/sh\n"
      "signs:x:+1004:-5::/srv: /usr/sbin/nologin \n"
      "extra:x:1005:1005:c:/home/extra:/bin/false:more:fields\n"
      "big:x:99999999999999999999:1::/:/bin/sh\n"
      "root:x:0:0:again:/root:/bin/sh\n"
      "last:x:1006:1006::/home/last:/usr/sbin/nologin");
  auto entries = readPasswdEntries(file.path());
  ASSERT_TRUE(entries) << entries.error().message();
  // Each entry keeps name, uid, gid, home and shell; the comment field is not kept.
  EXPECT_EQ(*entries, (std::vector<PasswdEntry>{
                          {"root", 0, 0, "/root", "/bin/bash"},
                          {"signs", 1004, -5, "/srv", " /usr/sbin/nologin "},
                          {"extra", 1005, 1005, "/home/extra", "/bin/false"},
                          {"root", 0, 0, "/root", "/bin/sh"},
                          {"last", 1006, 1006, "/home/last", "/usr/sbin/nologin"},
                      }));
}

TEST(ReadPasswdEntries, MissingFileIsReturnedUnchanged) {
  auto entries = readPasswdEntries("/nonexistent/passwd");
  ASSERT_FALSE(entries);
  // The error for a missing file still satisfies isNotExist, so a caller can tell absence apart
  // from other failures.
  EXPECT_TRUE(isNotExist(entries.error()));
}

TEST(LooksLikeSafeShareAccount, IdRangeAndShell) {
  struct Case {
    std::int64_t uid;
    std::string shell;
    bool safe;
  };
  // The cases put the uid bounds at 1000 and 65533. The shell must be a listed no-login shell
  // after trimming whitespace, matched whole, so nologin-not and an empty shell fail.
  for (const auto& c : std::vector<Case>{
           {1000, "/usr/sbin/nologin", true},
           {999, "/usr/sbin/nologin", false},
           {1000, "/bin/bash", false},
           {30000, "  /bin/false\t", true},
           {1000, "/usr/sbin/nologin-not", false},
           {1000, "", false},
           {65533, "/usr/sbin/nologin", true},
           {65534, "/usr/sbin/nologin", false},  // nobody, the overflow account
           {4294967294, "/bin/false", false},
           {-2, "/bin/false", false},
       }) {
    EXPECT_EQ(looksLikeSafeShareAccount({"x", c.uid, 0, "/", c.shell}), c.safe) << c.uid << " " << c.shell;
  }
}

TEST(UnusedAccountCandidates, LeavesOutShareAccountsAndSortsByName) {
  std::vector<PasswdEntry> entries{
      {"svc-b", 1001, 1001, "/", "/usr/sbin/nologin"}, {"bob", 1002, 1002, "/", "/usr/sbin/nologin"},
      {"Svc-a", 1003, 1003, "/", "/bin/false"},        {"alice", 1004, 1004, "/", "/bin/bash"},
      {"daemon", 1, 1, "/", "/usr/sbin/nologin"},      {"nobody", 65534, 65534, "/", "/usr/sbin/nologin"},
  };
  // bob is excluded as a share account, alice by her bash shell, daemon by its uid and nobody by
  // 65534. The two svc accounts remain, with Svc-a first because uppercase sorts before lowercase.
  auto kept = unusedAccountCandidates(entries, {"bob"});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "Svc-a");
  EXPECT_EQ(kept[1].name, "svc-b");
}

// --- the menu ---

TEST(ManageUsers, ShowsTheCountAndLeavesOnBackOrCancel) {
  // The count of 4 is Bob, Zed, amy and bob. No share uses root, and @staff and %S name no
  // account. Both Back and Ctrl-C at the menu return success.
  for (const std::string keys : {"b", "\x03"}) {
    TestApp t(keys);
    Screens screens(t.app);
    ASSERT_TRUE(manageUsers(t.app, parse(kShares)));
    EXPECT_TRUE(contains(screens.text(), "4 share accounts referenced in the current config."));
  }
  TestApp t("b");
  Screens screens(t.app);
  ASSERT_TRUE(manageUsers(t.app, parse("[media]\n   path = /srv/media\n")));
  EXPECT_TRUE(contains(screens.text(), "0 share accounts referenced in the current config."));
}

TEST(ManageUsers, ACancelInsideATaskEndsTheMenuWithIt) {
  // Ctrl-C inside a task started from the menu ends the whole menu with kCancelled, unlike Ctrl-C
  // at the menu itself.
  TestApp t("p\x03", {"smbpasswd"});
  auto done = manageUsers(t.app, parse(kShares));
  ASSERT_FALSE(done);
  EXPECT_TRUE(is(done.error(), kCancelled));
}

TEST(ManageUsers, TasksWithoutAccountsSayNoAccountsAreListed) {
  // c and p each start a task that finds no accounts and says so, then b leaves, so the message
  // must appear twice.
  TestApp t("cpb", {"smbpasswd"});
  ASSERT_TRUE(manageUsers(t.app, parse("[media]\n   path = /srv/media\n")));
  const std::string out = t.output();
  std::size_t first = out.find("No accounts are listed in any share.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("No accounts are listed in any share.", first + 1), std::string::npos);
}

// --- checking ---

TEST(CheckShareAccounts, ListsEachAccountUnderItsSettingAndOffersTheMissingOnes) {
  // Every account but bob and wanda exists; q leaves the report; decline creating bob, then wanda.
  TestApp t("qnn");
  t.users->accounts = {"Bob", "Zed", "amy", "root"};
  std::string shares(kShares);
  // The write list names wanda, whom the fake lacks, and the force user names Zed, who is present.
  shares += "[docs]\n   path = /srv/docs\n   write list = wanda\n   force user = Zed\n";
  ASSERT_TRUE(checkShareAccounts(t.app, parse(shares)));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "Accounts Used By Current Shares"));
  EXPECT_TRUE(contains(out,
                       "  valid users\n"
                       "    %S [substitution] used by: homes\n"
                       "    @staff [group] used by: backup\n"
                       "    Bob [present] used by: Bobs\n"
                       "    Zed [present] used by: backup\n"
                       "    amy [present] used by: media\n"
                       "    bob [missing] used by: media, backup\n"
                       // docs names none of its own: [global]'s holds for it, as Samba reads it.
                       "    root [present] used by: docs\n"
                       "\n"
                       "  write list\n"
                       "    wanda [missing] used by: docs\n"
                       "\n"
                       "  force user\n"
                       "    Zed [present] used by: docs\n"))
      << out;
  EXPECT_TRUE(contains(out, "Some accounts are missing and those users may not be able to sign in."));
  // Declining both offered creations leaves the runner with no commands.
  EXPECT_TRUE(t.runner->lines.empty());
}

TEST(CheckShareAccounts, AllPresentIsASuccessMessage) {
  TestApp t("q");
  // root is not in the fake accounts, yet all are reported present, because no share in kShares
  // takes [global]'s root.
  t.users->accounts = {"Bob", "Zed", "amy", "bob"};
  ASSERT_TRUE(checkShareAccounts(t.app, parse(kShares)));
  EXPECT_TRUE(contains(t.output(), "All listed share accounts already exist."));
}

TEST(ManageUsers, TheCountCoversEverySettingThatNamesAccounts) {
  TestApp t("b");
  Screens screens(t.app);
  // A write list alone counts toward the total.
  ASSERT_TRUE(manageUsers(t.app, parse("[docs]\n   path = /srv/docs\n   write list = alice\n")));
  EXPECT_TRUE(contains(screens.text(), "1 share accounts referenced in the current config."));
}

// --- deleting ---

class DeleteUnusedAccount : public ::testing::Test {
 protected:
  // Only svc passes every filter: root and nobody fail on uid, bob is named by doc_ and alice has
  // a login shell.
  TempFile passwd_{
      "root:x:0:0:root:/root:/bin/bash\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
      "bob:x:1001:1001::/home/bob:/usr/sbin/nologin\n"
      "svc:x:1002:1002::/home/svc:/usr/sbin/nologin\n"
      "alice:x:1000:1000::/home/alice:/bin/bash\n"};
  Document doc_ = parse("[media]\n   path = /srv/media\n   valid users = bob\n");
};

TEST_F(DeleteUnusedAccount, DefaultAnswerKeepsTheAccount) {
  // 1 picks svc, the only candidate, and Enter takes the default No.
  TestApp t("1\r");
  t.app.passwdPath = passwd_.path();
  Screens screens(t.app);
  ASSERT_TRUE(deleteUnusedAccount(t.app, doc_));
  EXPECT_TRUE(contains(screens.text(), "shell: /usr/sbin/nologin"));
  // "nobody" is never a row; the question's context may say the word.
  EXPECT_FALSE(contains(screens.text(), "  nobody  "));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "This will remove the local account \"svc\"."));
  EXPECT_TRUE(contains(out, "This is only safe if nobody needs this account for Samba or anything else."));
  EXPECT_TRUE(contains(out, "Delete cancelled."));
  EXPECT_TRUE(t.runner->lines.empty());
}

TEST_F(DeleteUnusedAccount, YesDeletesTheChosenAccount) {
  TestApp t("1y", {"sudo"});  // no smbpasswd: no question about the Samba password
  t.app.passwdPath = passwd_.path();
  ASSERT_TRUE(deleteUnusedAccount(t.app, doc_));
  // Only userdel runs.
  EXPECT_EQ(t.runner->lines, (std::vector<std::string>{"userdel svc"}));
  EXPECT_TRUE(contains(t.output(), "Deleted account svc"));
}

TEST_F(DeleteUnusedAccount, BackAndNothingToOffer) {
  {
    // b leaves the list with nothing run.
    TestApp t("b");
    t.app.passwdPath = passwd_.path();
    ASSERT_TRUE(deleteUnusedAccount(t.app, doc_));
    EXPECT_TRUE(t.runner->lines.empty());
  }
  {
    TestApp t;
    // A passwd holding only root leaves no candidates, so a message replaces the menu and no keys
    // are needed.
    TempFile onlySystem("root:x:0:0:root:/root:/bin/bash\n");
    t.app.passwdPath = onlySystem.path();
    ASSERT_TRUE(deleteUnusedAccount(t.app, doc_));
    const std::string out = t.output();
    EXPECT_TRUE(contains(out, "Unused Account Cleanup"));
    EXPECT_TRUE(contains(out, "No obvious removable share accounts were found."));
    EXPECT_TRUE(contains(out, "For safety, system accounts are excluded from this list."));
  }
}

// An account any user setting of any section names is in use, not a candidate.
TEST_F(DeleteUnusedAccount, NeverOffersAnAccountAnySettingNames) {
  // Each text names svc through a different setting, in [global] or in a share, including a key in
  // mixed case and a list that also holds a group.
  for (const char* text : {
           "[global]\n   guest account = svc\n",
           "[global]\n   admin users = svc\n",
           "[x]\n   force user = svc\n",
           "[x]\n   Write List = @staff, svc\n",
           "[x]\n   read list = svc\n",
           "[x]\n   invalid users = svc\n",
       }) {
    TestApp t;  // no keys: a menu of candidates would fail
    t.app.passwdPath = passwd_.path();
    ASSERT_TRUE(deleteUnusedAccount(t.app, parse(std::string(text) + "[media]\n   valid users = bob\n")))
        << text;
    EXPECT_TRUE(contains(t.output(), "No obvious removable share accounts were found.")) << text;
  }
}

TEST_F(DeleteUnusedAccount, UnreadableAccountFile) {
  TestApp t;
  t.app.passwdPath = "/nonexistent/passwd";
  auto done = deleteUnusedAccount(t.app, doc_);
  ASSERT_FALSE(done);
  // The open failure is wrapped with context, and isNotExist still sees through the wrapping.
  EXPECT_EQ(done.error().message(), "read local users: open /nonexistent/passwd: no such file or directory");
  EXPECT_TRUE(isNotExist(done.error()));
}

// --- changing a password ---

TEST(ChangeSambaPassword, WithoutSmbpasswdOnlyExplains) {
  // smbpasswd is not available, so the task prints the install hint and asks nothing.
  TestApp t("", {"sudo"});
  ASSERT_TRUE(changeSambaPassword(t.app, parse(kShares)));
  EXPECT_EQ(t.output(),
            "I couldn't find the smbpasswd tool yet.\nInstall Samba first, then try this again.\n");
}

TEST(ChangeSambaPassword, ExistingAccountGoesStraightToSmbpasswd) {
  TestApp t("4", {"smbpasswd"});  // the fourth row: bob (no row for @staff or %S)
  t.users->accounts = {"bob"};
  Screens screens(t.app);
  // Rows are the valid users accounts in byte order (Bob, Zed, amy, bob). bob exists, so smbpasswd
  // -a runs with no account question before it.
  ASSERT_TRUE(changeSambaPassword(t.app, parse(kShares)));
  EXPECT_TRUE(contains(screens.text(), "bob [present]"));
  EXPECT_TRUE(contains(screens.text(), "amy [missing]"));
  EXPECT_TRUE(contains(screens.text(), "used by: media, backup"));
  EXPECT_EQ(t.runner->lines, (std::vector<std::string>{"smbpasswd -a bob"}));
  EXPECT_TRUE(contains(t.output(), "I will open the password setup for \"bob\" now."));
}

TEST(ChangeSambaPassword, MissingAccountIsCreatedFirstOrLeftAlone) {
  {
    TestApp t("3n", {"smbpasswd"});  // amy, then No
    ASSERT_TRUE(changeSambaPassword(t.app, parse(kShares)));
    EXPECT_TRUE(contains(t.output(), "The local account \"amy\" does not exist yet."));
    EXPECT_TRUE(t.runner->lines.empty());
  }
  {
    TestApp t("3\r", {"smbpasswd"});  // amy, then the default Yes
    ASSERT_TRUE(changeSambaPassword(t.app, parse(kShares)));
    // The default Yes creates amy with no home and a no-login shell, then sets her Samba password.
    EXPECT_EQ(t.runner->lines,
              (std::vector<std::string>{"useradd -M -s /usr/sbin/nologin amy", "smbpasswd -a amy"}));
  }
}

TEST(ChangeSambaPassword, ADomainAccountNotFoundHereIsNeitherCreatedNorSet) {
  TestApp t("1", {"smbpasswd"});  // the one row, EXAMPLE\alice, which no question follows
  // A name qualified with a backslash counts as a domain account. Not found locally, it is only
  // explained and nothing is run.
  ASSERT_TRUE(changeSambaPassword(t.app, parse("[d]\n   path = /srv/d\n   valid users = EXAMPLE\\alice\n")));
  EXPECT_TRUE(contains(t.output(), "\"EXAMPLE\\\\alice\" is a domain account, not found here")) << t.output();
  EXPECT_TRUE(t.runner->lines.empty());
}

}  // namespace
}  // namespace tarnwick
