#pragma once
// The folder of a share: what a save finds there and proposes (data a
// dialogue shows and asks about, and a command applies when its flag says so),
// and the two changes it can make: create the folder, and give it an owner, a
// group and a mode. Never through a link swapped in, never a folder the whole
// system shares.

#include <string>

#include "base/error.hpp"
#include "core/acl.hpp"
#include "core/root.hpp"
#include "formats/permissions.hpp"
#include "formats/smb_conf.hpp"
#include "system/files.hpp"

namespace tarnwick {

// What the folder step finds for one share.
struct FolderPlan {
  std::string share;  // the share's name
  std::string path;   // its folder as the file names it
  enum class State {
    NoPath,         // no folder named: nothing to do
    NamedAtSignIn,  // "/srv/profiles/%U": no one folder is the share's
    Missing,
    Folder,
    NotAFolder,
  } state = State::NoPath;
  // What suits the share: its preset's folder, or what the record calls for.
  PermissionRecommendation proposal;
};

// Looks at the folder of a share of doc. Fails for a path that would reach a
// program as an option, or one that cannot be looked at.
[[nodiscard]] Result<FolderPlan> planShareFolder(const Document& doc, const Section& section);

// The proposal with "owner:owner" (one account) made "owner:<its primary
// group>", which is the group that account's files get.
[[nodiscard]] PermissionRecommendation withPrimaryGroup(PermissionRecommendation proposal);

// An existing folder against a proposal: its facts (links resolved), why it is
// left alone (one line, empty when it may be changed) and whether the
// proposal would change it.
struct FolderCheck {
  FolderFacts facts;
  std::string leftAlone;
  bool differs = false;
  // The ACL entries the proposal needs that the folder lacks, and the one
  // line saying why they cannot be set here (no acl tools, a file system
  // without ACLs), which leaves them out of differs.
  AclChange aclChange{};
  std::string aclUnavailable{};
};
// A folder reached through a link that another account than root owns is
// always left alone, naming the folder the link names now.
// sharedFolderToo allows a folder the whole system shares (the sticky bit the
// security review adds to a world-writable share folder); a folder another
// account could swap for a link is always left alone.
[[nodiscard]] Result<FolderCheck> checkFolder(const std::string& path,
                                              const PermissionRecommendation& proposal,
                                              bool sharedFolderToo = false,
                                              const LookPathFunc& lookPath = execLookPath);

// The ACL a proposal asks for: its entries added, the folder's others kept.
[[nodiscard]] AclWanted proposedAcl(const PermissionRecommendation& proposal);

// Creates a folder and its missing parents (mode 0755 less the mask), through
// root ("mkdir -p", then "chmod 755") when rights are missing.
[[nodiscard]] Result<void> createFolder(const std::string& path, RootRoute& root, bool isRoot);

// Gives the folder itself (not recursive) the owner and group, when there is
// one, and then the mode, each through root when rights are missing. All or
// nothing: the accounts are looked up before anything changes, and when the
// mode cannot be set the old owner and group are put back. The folder is
// changed only while it is still the one shown: never through a link, never
// another folder swapped in for it.
[[nodiscard]] Result<void> changeFolderPermissions(const std::string& path, const FileIdentity& shown,
                                                   const std::string& owner, const std::string& group,
                                                   const std::string& mode, RootRoute& root, bool isRoot);

// Gives a checked folder the proposal (changeFolderPermissions): owner, group
// and mode, then the ACL entries it lacks (planned again on the folder as the mode left it, since
// chmod sets the ACL's mask).
[[nodiscard]] Result<void> changeFolderToProposal(const FolderCheck& check,
                                                  const PermissionRecommendation& proposal, AclScope& scope);

}  // namespace tarnwick
