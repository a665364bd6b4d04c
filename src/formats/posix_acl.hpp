#pragma once
// POSIX ACLs of folders and files: entries in setfacl's syntax (what the
// commands take and print), the kernel's binary form of an ACL (the
// system.posix_acl_access and system.posix_acl_default attributes, read
// straight from a folder), and the entries in plain words.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// Owner and OwningGroup are the folder's own owner and group (u:: and g::),
// User and Group name another account or group, Mask caps every entry but
// the owner's and the others'.
enum class AclTag { Owner, User, OwningGroup, Group, Mask, Other };

inline constexpr unsigned kAclRead = 4;
inline constexpr unsigned kAclWrite = 2;
// Execute for a file; for a folder, entering it and reaching what is inside.
inline constexpr unsigned kAclExecute = 1;

struct AclEntry {
  AclTag tag = AclTag::Other;
  std::string name;  // the account or group of a User or Group entry
  unsigned perms = 0;

  [[nodiscard]] bool named() const { return tag == AclTag::User || tag == AclTag::Group; }
  // The same account or group (whatever the rights).
  [[nodiscard]] bool sameSubject(const AclEntry& other) const {
    return tag == other.tag && name == other.name;
  }
  friend bool operator==(const AclEntry&, const AclEntry&) = default;
};

// The ACL of a folder: what it allows now, and what its new files and folders
// inherit (empty: no default ACL; they get the mode less the umask).
struct PosixAcl {
  std::vector<AclEntry> access;
  std::vector<AclEntry> defaults;
  friend bool operator==(const PosixAcl&, const PosixAcl&) = default;
};

// Which ACL a list of entries is for.
enum class AclList { Access, Default };

// Reads entries in setfacl's syntax, separated by commas, as the commands
// take them: "u:alice:rwx", "group:finance:r-x", "g:sales:rw", "g:staff:5".
// Rights are r, w, x (X reads as x: the entries describe a folder) and -, or
// one octal digit. The access list takes only named entries (the folder's
// owner, group and others are its mode); the default list also takes the
// owner's, the group's and the others' (u::, g::, o::), with or without the
// "d:" or "default:" prefix. The mask is never given: setfacl works it out.
// Names are refused when setfacl's syntax cannot carry them or would read
// them as something else: empty, a line break or another control character,
// white space, a leading "-", only digits (setfacl takes a number for an id),
// and a comma or colon (which end the name).
[[nodiscard]] Result<std::vector<AclEntry>> parseAclEntries(std::string_view text, AclList list);

// A name typed for an entry on its own: refused for what parseAclEntries
// refuses in a name, and for a comma or colon, which would end it.
[[nodiscard]] Result<void> checkAclName(std::string_view name);

// "rwx", "r-x", "---".
[[nodiscard]] std::string aclPermsText(unsigned perms);
// An entry as getfacl writes it, without "default:": "group:finance:rwx",
// "user::rwx", "other::---".
[[nodiscard]] std::string aclEntryText(const AclEntry& entry);
// The same, short as setfacl reads it, with "d:" for a default entry:
// "d:g:finance:rwx"; without perms (setfacl -x): "d:g:finance".
[[nodiscard]] std::string setfaclEntry(const AclEntry& entry, AclList list, bool withPerms = true);

// The kernel's binary form: a version (2), then per entry its tag, its
// rights and the id of a User or Group entry, all little-endian.
struct RawAclEntry {
  AclTag tag = AclTag::Other;
  unsigned perms = 0;
  std::uint32_t id = 0;  // uid or gid of a User or Group entry
  friend bool operator==(const RawAclEntry&, const RawAclEntry&) = default;
};
[[nodiscard]] Result<std::vector<RawAclEntry>> parseAclXattr(std::string_view bytes);
[[nodiscard]] std::string aclXattr(const std::vector<RawAclEntry>& entries);

// What the rights let an account do with a folder, in words: "read and
// write", "read", "add files without seeing the others", "do nothing".
[[nodiscard]] std::string aclRightsWords(unsigned perms);

// The rights an entry gives once the mask caps it (owner and others are not capped).
[[nodiscard]] unsigned effectivePerms(const std::vector<AclEntry>& acl, const AclEntry& entry);

// The ACL in plain words, one line for the owner, the group, each named user
// and group, and everyone else, with what new files and folders get:
//   "Group finance, the folder's group, may read and write; new files: the same."
// owner and group are the names of the folder's owner and group.
[[nodiscard]] std::vector<std::string> describeAcl(const PosixAcl& acl, const std::string& owner,
                                                   const std::string& group);

// One named entry (with its default counterpart, when given) in words:
// "group sales may read and write; new files: the same".
[[nodiscard]] std::string describeNamedEntry(const AclEntry* access, const AclEntry* inherited);
// The same without the subject: "may read and write; new files: the same".
[[nodiscard]] std::string namedEntryRights(const AclEntry* access, const AclEntry* inherited);

}  // namespace tarnwick
