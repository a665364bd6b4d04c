#pragma once
// The permissions of one share: its folder's owner, group, mode and POSIX ACL
// (entries added, changed and removed at once, and what is inside only on its
// own question), Windows permissions (acl_xattr) and the folder's ACL as
// Windows sees it, and who may connect (share access, sharesec).

#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/share_access.hpp"
#include "formats/samba_params.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// The submenu of one share: Folder permissions, Windows permissions, As
// Windows sees it, Share access. Windows permissions change the document in
// memory (saved with "Write and exit"); the folder's ACL and the share access
// are changed at once, after they were shown.
[[nodiscard]] Result<void> editPermissions(App& app, Document& doc, const std::string& sectionName,
                                           const ParameterTable& table);

// "Folder permissions": the folder's owner, group and mode and its ACL in
// plain words, its entries for users and groups to add, change or remove.
[[nodiscard]] Result<void> editFolderPermissions(App& app, const Document& doc,
                                                 const std::string& sectionName);

// "Share access": who may connect, and setting the whole list.
[[nodiscard]] Result<void> editShareAccess(App& app, const Document& doc, const std::string& sectionName);

// A share deleted and written takes its own access list with it, so that a
// later share of its name does not inherit who could connect to this one.
// Before the write, while the file on disk still holds them (sharesec knows
// no other share): the own lists of the shares `gone`; a list that cannot be
// read is said, as a result of the save, and left.
[[nodiscard]] Result<std::vector<OwnShareAccess>> readGoneShareAccess(App& app, const Document& doc,
                                                                      const std::vector<std::string>& gone);
// After the write: removes them, saying so among the save's results (and
// saying which stay when root is refused).
void removeGoneShareAccess(App& app, const std::vector<OwnShareAccess>& gone);

}  // namespace tarnwick
