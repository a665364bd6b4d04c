#pragma once

#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/acl.hpp"
#include "formats/permissions.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"
#include "system/files.hpp"

namespace tarnwick {

// Checks the folder of every share before a save: offers to create a missing
// one, and offers owner, group and mode for every existing or created one.
[[nodiscard]] Result<void> ensureShareDirectories(App& app, const Document& doc);

// Creates a folder and its missing parents (mode 0755 less the mask), with the
// sudo retry ("sudo mkdir -p", then "sudo chmod 755").
[[nodiscard]] Result<void> createDirectory(App& app, const std::string& path);

// How the offer for one folder is made: default Yes only for a folder this
// save created; the folder with every link resolved, which is the one changed,
// and its identity as shown, which the change must still find there.
struct FolderOffer {
  bool created = true;
  std::string resolved;  // empty: the share's path, looked at when the offer is made
  FileIdentity identity;
  // What to propose; empty: recommendSharePermissions of the share.
  std::optional<PermissionRecommendation> recommendation;
  // The answer already given for every folder ("Yes to all", "No to all");
  // none: ask.
  std::optional<bool> answer;
  // The ACL entries the folder lacks, as the check found them.
  AclChange aclChange{};
  std::string aclUnavailable{};
};

// Shows the recommendation for one share and applies it on request.
[[nodiscard]] Result<void> offerAdjustDirectoryPermissions(App& app, const ShareConfig& cfg,
                                                           FolderOffer offer = {});

// Looks at the folder at `path` now and applies the mode and owner to that
// folder (see applyDirectoryPermissions), then the ACL entries of `acl` that
// it lacks (the ACL's own line is printed when they cannot be set here). A
// folder another account could swap for a link is refused; so is one the
// whole system shares, unless `sharedFolderToo` (the sticky bit the security
// review adds to a world-writable share folder).
[[nodiscard]] Result<void> applyFolderPermissions(App& app, const std::string& path, const std::string& owner,
                                                  const std::string& group, const std::string& mode,
                                                  bool sharedFolderToo = false,
                                                  const PermissionRecommendation& acl = {});

// The ACL steps of a change in the App's words: the plain lines, or the line
// that says why they cannot be done here.
void printAclProposal(App& app, const AclChange& change, const std::string& unavailable);

// Sets the mode and then, when there is an owner or group to set, the owner
// and group of the folder itself (neither recursive), each with the sudo
// retry. The folder is changed only while it is still the one shown: never
// through a link, never another folder swapped in for it.
[[nodiscard]] Result<void> applyDirectoryPermissions(App& app, const std::string& path,
                                                     const FileIdentity& shown, const std::string& owner,
                                                     const std::string& group, const std::string& mode);

}  // namespace tarnwick
