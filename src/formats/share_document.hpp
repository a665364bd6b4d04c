#pragma once
// A document of the shares a server should have, in YAML or JSON (which YAML
// reads too): the input of `tarnwick shares apply`. Reading it checks only
// its form and the types of its values, as YAML resolves them; what the
// values mean to Samba is for the core to check.
//
//   shares:
//     - name: docs
//       path: /srv/docs
//       comment: Team documents
//       browseable: true
//       read_only: false
//       guest_ok: false
//       valid_users: [alice, bob]
//       settings:
//         create mask: "0660"
//         hosts allow: null        # removes the setting
//       create_folder: true
//       apply_permissions: false
//       acl: ["g:sales:rwx"]              # setfacl's entries, one an item
//       default_acl: ["g:sales:rwx", "o::---"]
//       acl_inside: false
//       share_access: ["Everyone:READ", "@staff:FULL"]
//       windows_permissions: false
//       previous_versions: true    # from the snapshots found for the folder
//       recycle_bin: 30            # days deleted files are kept (0: for ever; false: no bin)
//       audit: true

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// One share as the document wants it. A field left out is left as the file
// has it; a setting given as null is removed.
struct DesiredShare {
  std::string name;
  std::size_t line = 0;  // where the share's entry starts, from 1
  std::optional<std::string> path;
  std::optional<std::string> comment;
  std::optional<bool> browseable;
  std::optional<bool> readOnly;
  std::optional<bool> guestOK;
  std::optional<std::vector<std::string>> validUsers;
  std::vector<std::pair<std::string, std::optional<std::string>>> settings;
  bool createFolder = false;
  bool applyPermissions = false;
  // The folder's named ACL entries and what its new files get, each item one
  // entry in setfacl's syntax; whether what is inside gets them too; who may
  // connect (NAME:READ, ...); Windows permissions. Left out: left as they are.
  std::optional<std::vector<std::string>> acl;
  std::optional<std::vector<std::string>> defaultAcl;
  bool aclInside = false;
  std::optional<std::vector<std::string>> shareAccess;
  std::optional<bool> windowsPermissions;
  // The protection switches of `shares set`: previous versions from the
  // folder's snapshots (true) or none; a recycle bin keeping deleted files
  // DAYS days (0: for ever) or none (an empty value inside); the audit log.
  std::optional<bool> previousVersions;
  std::optional<std::optional<int>> recycleDays;
  std::optional<bool> audit;
};

struct DesiredShares {
  std::vector<DesiredShare> shares;
};

// The largest document read, in bytes.
inline constexpr std::size_t kMaxShareDocument = 64UL * 1024 * 1024;

// Reads the whole document or refuses it: a syntax error, an unknown key, a
// key given twice, a share named twice, or a value whose YAML type is not what
// its field needs (create mask: 0660 is the number 432 to YAML, not a text),
// each named with its line, share and field.
[[nodiscard]] Result<DesiredShares> parseShareDocument(std::string_view text);

// What YAML 1.1 makes of a plain (unquoted) scalar, as PyYAML and Ansible read it.
enum class PlainKind { Null, Bool, Int, Float, Text };
[[nodiscard]] PlainKind plainScalarKind(std::string_view text);

}  // namespace tarnwick
