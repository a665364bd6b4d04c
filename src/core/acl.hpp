#pragma once
// A share folder's POSIX ACL, which both doors show, plan and change: read
// straight from the folder, changed through setfacl with the user's own
// rights first and then through the root route, and only under the rules of
// every change of a share folder (checkFolder: never through a link another
// account owns, never a folder the whole system shares, never one another
// account could swap for a link). What is inside the folder changes only on
// its own explicit request, and links inside are never followed or changed.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/root.hpp"
#include "formats/posix_acl.hpp"
#include "system/acls.hpp"
#include "system/files.hpp"
#include "system/process.hpp"

namespace tarnwick {

// What a folder's ACL can do here.
enum class AclSupport {
  Yes,
  NoTools,       // setfacl is not installed: the ACL is shown, never changed
  NoFileSystem,  // the folder's file system keeps no ACLs
};

struct FolderAcl {
  AclSupport support = AclSupport::Yes;
  // Entries by name (a number when the account or group has none), in the
  // folder's order; the owner's, group's and others' from the mode when the
  // folder has no ACL of its own.
  PosixAcl acl;
};

// The ACL of a folder as inspectFolder saw it (never through a link, only
// while it is that same folder).
[[nodiscard]] Result<FolderAcl> readShareFolderAcl(const FolderFacts& facts, const LookPathFunc& lookPath);

// The entries of attributes read from a file, with names for the ids.
[[nodiscard]] PosixAcl aclOfAttributes(const AclAttributes& attrs);

// One line saying what cannot be done and what the mode bits still can, for
// support other than Yes:
//   "The acl tools are not installed (Debian's acl package), so I can show
//    the ACL of /srv/x but not change it; its owner, group and mode still
//    decide for everyone else."
[[nodiscard]] std::string aclSupportLine(AclSupport support, const std::string& folder);

// What a change asks of a folder's ACL.
struct AclWanted {
  // The named entries the ACL should hold; absent: left as they are.
  std::optional<std::vector<AclEntry>> access;
  // The entries new files and folders should get (named, and the owner's,
  // group's and others'); empty: no default ACL; absent: left as it is.
  std::optional<std::vector<AclEntry>> defaults;
  // Other named entries stay (a preset's proposal adds what it needs and
  // takes nothing away); otherwise the lists are the whole of them.
  bool addOnly = false;

  [[nodiscard]] bool any() const { return access || defaults; }
};

// The steps that take an ACL where it is asked to be.
struct AclChange {
  std::vector<AclEntry> set;            // added or given other rights
  std::vector<AclEntry> setDefault;     // the same for what new files get
  std::vector<AclEntry> remove;         // named entries taken out
  std::vector<AclEntry> removeDefault;  // named entries new files no longer get
  bool dropDefault = false;             // the whole default ACL goes

  [[nodiscard]] bool empty() const {
    return set.empty() && setDefault.empty() && remove.empty() && removeDefault.empty() && !dropDefault;
  }
};

// The change from current to wanted: empty when the ACL already is so. An
// entry the mask caps counts as not there, since setting it again lifts the mask.
[[nodiscard]] AclChange planAclChange(const PosixAcl& current, const AclWanted& wanted);

// The change in plain words, one line per step.
[[nodiscard]] std::vector<std::string> describeAclChange(const AclChange& change);

// setfacl's options for the change, ending with "--" and "." (the folder,
// entered first). Inside: -R -P, and the x of the access entries becomes X,
// so that files inside get execute only where some account has it already.
[[nodiscard]] std::vector<std::string> setfaclArguments(const AclChange& change, bool inside);

// Every named entry must name an account or group this system knows.
[[nodiscard]] Result<void> checkAclAccounts(const std::vector<AclEntry>& entries);

// Whether the change would alter a file or folder inside the folder (setfacl
// -R -P's rules: X, default entries on folders only).
[[nodiscard]] bool changesItem(const AclChange& change, const AclAttributes& item);

// How many files and folders inside the folder the change would alter.
[[nodiscard]] Result<std::size_t> countAclInside(const std::string& resolved, const FileIdentity& shown,
                                                 const AclChange& change);

// Where setfacl runs: the program runner for the user's own rights, and the root route.
struct AclScope {
  CommandRunner& runner;
  RootRoute& root;
  bool isRoot = false;
};

// Applies the change to the folder (and, when inside, to everything below
// it) through setfacl, in the folder entered by its resolved path and only
// while it is the folder that was shown.
[[nodiscard]] Result<void> changeFolderAcl(AclScope& scope, const std::string& resolved,
                                           const FileIdentity& shown, const AclChange& change, bool inside);

}  // namespace tarnwick
