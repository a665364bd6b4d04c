#pragma once

#include <string>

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

// The folder permissions that suit a share: wide for guests, owned by the one
// account a share names, group "users" otherwise; read-only shares get 0755.
[[nodiscard]] PermissionRecommendation recommendSharePermissions(const ShareConfig& cfg);

}  // namespace tarnwick
