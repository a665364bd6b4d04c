#pragma once

#include <string>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_conf.hpp"
#include "formats/share.hpp"

namespace tarnwick {

// The owner, group and mode proposed for a share's folder. An empty owner or
// group leaves it as it is.
struct PermissionRecommendation {
  std::string mode;  // four octal digits for chmod: "0777", "0770" or "0755"
  std::string owner;
  std::string group;
  std::string explanation;  // one sentence: why this is proposed
};

// Checks the folder of every share before a save: offers to create a missing
// one, and offers owner, group and mode for every existing or created one.
[[nodiscard]] Result<void> ensureShareDirectories(App& app, const Document& doc);

// Creates a folder and its missing parents (mode 0755 less the mask), with the
// sudo retry ("sudo mkdir -p", then "sudo chmod 755").
[[nodiscard]] Result<void> createDirectory(App& app, const std::string& path);

// The permissions that suit a share's guest, read-only and account settings.
[[nodiscard]] PermissionRecommendation recommendSharePermissions(const ShareConfig& cfg);

// Shows the recommendation for one share and applies it on request.
[[nodiscard]] Result<void> offerAdjustDirectoryPermissions(App& app, const ShareConfig& cfg);

// Runs chmod and then, when there is an owner or group to set, chown (neither
// recursive), each with the sudo retry.
[[nodiscard]] Result<void> applyDirectoryPermissions(App& app, const std::string& path,
                                                     const std::string& owner, const std::string& group,
                                                     const std::string& mode);

}  // namespace tarnwick
