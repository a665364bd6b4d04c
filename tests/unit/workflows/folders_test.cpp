#include "workflows/folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

constexpr const char* kGuests =
    "This share allows guests, so wider permissions are usually needed for uploads and edits.";
constexpr const char* kOneAccount =
    "This share is limited to one account, so making that account the owner is the simplest setup.";
constexpr const char* kManyAccounts =
    "This share has multiple allowed accounts, so a shared writable group-style setup is recommended.";
constexpr const char* kReadOnly = "This share is marked read-only, so a safer folder mode is recommended.";
constexpr const char* kMembers =
    "Members of the allowed account list should usually be able to read and write here.";

ShareConfig share(std::string readOnly, std::string guestOK, std::vector<std::string> users) {
  ShareConfig cfg;
  cfg.name = "docs";
  cfg.path = "/srv/docs";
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
  const Case cases[] = {
      {share("yes", "yes", {"bob"}), {"0777", "", "", kGuests}},
      {share("no", " True ", {}), {"0777", "", "", kGuests}},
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
    EXPECT_EQ(got.mode, c.want.mode) << c.cfg.readOnly << "/" << c.cfg.guestOK;
    EXPECT_EQ(got.owner, c.want.owner) << c.cfg.readOnly << "/" << c.cfg.guestOK;
    EXPECT_EQ(got.group, c.want.group) << c.cfg.readOnly << "/" << c.cfg.guestOK;
    EXPECT_EQ(got.explanation, c.want.explanation) << c.cfg.readOnly << "/" << c.cfg.guestOK;
  }
}

TEST(ApplyDirectoryPermissions, ChmodThenChownWithTheOwnershipTarget) {
  struct Case {
    const char* owner;
    const char* group;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"bob", "bob", {"chmod 0755 /srv/docs", "chown -h bob:bob /srv/docs"}},
      {"", "users", {"chmod 0770 /srv/docs", "chown -h :users /srv/docs"}},
      {"bob", "", {"chmod 0770 /srv/docs", "chown -h bob /srv/docs"}},
      {"", "", {"chmod 0777 /srv/docs"}},
  };
  for (const Case& c : cases) {
    TestApp t;
    const std::string mode = c.lines[0].substr(6, 4);
    ASSERT_TRUE(applyDirectoryPermissions(t.app, "/srv/docs", c.owner, c.group, mode));
    EXPECT_EQ(t.runner->lines, c.lines);
  }
}

TEST(ApplyDirectoryPermissions, FailedChmodStopsBeforeChownAndOptionLikeOperandsAreRefused) {
  TestApp t("", {"sudo"}, /*root=*/true);
  t.runner->failWith("chmod", Error::exited(1));
  auto result = applyDirectoryPermissions(t.app, "/srv/docs", "bob", "bob", "0770");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "chmod 0770 /srv/docs: exit status 1");
  EXPECT_THAT(t.runner->lines, ElementsAre("chmod 0770 /srv/docs"));

  TestApp refused;
  EXPECT_EQ(applyDirectoryPermissions(refused.app, "-R", "", "users", "0770").error().message(),
            "refusing path \"-R\": it begins with \"-\"");
  EXPECT_EQ(
      applyDirectoryPermissions(refused.app, "/srv/docs", "--reference=/etc", "", "0770").error().message(),
      "refusing account name \"--reference=/etc\": it begins with \"-\"");
  EXPECT_THAT(refused.runner->lines, IsEmpty());
}

TEST(OfferAdjustDirectoryPermissions, ShowsTheRecommendationAndAppliesOnYes) {
  TestApp t("y");
  ASSERT_TRUE(offerAdjustDirectoryPermissions(t.app, share("yes", "no", {"bob"})));
  EXPECT_EQ(t.output(),
            "\nThe share folder /srv/docs may need permissions adjusted for file operations.\n"
            "This share is limited to one account, so making that account the owner is the simplest setup.\n"
            "Suggested owner/group: bob:bob\n"
            "Suggested permissions: 0755\n"
            "I can apply these recommended permissions now.\n"
            "Updated permissions for /srv/docs\n");
  EXPECT_THAT(t.runner->lines, ElementsAre("chmod 0755 /srv/docs", "chown -h bob:bob /srv/docs"));
}

TEST(OfferAdjustDirectoryPermissions, OwnerGroupLineAndNo) {
  TestApp guests("n");
  ASSERT_TRUE(offerAdjustDirectoryPermissions(guests.app, share("yes", "yes", {})));
  EXPECT_EQ(guests.output().find("Suggested owner/group"), std::string::npos);
  EXPECT_THAT(guests.runner->lines, IsEmpty());

  TestApp many("n");
  ASSERT_TRUE(offerAdjustDirectoryPermissions(many.app, share("no", "no", {"alice", "bob"})));
  EXPECT_NE(many.output().find("Suggested owner/group: unchanged:users\n"), std::string::npos);
  EXPECT_EQ(many.output().find("Updated"), std::string::npos);
}

