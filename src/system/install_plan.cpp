/*
 * Builds the command that installs a package with the first package manager lookPath finds:
 * apt-get, then dnf, yum, pacman, zypper and apk. A non-root run starts the command with "sudo"
 * when lookPath finds it. The samba and cifs-utils plans both come from detectInstallPlan, and no
 * manager found gives no plan.
 */
#include "system/install_plan.hpp"

#include <array>

#include "base/text.hpp"

namespace tarnwick {
namespace {

struct ManagerPlan {
  const char* bin;
  const char* name;
  std::vector<std::string> command;  // without the package word
};

bool found(const LookPathFunc& lookPath, const std::string& name) {
  return lookPath(name).has_value();
}

std::optional<InstallPlan> detectInstallPlan(const LookPathFunc& lookPath, bool isRoot,
                                             const std::string& package) {
  std::vector<std::string> prefix;
  if (!isRoot && found(lookPath, "sudo")) {
    prefix.push_back("sudo");
  }

  // apt-get gets its package index refreshed first, in the same (privileged) shell run.
  if (found(lookPath, "apt-get")) {
    InstallPlan plan{"apt", prefix};
    // The package name goes into the shell text unquoted; both callers pass fixed names.
    plan.command.insert(plan.command.end(), {"sh", "-c", "apt-get update && apt-get install -y " + package});
    return plan;
  }

  // Table order picks the manager when several exist, so a system with both dnf and yum uses dnf.
  const std::array<ManagerPlan, 5> table{{
      {"dnf", "dnf", {"dnf", "install", "-y"}},
      {"yum", "yum", {"yum", "install", "-y"}},
      {"pacman", "pacman", {"pacman", "-Sy", "--noconfirm"}},
      {"zypper", "zypper", {"zypper", "--non-interactive", "install"}},
      {"apk", "apk", {"apk", "add"}},
  }};
  for (const ManagerPlan& manager : table) {
    if (!found(lookPath, manager.bin)) {
      continue;
    }
    InstallPlan plan{manager.name, prefix};
    plan.command.insert(plan.command.end(), manager.command.begin(), manager.command.end());
    plan.command.push_back(package);
    return plan;
  }
  return std::nullopt;
}

}  // namespace

std::string InstallPlan::displayCommand() const {
  // {"sudo","dnf","install","-y","samba"} shows as "sudo dnf install -y samba".
  return join(command, " ");
}

std::optional<InstallPlan> detectSambaInstallPlan(const LookPathFunc& lookPath, bool isRoot) {
  return detectInstallPlan(lookPath, isRoot, "samba");
}

std::optional<InstallPlan> detectCIFSUtilsInstallPlan(const LookPathFunc& lookPath, bool isRoot) {
  return detectInstallPlan(lookPath, isRoot, "cifs-utils");
}

}  // namespace tarnwick
