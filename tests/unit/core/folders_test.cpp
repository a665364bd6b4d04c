// The folder step: what it proposes and what it refuses to touch.
#include "core/folders.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
}  // namespace tarnwick::test
