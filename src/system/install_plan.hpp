#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/process.hpp"

namespace tarnwick {

// How to install a package with the system's own package manager.
struct InstallPlan {
  // The short name shown to the user: "apt", "dnf", "yum", "pacman", "zypper" or "apk".
  std::string managerName;
  // The program to run, then its arguments.
  std::vector<std::string> command;

  // The command joined with single spaces, without any quoting (for display only).
  [[nodiscard]] std::string displayCommand() const;
};

// The plan that installs Samba, or nothing when no known package manager is
// present. Only looks programs up; runs nothing. When not root, the command is
// prefixed with "sudo" if sudo is present. lookPath must be set.
[[nodiscard]] std::optional<InstallPlan> detectSambaInstallPlan(const LookPathFunc& lookPath, bool isRoot);
// The same for the CIFS mount tools.
[[nodiscard]] std::optional<InstallPlan> detectCIFSUtilsInstallPlan(const LookPathFunc& lookPath,
                                                                    bool isRoot);

}  // namespace tarnwick