TEST(OfferAdjustDirectoryPermissions, FailureIsWrappedWithTheShareName) {
  TestApp t("y", {"sudo"}, /*root=*/true);
  t.runner->failWith("chown", Error::exited(1));
  auto result = offerAdjustDirectoryPermissions(t.app, share("no", "no", {"alice", "bob"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "adjust permissions for share \"docs\": chown -h :users /srv/docs: exit status 1");

  TestApp refused;  // no keys: refused before the question
  result = offerAdjustDirectoryPermissions(refused.app, share("no", "no", {"-x"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "adjust permissions for share \"docs\": refusing account name \"-x\": it begins with \"-\"");
  EXPECT_EQ(refused.output(), "");
}

Document docWith(const std::string& shares) {
  Result<Document> doc = parseConfig("[global]\n   workgroup = W\n" + shares);
  return doc ? *doc : Document{};
}

TEST(EnsureShareDirectories, SkipsSharesWithoutPathAndOffersPermissionsForExistingFolders) {
  TempDir dir;
  TestApp t("n");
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
  TestApp t("yn");
  ASSERT_TRUE(ensureShareDirectories(t.app, docWith("[Docs]\n   path = " + path + "\n")));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(t.output().substr(0, t.output().find("\nThe share folder")),
            "\nThe folder for share \"Docs\" does not exist yet.\nMissing folder: " + path +
                "\nI can create it now so the share is ready to use.\nCreated folder " + path + "\n");
}

TEST(EnsureShareDirectories, Failures) {
  TempDir dir;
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
  EXPECT_EQ(::access((dir / "missing").c_str(), F_OK), -1);
}

TEST(ProtectedFolder, SystemStickyAndWorldWritableFoldersAreLeftAlone) {
  struct Case {
    FolderState folder;
    std::string reason;
  };
  const Case cases[] = {
      {{"/", 0755, "root", "root"}, "I left / as it is: it is one of the system's own folders."},
      {{"/var/tmp", 01777, "root", "root"},
       "I left /var/tmp as it is: it is one of the system's own folders."},
      {{"/etc", 0755, "root", "root"}, "I left /etc as it is: it is one of the system's own folders."},
      {{"/srv/drop", 01770, "root", "users"},
       "I left /srv/drop as it is: it is a sticky folder that other accounts share."},
      {{"/srv/open", 0777, "root", "users"}, "I left /srv/open as it is: every account may write to it."},
      {{"/srv/docs", 0755, "root", "root"}, ""},
      {{"/etc/samba/share", 0755, "root", "root"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protectedFolderReason(c.folder), c.reason) << c.folder.path;
  }
}

TEST(ProtectedFolder, OfferOnlyWhenModeOwnerOrGroupDiffer) {
  const PermissionRecommendation one{"0770", "bob", "bob", ""};
  const PermissionRecommendation group{"0755", "", "users", ""};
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
  for (const auto& [path, mode] : {std::pair{keep, 0750}, {asWanted, 0777}, {sticky, 01777}}) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
  }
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
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string inOpen = open + "/share";
  ASSERT_EQ(::mkdir(inOpen.c_str(), 0700), 0);
  const std::string real = dir / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  TestApp t("y");
  ASSERT_TRUE(ensureShareDirectories(
      t.app, docWith("[swap]\npath = " + inOpen + "\n[linked]\nread only = no\npath = " + link + "\n")));
  EXPECT_TRUE(t.output().find("I left " + inOpen + " as it is: another account may change " + open) !=
              std::string::npos)
      << t.output();
  EXPECT_TRUE(t.output().find("That folder is " + real + " once links are followed.\n") != std::string::npos)
      << t.output();
  EXPECT_THAT(t.runner->lines, ElementsAre("chmod 0770 " + real, "chown -h :users " + real));
}

TEST(CreateDirectory, PermissionFailureIsRetriedWithMkdirThenChmodThroughSudo) {
  TempDir dir;
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  const std::string path = locked + "/share";
  TestApp t("y");
  Result<void> result;
  {
    Unprivileged asUser;
    result = createDirectory(t.app, path);
  }
  ASSERT_TRUE(result) << result.error().message();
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
  const Case cases[] = {
      {"n", "", "create folder " + path + ": mkdir " + path + ": permission denied"},
      {"y", "sudo mkdir", "create folder " + path + " with sudo: exit status 1"},
      {"y", "sudo chmod", "set permissions on folder " + path + " with sudo: exit status 1"},
  };
  for (const Case& c : cases) {
    TestApp t(c.keys);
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
