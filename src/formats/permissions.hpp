#pragma once

#include <string>
#include <string_view>

#include "formats/posix_acl.hpp"
#include "formats/share.hpp"

namespace tarnwick {

// The owner, group and mode proposed for a share's folder. An empty owner or
// group leaves it as it is.
struct PermissionRecommendation {
  std::string mode;  // four octal digits for chmod: "0777", "0770" or "0755"
  std::string owner;
  std::string group;
  std::string explanation;  // one sentence: why this is proposed
  // ACL entries the folder needs besides its mode, named ones on the folder
  // and those its new files and folders inherit; the folder's other entries
  // stay.
  std::vector<AclEntry> acl{};
  std::vector<AclEntry> defaultAcl{};
};

// The folder permissions that suit a share: 1777 for guests who write, 0755
// for guests who read, owned by the one account a share names, group "users"
// otherwise; read-only shares get 0755.
[[nodiscard]] PermissionRecommendation recommendSharePermissions(const ShareConfig& cfg);

// What a share folder is now: its resolved path, mode bits and the names of
// its owner and group (empty when the account has no name).
struct FolderState {
  std::string path;
  unsigned mode = 0;  // permission bits with set-id and sticky bits
  std::string owner;
  std::string group;
};

// True for the system's own folders: its top folders and everything inside
// /etc, /usr, /boot, /var/lib, /var/log, /proc, /sys, /dev, /run and the like
// (a resolved path, compared as written).
[[nodiscard]] bool isSystemFolder(std::string_view path);

// Why a folder must be left as it is, as one line for the user, or empty when
// it may be changed: "/" and the system's own top folders, sticky folders and
// folders every account may write to are shared by the whole system.
[[nodiscard]] std::string protectedFolderReason(const FolderState& folder);

// True when the recommendation would change the folder's mode, owner or group.
[[nodiscard]] bool permissionsDiffer(const PermissionRecommendation& rec, const FolderState& folder);

}  // namespace tarnwick
