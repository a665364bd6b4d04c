#pragma once
// A share whose permissions Windows manages: Samba's acl_xattr module keeps
// each file's Windows ACL in its security.NTACL attribute (Explorer's
// Security tab sets it), and map acl inherit keeps inheritance across the
// POSIX side. The core plans the settings, names the ones that fight them,
// and reads a folder's ACL as Windows sees it (smbcacls, read only).

#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/edits.hpp"
#include "formats/security_descriptor.hpp"
#include "formats/smb_conf.hpp"
#include "system/process.hpp"

namespace tarnwick {

// The modules the share loads, as Samba reads its vfs objects.
[[nodiscard]] std::string shareVfsObjects(const Section& share);

// True when the share loads acl_xattr.
[[nodiscard]] bool windowsPermissionsOn(const Section& share);

// The settings that turn the mode on (acl_xattr added to vfs objects, in the
// order every module keeps, map acl inherit = yes) or off (both taken away).
[[nodiscard]] std::vector<SettingEdit> windowsPermissionEdits(const Section* share, bool on);
// The same from the vfs objects the share will have (a plan that changes
// them too).
[[nodiscard]] std::vector<SettingEdit> windowsPermissionEdits(const std::string& vfsObjects, bool on);

// What a share with the mode on should be told, one line each: that
// permissions are then managed from Windows, that valid users still decides
// who connects, and (when the folder's file system keeps no security
// attributes) that Samba cannot store the ACLs there.
[[nodiscard]] std::vector<std::string> windowsPermissionNotes(const std::string& folder);

// The settings of the share that fight Windows' permissions, one line each:
// inherit permissions, force create mode, force directory mode, and a create
// mask or directory mask that takes rights away from the owner or the group.
[[nodiscard]] std::vector<std::string> windowsPermissionConflicts(const Section& share);

// Where smbcacls runs: as the user, against smbd on this machine (port 445,
// which smbcacls always uses), signing in with an account's Samba password.
struct WindowsAclScope {
  CommandRunner& runner;
  std::string configPath;
};

// The share's folder's ACL as Windows sees it. The password reaches
// smbcacls in a file only this account can read, removed at once.
[[nodiscard]] Result<SecurityDescriptor> readWindowsAcl(WindowsAclScope& scope, const std::string& share,
                                                        const std::string& account,
                                                        const std::string& password,
                                                        const std::string& file = "/");

// The descriptor in plain words: owner, group and one line per entry, names
// for the SIDs this system knows.
[[nodiscard]] std::vector<std::string> describeWindowsAcl(const SecurityDescriptor& sd);

}  // namespace tarnwick
