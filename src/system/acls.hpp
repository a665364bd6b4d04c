#pragma once
// The ACL attributes of folders and files, read straight from the file
// system without following a link: what a folder's POSIX ACL holds, whether
// its file system keeps ACLs and Samba's security.NTACL at all, and a walk of
// what is inside a folder for counting what a change would reach.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "system/files.hpp"

namespace tarnwick {

// The two POSIX ACL attributes of a file as the kernel keeps them (binary),
// each absent when the file has none (its mode alone speaks, or it is no
// folder with a default ACL).
struct AclAttributes {
  bool supported = true;  // false: the file system keeps no ACLs
  mode_t mode = 0;        // st_mode, type bits included
  uid_t uid = 0;
  gid_t gid = 0;
  std::optional<std::string> access;
  std::optional<std::string> defaults;
};

// The ACL attributes of a folder, opened without following a link and only
// while it is still the folder that was shown.
[[nodiscard]] Result<AclAttributes> readFolderAcl(const std::string& path, const FileIdentity& shown);

// The ACL attributes of the folder a path names now, links followed: for a
// report, which changes nothing.
[[nodiscard]] Result<AclAttributes> readFolderAclOf(const std::string& path);

// Whether the file system of path keeps Samba's Windows ACLs (the
// security.NTACL attribute that acl_xattr writes; only root writes it).
[[nodiscard]] bool keepsSecurityAttributes(const std::string& path);

// Walks what is inside a folder without following a link (links are neither
// counted nor entered, as setfacl -R -P does), calling `visit` for each file and folder below the
// folder itself with its attributes; the number of items `visit` said yes to.
// The folder must still be the one that was shown.
[[nodiscard]] Result<std::size_t> countInside(const std::string& path, const FileIdentity& shown,
                                              const std::function<bool(const AclAttributes&)>& visit);

// The names of an account and a group by id; empty when they have none.
[[nodiscard]] std::string userNameOf(uid_t uid);
[[nodiscard]] std::string groupNameOf(gid_t gid);

}  // namespace tarnwick
