/*
 * These tests cover how a package manager and an install command for samba or cifs-utils are
 * chosen. The choice depends on which programs a look-up finds and whether the caller is root.
 * Lookups answers from a fixed set and records each name asked, so the tests can check both the
 * resulting plan and the order of the look-ups. A parameterised table covers precedence between
 * managers, prefixing with sudo, and the case where no manager is found. Further tests check the
 * look-up order and the text that displayCommand produces.
 */
#include "system/install_plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A look-up that knows a chosen set of programs and records every name asked.
struct Lookups {
  // Program names the look-up reports as found, each at /usr/bin/<name>.
  std::set<std::string> present;
  // Every name passed to the look-up, in call order and with repeats kept.
  std::vector<std::string> asked;

  // The lambda captures this, so the Lookups object must outlive the returned function, and each
  // call appends to asked.
  LookPathFunc func() {
    return [this](const std::string& name) -> Result<std::string> {
      asked.push_back(name);
      if (present.contains(name)) {
        return "/usr/bin/" + name;
      }
      // The failure text follows the wording of a "not found in $PATH" error. The plan code should
      // only need to know that the look-up failed.
      return fail("exec: " + name + ": executable file not found in $PATH");
    };
  }
};

enum class Package { Samba, CIFS };

struct PlanCase {
  const char* what;
  std::set<std::string> present;
  bool isRoot;
  Package package;
  const char* manager;  // "" when nothing is found
  std::vector<std::string> command;
};

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, DetectsManagerAndCommand) {
  const PlanCase& c = GetParam();
  // The set is copied from the case and asked starts empty, so each case records only its own
  // look-ups.
  Lookups lookups{c.present, {}};
  std::optional<InstallPlan> plan = c.package == Package::Samba
                                        ? detectSambaInstallPlan(lookups.func(), c.isRoot)
                                        : detectCIFSUtilsInstallPlan(lookups.func(), c.isRoot);
  // An empty manager string means the case expects no plan at all.
  if (std::string(c.manager).empty()) {
    EXPECT_FALSE(plan.has_value());
    return;
  }
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->managerName, c.manager);
  EXPECT_THAT(plan->command, ElementsAreArray(c.command));
}

// The cases show the rules. apt-get wins over dnf, yum wins over zypper, and pacman wins over apk.
// sudo is prefixed only for a non-root user and only when sudo is found; "user without sudo" gets
// the bare dnf command. apt runs update and install together as one "sh -c" script, so a single
// sudo covers both steps.
INSTANTIATE_TEST_SUITE_P(
    Managers, PlanTable,
    ::testing::Values(
        PlanCase{"root with apt",
                 {"apt-get", "sudo"},
                 true,
                 Package::Samba,
                 "apt",
                 {"sh", "-c", "apt-get update && apt-get install -y samba"}},
        PlanCase{"user with sudo and apt",
                 {"apt-get", "sudo"},
                 false,
                 Package::CIFS,
                 "apt",
                 {"sudo", "sh", "-c", "apt-get update && apt-get install -y cifs-utils"}},
        PlanCase{"user with sudo and dnf",
                 {"dnf", "sudo"},
                 false,
                 Package::Samba,
                 "dnf",
                 {"sudo", "dnf", "install", "-y", "samba"}},
        PlanCase{
            "user without sudo", {"dnf"}, false, Package::Samba, "dnf", {"dnf", "install", "-y", "samba"}},
        PlanCase{"apt wins over dnf",
                 {"dnf", "apt-get"},
                 true,
                 Package::Samba,
                 "apt",
                 {"sh", "-c", "apt-get update && apt-get install -y samba"}},
        PlanCase{"yum wins over zypper",
                 {"zypper", "yum"},
                 true,
                 Package::CIFS,
                 "yum",
                 {"yum", "install", "-y", "cifs-utils"}},
        PlanCase{"pacman",
                 {"pacman", "apk"},
                 true,
                 Package::Samba,
                 "pacman",
                 {"pacman", "-Sy", "--noconfirm", "samba"}},
        PlanCase{"zypper",
                 {"zypper", "sudo"},
                 false,
                 Package::CIFS,
                 "zypper",
                 {"sudo", "zypper", "--non-interactive", "install", "cifs-utils"}},
        PlanCase{
            "only apk", {"apk", "sudo"}, false, Package::CIFS, "apk", {"sudo", "apk", "add", "cifs-utils"}},
        PlanCase{"no package manager", {"sudo"}, false, Package::Samba, "", {}}),
    [](const auto& param) {
      // gtest accepts only letters, digits and underscores in parameter names, so "root with apt"
      // becomes "root_with_apt".
      std::string name = param.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
          ch = '_';
        }
      }
      return name;
    });

// As root with nothing present, all six managers are asked in table order and sudo is never asked.
// As a user, sudo is asked first, and the search stops at yum, the first manager found.
TEST(InstallPlan, LooksProgramsUpInTableOrderAndSudoOnlyWhenNotRoot) {
  Lookups asRoot{{}, {}};
  EXPECT_FALSE(detectSambaInstallPlan(asRoot.func(), true).has_value());
  EXPECT_THAT(asRoot.asked, ElementsAre("apt-get", "dnf", "yum", "pacman", "zypper", "apk"));

  Lookups asUser{{"yum"}, {}};
  EXPECT_TRUE(detectCIFSUtilsInstallPlan(asUser.func(), false).has_value());
  EXPECT_THAT(asUser.asked, ElementsAre("sudo", "apt-get", "dnf", "yum"));
}

// displayCommand joins the words with single spaces and adds no quotes, so the "sh -c" script no
// longer shows as one argument. An empty plan yields "".
TEST(InstallPlan, DisplayCommandJoinsWithoutQuoting) {
  Lookups lookups{{"apt-get", "sudo"}, {}};
  std::optional<InstallPlan> plan = detectSambaInstallPlan(lookups.func(), false);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->displayCommand(), "sudo sh -c apt-get update && apt-get install -y samba");
  EXPECT_EQ(InstallPlan{}.displayCommand(), "");
}

}  // namespace
}  // namespace tarnwick
