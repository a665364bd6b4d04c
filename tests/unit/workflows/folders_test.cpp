/*
 * Tests the share-folder workflow: recommending a mode, owner and group from a share's settings,
 * checking that a folder is still the one shown before changing it, offering sudo when the user's
 * own rights fall short, and creating missing folders. TestApp supplies keypresses as answers and
 * a fake runner that records each command line, so an empty runner list shows nothing went through
 * sudo. Changes the user may make directly are checked on real temporary folders with stat. A
 * FileIdentity of device and inode, taken when the folder is shown, is passed along and compared
 * again before chmod or chown. Unprivileged drops to an ordinary account for a scope, and tests
 * that need root-owned folders skip unless run as root.
 */
#include "workflows/folders.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/fakes.hpp"

namespace tarnwick {
namespace {

using test::TempDir;
using test::TestApp;
using test::Unprivileged;
using test::writeFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

mode_t modeOf(const std::string& path) {
  struct stat st{};
  // Keeps the setuid, setgid and sticky bits along with the permission bits (07777), so 01777 can
  // be compared exactly; 0 means stat failed.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

constexpr const char* kGuestsRead =
    "This share lets guests read, so everyone may read the folder and only its owner may change it.";
constexpr const char* kGuests =
    "This share lets guests write, so everyone may add files, and the sticky bit keeps anyone from "
    "deleting another's files.";
constexpr const char* kOneAccount =
    "This share is limited to one account, so making that account the owner is the simplest setup.";
constexpr const char* kManyAccounts =
    "This share has multiple allowed accounts, so a shared writable group-style setup is recommended.";
constexpr const char* kReadOnly = "This share is marked read-only, so a safer folder mode is recommended.";
constexpr const char* kMembers =
    "Members of the allowed account list should usually be able to read and write here.";

ShareConfig share(std::string readOnly, std::string guestOK, std::vector<std::string> users,
                  std::string path = "/srv/docs") {
  ShareConfig cfg;
  cfg.name = "docs";
  cfg.path = std::move(path);
  cfg.readOnly = std::move(readOnly);
  cfg.guestOK = std::move(guestOK);
  cfg.validUsers = std::move(users);
  return cfg;
}

TEST(RecommendSharePermissions, Table) {
  struct Case {
    ShareConfig cfg;
    PermissionRecommendation want;
  };
  // Read from the table: a guest share wins over the account list, giving 0755 if read-only and
  // 1777 if not. One account becomes owner and group. Several accounts, or none, give group users
  // with the owner left empty, meaning unchanged. Read-only values such as yes, YES, 1 and on give
  // 0755, otherwise 0770; empty counts as not read-only. " True " shows values are trimmed and
  // case-insensitive.
  const Case cases[] = {
      {share("yes", "yes", {"bob"}), {"0755", "", "", kGuestsRead}},
      {share("no", " True ", {}), {"1777", "", "", kGuests}},
      {share("yes", "no", {"bob"}), {"0755", "bob", "bob", kOneAccount}},
      {share("", "", {"bob"}), {"0770", "bob", "bob", kOneAccount}},
      {share("no", "no", {"alice", "bob"}), {"0770", "", "users", kManyAccounts}},
      {share("1", "no", {"alice", "bob"}), {"0755", "", "users", kManyAccounts}},
      {share("YES", "", {}), {"0755", "", "users", kReadOnly}},
      {share("on", "off", {}), {"0755", "", "users", kReadOnly}},
      {share("", "", {}), {"0770", "", "users", kMembers}},
  };
  for (const Case& c : cases) {
    PermissionRecommendation got = recommendSharePermissions(c.cfg);
    // Each field is checked on its own, and the two flags are printed to tell failing cases apart.
    EXPECT_EQ(got.mode, c.want.mode) << c.cfg.readOnly << "/" << c.cfg.guestOK;
    EXPECT_EQ(got.owner, c.want.owner) << c.cfg.readOnly << "/" << c.cfg.guestOK;
    EXPECT_EQ(got.group, c.want.group) << c.cfg.readOnly << "/" << c.cfg.guestOK;
    EXPECT_EQ(got.explanation, c.want.explanation) << c.cfg.readOnly << "/" << c.cfg.guestOK;
  }
}

// This account's own name and group, which it may give its own folders.
std::string myName() {
  // Uses the effective ids, which decide permission checks; an id without an entry gives an empty
  // name.
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}
std::string myGroup() {
  const group* gr = ::getgrgid(::getegid());
  return gr != nullptr ? gr->gr_name : "";
}

FileIdentity identityOf(const std::string& path) {
  struct stat st{};
  // lstat gives a link's own identity, not its target's; on failure a default FileIdentity is
  // returned.
  return ::lstat(path.c_str(), &st) == 0 ? FileIdentity{st.st_dev, st.st_ino} : FileIdentity{};
}

TEST(ApplyDirectoryPermissions, ChangesTheFolderItselfWithTheOwnershipTarget) {
  struct Case {
    std::string owner;
    std::string group;
    const char* mode;
  };
  // An empty owner or group leaves that part alone. Each pair is one this account may set itself,
  // so no sudo line and no output are expected.
  const Case cases[] = {
      {myName(), myGroup(), "0755"}, {"", myGroup(), "0770"}, {myName(), "", "0750"}, {"", "", "0777"}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string folder = dir / "share";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    TestApp t;
    auto done = applyDirectoryPermissions(t.app, folder, identityOf(folder), c.owner, c.group, c.mode);
    ASSERT_TRUE(done) << done.error().message();
    // The mode string is parsed as octal, so "0750" compares with 0750.
    EXPECT_EQ(modeOf(folder), std::stoul(c.mode, nullptr, 8)) << c.mode;
    EXPECT_THAT(t.runner->lines, IsEmpty());
    EXPECT_EQ(t.output(), "");
  }
}

// Between the question and the answer the folder may have been swapped: for a
// link to a folder that must not change, or for another folder. Neither is
// changed, and no sudo retry is offered for it.
TEST(ApplyDirectoryPermissions, RefusesALinkOrAnotherFolderInThePlaceOfTheOneShown) {
  TempDir dir;
  const std::string folder = dir / "share";
  const std::string kept = dir / "kept";
  const std::string other = dir / "other";
  for (const std::string& path : {folder, kept, other}) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  // The identity is taken before the swap, as it was when the question was shown.
  const FileIdentity shown = identityOf(folder);
  ASSERT_EQ(::rename(folder.c_str(), (dir / "moved").c_str()), 0);
  // A link to kept now stands where the folder was.
  ASSERT_EQ(::symlink(kept.c_str(), folder.c_str()), 0);
  TestApp t;
  auto linked = applyDirectoryPermissions(t.app, folder, shown, "", "", "0777");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "chmod 0777 " + folder + ": refusing to change " + folder + ": it is a symbolic link now");
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  // Then a different real folder takes the name.
  ASSERT_EQ(::rename(other.c_str(), folder.c_str()), 0);
  auto swapped = applyDirectoryPermissions(t.app, folder, shown, "", "", "0777");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(), "chmod 0777 " + folder + ": refusing to change " + folder +
                                           ": it is no longer the folder I showed");
  // Both stay 0700: neither the link's target nor the substitute folder was changed.
  EXPECT_EQ(modeOf(kept), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(t.output(), "");
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

// What root runs when the user's own rights fall short: the same check of the
// folder shown, then chmod and chown on "." of the folder it entered.
TEST(ChangeFolderCommand, ChangesTheFolderEnteredAndRefusesAnotherInItsPlace) {
  // A real runner, so the built command actually runs.
  OSCommandRunner real;
  TempDir dir;
  const std::string folder = dir / "share";
  const std::string kept = dir / "kept";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
  const FileIdentity shown = identityOf(folder);
  // A mode and a group-only target (":group") are given together here.
  std::vector<std::string> argv = changeFolderCommand(folder, shown, "0750", ":" + myGroup());
  // argv[0] is run as the program, the rest as its arguments.
  ASSERT_TRUE(real.run(argv[0], {argv.begin() + 1, argv.end()}));
  EXPECT_EQ(modeOf(folder), 0750u);

  ASSERT_EQ(::rename(folder.c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(::symlink(kept.c_str(), folder.c_str()), 0);
  argv = changeFolderCommand(folder, shown, "0777", "");
  // Run again with a link in place, the command reports failure and kept keeps 0700.
  EXPECT_FALSE(real.run(argv[0], {argv.begin() + 1, argv.end()}));
  EXPECT_EQ(modeOf(kept), 0700u);
}

TEST(ApplyDirectoryPermissions, ForAnOrdinaryUserEachStepIsOfferedThroughSudo) {
  REQUIRE_ROOT_OR_SKIP();  // a folder of root's that nobody may change
  TempDir dir;
  const std::string folder = dir / "share";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const FileIdentity shown = identityOf(folder);
  // Two y answers, one for each sudo offer.
  TestApp t("yy");
  Result<void> done;
  {
    Unprivileged asUser;
    done = applyDirectoryPermissions(t.app, folder, shown, "", "users", "0770");
  }
  ASSERT_TRUE(done) << done.error().message();
  // Expected lines are rebuilt from changeFolderCommand, so the test follows its exact form; each
  // step passes an empty mode or an empty target.
  const auto line = [&](const std::string& mode, const std::string& target) {
    std::vector<std::string> argv = changeFolderCommand(folder, shown, mode, target);
    argv.insert(argv.begin(), "sudo");
    return join(argv, " ");
  };
  // The owner before the mode: a mode that cannot be set puts the owner back.
  EXPECT_THAT(t.runner->lines, ElementsAre(line("", ":users"), line("0770", "")));
  EXPECT_EQ(t.output(),
            "\nChanging folder ownership needs administrator permission.\n"
            "I can try again using sudo so you can enter your admin password.\n"
            "\nChanging folder permissions needs administrator permission.\n"
            "I can try again using sudo so you can enter your admin password.\n");

  // One n declines the first offer, and the chown failure comes back as the error.
  TestApp declined("n");
  {
    Unprivileged asUser;
    done = applyDirectoryPermissions(declined.app, folder, shown, "", "users", "0770");
  }
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "chown :users " + folder + ": operation not permitted");
}

TEST(ApplyDirectoryPermissions, OptionLikeOperandsAndUnknownAccountsAreRefused) {
  TempDir dir;
  TestApp refused;
  const FileIdentity shown = identityOf(dir.path());
  // These refusals come before any command: a path that looks like an option, an account that
  // looks like an option, and an account with no entry. The runner stays empty.
  EXPECT_EQ(applyDirectoryPermissions(refused.app, "-R", shown, "", "users", "0770").error().message(),
            "refusing path \"-R\": it begins with \"-\"");
  EXPECT_EQ(applyDirectoryPermissions(refused.app, dir.path(), shown, "--reference=/etc", "", "0770")
                .error()
                .message(),
            "refusing account name \"--reference=/etc\": it begins with \"-\"");
  EXPECT_EQ(applyDirectoryPermissions(refused.app, dir.path(), shown, "tarnwick-nobody", "", "0770")
                .error()
                .message(),
            "chown tarnwick-nobody " + dir.path() + ": there is no account named \"tarnwick-nobody\"");
  EXPECT_THAT(refused.runner->lines, IsEmpty());
}

TEST(OfferAdjustDirectoryPermissions, ShowsTheRecommendationAndAppliesOnYes) {
  TempDir dir;
  TestApp t("y");
  // guest ok yes with read only no recommends 1777, which the user applies directly to their own
  // temporary folder.
  ASSERT_TRUE(offerAdjustDirectoryPermissions(t.app, share("no", "yes", {}, dir.path())));
  EXPECT_EQ(t.output(), "\nThe share folder " + dir.path() +
                            " may need permissions adjusted for file operations.\n" + kGuests +
                            "\nSuggested permissions: 1777\nI can apply these recommended permissions now.\n"
                            "Updated permissions for " +
                            dir.path() + "\n");
  // 01777 shows that "1777" set the sticky bit.
  EXPECT_EQ(modeOf(dir.path()), 01777u);
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(OfferAdjustDirectoryPermissions, OwnerGroupLineAndNo) {
  TempDir dir;
  TestApp one("n");
  ASSERT_TRUE(offerAdjustDirectoryPermissions(one.app, share("yes", "no", {"bob"}, dir.path())));
  // A single account is shown as bob:bob.
  EXPECT_NE(one.output().find("Suggested owner/group: bob:bob\n"), std::string::npos);

  TestApp many("n");
  ASSERT_TRUE(offerAdjustDirectoryPermissions(many.app, share("no", "no", {"alice", "bob"}, dir.path())));
  // "unchanged" is printed for the empty owner.
  EXPECT_NE(many.output().find("Suggested owner/group: unchanged:users\n"), std::string::npos);
  EXPECT_EQ(many.output().find("Updated"), std::string::npos);
  // After No the folder keeps the mode it had.
  EXPECT_EQ(modeOf(dir.path()), 0755u);
}

TEST(OfferAdjustDirectoryPermissions, FailureIsWrappedWithTheShareName) {
  TempDir dir;
  TestApp t("y");
  // A default identity matches no real folder, so applying is refused as not the folder shown, and
  // the failure gains the share prefix.
  auto result = offerAdjustDirectoryPermissions(
      t.app, share("yes", "yes", {}, dir.path()),
      FolderOffer{
          .created = true, .resolved = dir.path(), .identity = {}, .recommendation = {}, .answer = {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "adjust permissions for share \"docs\": chmod 0755 " + dir.path() +
                                          ": refusing to change " + dir.path() +
                                          ": it is no longer the folder I showed");

  TestApp refused;  // no keys: refused before the question
  // An account name beginning with "-" is refused before anything is printed.
  result = offerAdjustDirectoryPermissions(refused.app, share("no", "no", {"-x"}, dir.path()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "adjust permissions for share \"docs\": refusing account name \"-x\": it begins with \"-\"");
  EXPECT_EQ(refused.output(), "");
}

Document docWith(const std::string& shares) {
  Result<Document> doc = parseConfig("[global]\n   workgroup = W\n" + shares);
  // A parse failure gives an empty Document.
  return doc ? *doc : Document{};
}

TEST(EnsureShareDirectories, SkipsSharesWithoutPathAndOffersPermissionsForExistingFolders) {
  TempDir dir;
  TestApp t("n");
  // nopath has no path key and blank has only spaces; both are skipped silently, so only docs is
  // offered, and n declines it.
  ASSERT_TRUE(ensureShareDirectories(
      t.app,
      docWith("[nopath]\n   comment = x\n[blank]\n   path =   \n[docs]\n   read only = no\n   path = " +
              dir.path() + "\n")));
  EXPECT_EQ(t.output(), "\nThe share folder " + dir.path() +
                            " may need permissions adjusted for file operations.\n" + kMembers +
                            "\nSuggested owner/group: unchanged:users\nSuggested permissions: 0770\n"
                            "I can apply these recommended permissions now.\n");
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(EnsureShareDirectories, CreatesAMissingFolderThenOffersPermissions) {
  TempDir dir;
  const std::string path = dir / "a/b";
  // y creates the folder, including its missing parent; n declines the permission offer.
  TestApp t("yn");
  ASSERT_TRUE(ensureShareDirectories(t.app, docWith("[Docs]\n   path = " + path + "\n")));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the text before the permission offer is compared.
  EXPECT_EQ(t.output().substr(0, t.output().find("\nThe share folder")),
            "\nThe folder for share \"Docs\" does not exist yet.\nMissing folder: " + path +
                "\nI can create it now so the share is ready to use.\nCreated folder " + path + "\n");
}

// Three hundred missing folders ask twice in all: once whether to create
// them, once whether to adjust them; "No to all" asks once and saves nothing.
TEST(EnsureShareDirectories, ManyFoldersAreAskedAboutOnceForAll) {
  TempDir dir;
  std::string shares;
  for (int i = 0; i < 300; ++i) {
    shares += fmt::format("[s{}]\n   path = {}\n", i, dir / fmt::format("f{}", i));
  }
  const Document doc = docWith(shares);
  {
    // One y answers the creation question for all 300 folders, and one n answers the adjustment
    // question.
    TestApp t("y" + std::string("n"));  // Yes to all new folders, No to all adjustments
    ASSERT_TRUE(ensureShareDirectories(t.app, doc)) << t.output();
    // First, middle and last are sampled.
    for (int i : {0, 150, 299}) {
      EXPECT_TRUE(std::filesystem::is_directory(dir / fmt::format("f{}", i))) << i;
    }
    EXPECT_FALSE(t.output().find("Missing folder:") != std::string::npos) << "no question for each";
  }
  TempDir other;
  std::string missing;
  for (int i = 0; i < 300; ++i) {
    missing += fmt::format("[s{}]\n   path = {}\n", i, other / fmt::format("f{}", i));
  }
  // Declining creation fails at the first share, s0, and nothing is created.
  TestApp t("n");  // one key: a second question would fail for want of an answer
  auto saved = ensureShareDirectories(t.app, docWith(missing));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "share \"s0\" needs an existing folder before saving");
  EXPECT_FALSE(std::filesystem::exists(other / "f0"));
}

// Samba names the folder at sign-in: "%U" on disk would be a folder no one
// uses, and the save must not wait for it.
TEST(EnsureShareDirectories, LeavesAFolderNamedAtSignInAlone) {
  TempDir dir;
  const std::string path = dir / "profiles/%U";
  TestApp t;  // no keys: a question would fail
  ASSERT_TRUE(ensureShareDirectories(t.app, docWith("[profiles]\n   path = " + path + "\n")));
  EXPECT_EQ(t.output(), "The folder of share \"profiles\" (" + path +
                            ") is named by Samba at sign-in, so it is neither checked nor created here.\n");
  // Not even the parent folder profiles is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "profiles"));
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(EnsureShareDirectories, Failures) {
  TempDir dir;
  // An empty plain file, so a path can name a file or run through one.
  writeFixture(dir / "file", "");
  struct Case {
    std::string shares;
    std::string keys;
    std::string error;
  };
  const Case cases[] = {
      {"[docs]\npath = " + (dir / "file") + "\n", "",
       "share \"docs\" path exists but is not a directory: " + (dir / "file")},
      {"[docs]\npath = " + (dir / "missing") + "\n", "n",
       "share \"docs\" needs an existing folder before saving"},
      {"[docs]\npath = " + (dir / "file/sub") + "\n", "",
       "check share \"docs\" path " + (dir / "file/sub") + ": stat " + (dir / "file/sub") +
           ": not a directory"},
      {"[docs]\npath = -rf\n", "", "share \"docs\": refusing path \"-rf\": it begins with \"-\""},
      // The first failure ends the check: the share after it is not looked at.
      {"[docs]\npath = " + (dir / "file") + "\n[later]\npath = " + (dir / "missing") + "\n", "",
       "share \"docs\" path exists but is not a directory: " + (dir / "file")},
  };
  for (const Case& c : cases) {
    TestApp t(c.keys);
    auto result = ensureShareDirectories(t.app, docWith(c.shares));
    ASSERT_FALSE(result) << c.shares;
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_THAT(t.runner->lines, IsEmpty());
  }
  // The declined case left no folder behind.
  EXPECT_EQ(::access((dir / "missing").c_str(), F_OK), -1);
}

TEST(ProtectedFolder, SystemStickyAndWorldWritableFoldersAreLeftAlone) {
  struct Case {
    FolderState folder;
    std::string reason;
  };
  // An empty reason means the folder may be changed. A system folder gives its reason even with
  // mode 01777, as /var/tmp shows. /etcetera is not under /etc, so matching goes by whole path
  // parts. /srv itself is protected but /srv/docs is not. A sticky bit (01770) or write for every
  // account (0777) also leaves a folder alone.
  const Case cases[] = {
      {{"/", 0755, "root", "root"}, "I left / as it is: it is one of the system's own folders."},
      {{"/var/tmp", 01777, "root", "root"},
       "I left /var/tmp as it is: it is one of the system's own folders."},
      {{"/etc", 0755, "root", "root"}, "I left /etc as it is: it is one of the system's own folders."},
      {{"/srv/drop", 01770, "root", "users"},
       "I left /srv/drop as it is: it is a sticky folder that other accounts share."},
      {{"/srv/open", 0777, "root", "users"}, "I left /srv/open as it is: every account may write to it."},
      {{"/srv/docs", 0755, "root", "root"}, ""},
      {{"/srv", 0755, "root", "root"}, "I left /srv as it is: it is one of the system's own folders."},
      // The system's trees are the system's all the way down.
      {{"/etc/cron.d", 0755, "root", "root"},
       "I left /etc/cron.d as it is: it is one of the system's own folders."},
      {{"/var/lib/samba/printers", 0755, "root", "root"},
       "I left /var/lib/samba/printers as it is: it is one of the system's own folders."},
      {{"/usr/local/share/x", 0755, "root", "root"},
       "I left /usr/local/share/x as it is: it is one of the system's own folders."},
      {{"/etcetera", 0755, "root", "root"}, ""},
      {{"/home/alice/share", 0700, "alice", "alice"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protectedFolderReason(c.folder), c.reason) << c.folder.path;
  }
}

TEST(ProtectedFolder, OfferOnlyWhenModeOwnerOrGroupDiffer) {
  const PermissionRecommendation one{"0770", "bob", "bob", ""};
  const PermissionRecommendation group{"0755", "", "users", ""};
  // A folder differs when its mode, special bits included, differs, or when a named owner or group
  // differs; 02755 against 0755 differs on setgid alone.
  EXPECT_FALSE(permissionsDiffer(one, {"/srv/a", 0770, "bob", "bob"}));
  EXPECT_TRUE(permissionsDiffer(one, {"/srv/a", 0750, "bob", "bob"}));
  EXPECT_TRUE(permissionsDiffer(one, {"/srv/a", 0770, "root", "bob"}));
  EXPECT_TRUE(permissionsDiffer(one, {"/srv/a", 0770, "bob", "users"}));
  EXPECT_FALSE(permissionsDiffer(group, {"/srv/a", 0755, "alice", "users"})) << "an empty owner is kept";
  EXPECT_TRUE(permissionsDiffer(group, {"/srv/a", 02755, "alice", "users"}));
}

// Enter at every question leaves a folder that existed before as it is; a
// folder already as recommended is not asked about; a sticky one gets one line.
TEST(EnsureShareDirectories, ExistingFoldersAreOfferedOnlyWhenTheyWouldChangeAndDefaultToNo) {
  REQUIRE_ROOT_OR_SKIP();
  TempDir dir;
  const std::string keep = dir / "keep";
  const std::string asWanted = dir / "wanted";
  const std::string sticky = dir / "sticky";
  // Each folder is made at 0700 and then chmod-ed to the exact mode, since mkdir's mode is cut by
  // the umask.
  for (const auto& [path, mode] : {std::pair{keep, 0750}, {asWanted, 0777}, {sticky, 01777}}) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
  }
  // "\r" is Enter, the only key given.
  TestApp t("\r");
  ASSERT_TRUE(
      ensureShareDirectories(t.app, docWith("[keep]\npath = " + keep + "\n[wanted]\npath = " + asWanted +
                                            "\nguest ok = yes\n[sticky]\npath = " + sticky + "\n")));
  EXPECT_TRUE(t.output().find("The share folder " + keep + " may need") != std::string::npos) << t.output();
  EXPECT_EQ(t.output().find("The share folder " + asWanted), std::string::npos) << t.output();
  EXPECT_TRUE(
      t.output().find("I left " + sticky + " as it is: it is a sticky folder that other accounts share.\n") !=
      std::string::npos)
      << t.output();
  EXPECT_EQ(modeOf(keep), 0750u) << "Enter answers No for a folder that was there before";
  EXPECT_EQ(modeOf(sticky), 01777u);
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

// A folder whose parent another account may write to could be swapped for a
// link between the question and the change: it is left alone. A link to a
// folder is shown resolved, and the folder it names is the one changed.
TEST(EnsureShareDirectories, SwappableFolderIsRefusedAndALinkIsShownResolved) {
  REQUIRE_ROOT_OR_SKIP();
  TempDir dir;
  const std::string open = dir / "open";
  // chmod after mkdir, so the umask cannot take away write for others.
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string inOpen = open + "/share";
  ASSERT_EQ(::mkdir(inOpen.c_str(), 0700), 0);
  const std::string real = dir / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  // One y: the swappable folder gets no question, so the key answers the linked share's offer.
  TestApp t("y");
  ASSERT_TRUE(ensureShareDirectories(
      t.app, docWith("[swap]\npath = " + inOpen + "\n[linked]\nread only = no\npath = " + link + "\n")));
  EXPECT_TRUE(t.output().find("I left " + inOpen + " as it is: another account may change " + open) !=
              std::string::npos)
      << t.output();
  EXPECT_TRUE(t.output().find("That folder is " + real + " once links are followed.\n") != std::string::npos)
      << t.output();
  // read only no with no accounts recommends 0770, which lands on the link's target.
  EXPECT_EQ(modeOf(real), 0770u);
  // The folder in the open parent keeps 0700.
  EXPECT_EQ(modeOf(inOpen), 0700u);
  EXPECT_THAT(t.runner->lines, IsEmpty());
}

TEST(CreateDirectory, PermissionFailureIsRetriedWithMkdirThenChmodThroughSudo) {
  TempDir dir;
  const std::string locked = dir / "locked";
  // 0555 lets no one but root create a folder inside it.
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  const std::string path = locked + "/share";
  TestApp t("y");
  Result<void> result;
  {
    Unprivileged asUser;
    result = createDirectory(t.app, path);
  }
  ASSERT_TRUE(result) << result.error().message();
  // One y answers a single offer, after which sudo runs mkdir -p and then chmod 755.
  EXPECT_THAT(t.runner->lines, ElementsAre("sudo mkdir -p " + path, "sudo chmod 755 " + path));
  EXPECT_EQ(t.output(),
            "\nCreating that folder needs administrator permission.\n"
            "I can try again using sudo so you can enter your admin password.\n");
}

TEST(CreateDirectory, ErrorForms) {
  TempDir dir;
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  const std::string path = locked + "/share";
  struct Case {
    const char* keys;
    const char* failing;
    std::string error;
  };
  // n returns the user's own failure. With y, a failing sudo mkdir or sudo chmod each gives an
  // error naming its step.
  const Case cases[] = {
      {"n", "", "create folder " + path + ": mkdir " + path + ": permission denied"},
      {"y", "sudo mkdir", "create folder " + path + " with sudo: exit status 1"},
      {"y", "sudo chmod", "set permissions on folder " + path + " with sudo: exit status 1"},
  };
  for (const Case& c : cases) {
    TestApp t(c.keys);
    // An empty failing string means no command is made to fail.
    if (*c.failing != '\0') {
      t.runner->failWith(c.failing, Error::exited(1));
    }
    Result<void> result;
    {
      Unprivileged asUser;
      result = createDirectory(t.app, path);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  }
}

}  // namespace
}  // namespace tarnwick
