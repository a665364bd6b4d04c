// The folder step: what it proposes and what it refuses to touch.
#include "core/folders.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "system/process.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// A link that another account owns may be pointed anywhere after the look:
// root never changes what it reaches, and says which folder it names now.
TEST(CheckFolder, AFolderReachedThroughAnotherAccountsLinkIsLeftAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another account needs root";
  }
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  char tmpl[] = "/tmp/tarnwick-folders-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::create_directory(dir + "/target");
  fs::create_directory_symlink(dir + "/target", dir + "/planted");
  ASSERT_EQ(::lchown((dir + "/planted").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::create_directory_symlink(dir + "/target", dir + "/roots");

  const PermissionRecommendation wide{"0777", "", "", ""};
  auto planted = checkFolder(dir + "/planted", wide);
  ASSERT_TRUE(planted);
  EXPECT_EQ(planted->leftAlone, "I left " + dir + "/planted as it is: it is reached through the link " + dir +
                                    "/planted, which nobody owns and may point elsewhere at any moment; the "
                                    "folder it names now is " +
                                    dir + "/target.");
  auto roots = checkFolder(dir + "/roots", wide);
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->leftAlone, "") << "root's own link is followed";
  EXPECT_TRUE(roots->differs);
  fs::remove_all(dir);
}

// One account's share is given to that account and its primary group, which
// is the group its files get, not a group of its own name that may not exist.
TEST(WithPrimaryGroup, OneAccountGetsItsPrimaryGroup) {
  const passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  const std::string name = root->pw_name;
  EXPECT_EQ(withPrimaryGroup({"0770", name, name, ""}).group, "root");
  // Debian's nobody belongs to nogroup, and there is no group "nobody".
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const group* primary = ::getgrgid(nobody->pw_gid);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(withPrimaryGroup({"0770", "nobody", "nobody", ""}).group, primary->gr_name);
  EXPECT_EQ(withPrimaryGroup({"0770", "tarnwick-no-such", "tarnwick-no-such", ""}).group, "tarnwick-no-such")
      << "an unknown account keeps the proposal";
  EXPECT_EQ(withPrimaryGroup({"0770", "", "users", ""}).group, "users");
}

FileIdentity identityOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return {st.st_dev, st.st_ino};
}

struct Facts {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  bool operator==(const Facts&) const = default;
};
Facts factsOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

// Plays sudo for real (as root again), except that the step that sets a mode fails.
class ModeFailsRoot : public RootRoute {
 public:
  Result<void> permit(const RootAsk&) override { return {}; }
  Result<std::string> run(const std::vector<std::string>& argv) override {
    ran.push_back(argv);
    // changeFolderCommand's operands: sh -c SCRIPT sh PATH IDENTITY MODE TARGET
    if (argv.size() == 8 && !argv[6].empty()) {
      return fail(Error::withCause("exit status 1", Error::exited(1)));
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    [[maybe_unused]] int u = ::seteuid(0);
    [[maybe_unused]] int g = ::setegid(0);
    OSCommandRunner real;
    Result<std::string> out = real.output(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    g = ::setegid(gid);
    u = ::seteuid(uid);
    return out;
  }
  std::vector<std::vector<std::string>> ran;
};

// A folder change is all or nothing: a group that does not exist changes
// nothing (the mode used to change first and stay changed), and a mode that
// cannot be set puts the old owner and group back.
TEST(ChangeFolderPermissions, AllOrNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to play sudo for an ordinary account";
  }
  char tmpl[] = "/tmp/tarnwick-folders-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string folder = dir + "/share";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const Facts before{0755, 0, 0};
  ASSERT_EQ(factsOf(folder), before);
  const group* users = ::getgrnam("users");
  ASSERT_NE(users, nullptr);

  ModeFailsRoot missingGroup;
  Result<void> done = changeFolderPermissions(folder, identityOf(folder), "", "tarnwick-no-such-group",
                                              "2770", missingGroup, true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "chown :tarnwick-no-such-group " + folder +
                                        ": there is no group named \"tarnwick-no-such-group\"");
  EXPECT_EQ(factsOf(folder), before);
  EXPECT_TRUE(missingGroup.ran.empty());

  ModeFailsRoot modeFails;
  {
    // An ordinary account: each step goes through the route, and the mode's fails.
    [[maybe_unused]] int g = ::setegid(65534);
    [[maybe_unused]] int u = ::seteuid(65534);
    done = changeFolderPermissions(folder, identityOf(folder), "", "users", "2770", modeFails, false);
    u = ::seteuid(0);
    g = ::setegid(0);
  }
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "chmod 2770 " + folder + " with sudo: exit status 1; the old owner and group were put back");
  EXPECT_EQ(factsOf(folder), before);
  ASSERT_EQ(modeFails.ran.size(), 3u);
  EXPECT_EQ(modeFails.ran[0].back(), ":users");
  EXPECT_EQ(modeFails.ran[2].back(), "0:0");

  // With every step allowed the folder gets both.
  ASSERT_TRUE(changeFolderPermissions(folder, identityOf(folder), "", "users", "2770", modeFails, true));
  EXPECT_EQ(factsOf(folder), (Facts{02770, 0, users->gr_gid}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick::test
