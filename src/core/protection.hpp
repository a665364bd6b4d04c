#pragma once
// The protection switches of one share: previous versions from the file
// system's snapshots (shadow_copy2, or snapper's own module), a recycle bin
// with its retention (Samba's recycle module, and a systemd-tmpfiles rule,
// since Samba empties nothing by itself), and an audit log (full_audit). The
// core plans the settings and the rule; the doors show them, then save.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/audit.hpp"
#include "core/edits.hpp"
#include "core/root.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// Where a share's snapshots are and how Samba reads their names.
struct SnapshotLayout {
  enum class Kind { None, GmtFolders, Zfs, Snapper };
  Kind kind = Kind::None;
  std::string snapdir;     // absolute: the folder holding one folder per snapshot
  std::string mountpoint;  // the folder the snapshots are copies of
  std::string format;      // strftime form of the snapshot names
  bool localtime = false;  // names in local time (not UTC)
  std::size_t versions = 0;
};

// Looks for snapshots of `sharePath`: `@GMT-YYYY.MM.DD-hh.mm.ss` folders in
// the share or its `.snapshots` folder; ZFS's `.zfs/snapshot` of the share's
// dataset; snapper's `.snapshots/N/snapshot`.
[[nodiscard]] SnapshotLayout detectSnapshots(const std::string& sharePath);

// What `shares set` (or the share's screen) asks for; absent: left as it is.
struct ProtectionChoice {
  std::optional<bool> previousVersions;
  // Recycle bin: off (nullopt inside), or kept DAYS days (0: forever).
  std::optional<std::optional<int>> recycleDays;
  std::optional<bool> audit;
  // Where the audit lines go; absent: what this machine runs (detectAuditSink).
  std::optional<AuditSink> auditSink;

  [[nodiscard]] bool any() const { return previousVersions || recycleDays || audit; }
};

// Reads "auto"/"off", "DAYS"/"off" and "on"/"off" as the flags give them.
[[nodiscard]] Result<ProtectionChoice> parseProtectionFlags(
    const std::optional<std::string>& previousVersions, const std::optional<std::string>& recycleBin,
    const std::optional<std::string>& audit);

// The retention rule of a share's recycle bin, a file of its own.
struct TmpfilesRule {
  std::string path;  // /etc/tmpfiles.d/tarnwick-recycle-<encoded share>.conf
  std::string text;  // empty: the file is to be removed
};

struct ProtectionPlan {
  std::vector<SettingEdit> edits;
  std::vector<SettingEdit> globalEdits;  // of [global]: Samba's log level, for audit lines in its log
  std::optional<TmpfilesRule> rule;      // to write or remove; absent: left as it is
  std::vector<std::string> notes;        // "Samba will offer 3 previous versions ..."
};

// The settings and the rule that make the share of doc as chosen (a share
// doc does not have yet, too). `sharePath` is the share's folder; `sameChange`
// holds the other edits of the share in the same change, whose `vfs objects`
// (when they give one) is what the switches start from.
[[nodiscard]] Result<ProtectionPlan> planProtection(const Document& doc, const std::string& shareName,
                                                    const std::string& sharePath,
                                                    const ProtectionChoice& choice,
                                                    const std::vector<SettingEdit>& sameChange = {});

// The `log level` that lets full_audit's lines (debug level 1 of its class)
// into Samba's log, from the one [global] has (empty: none); absent when it
// already does. Other classes keep their levels: "0 auth:3" gives
// "0 auth:3 full_audit:1".
[[nodiscard]] std::optional<std::string> auditLogLevel(const std::string& current);

// The modules of `vfs objects` with some added and some taken out, in an order
// that works: full_audit first (it records what the client asked), the
// snapshot module next (it turns @GMT paths into snapshot paths for the rest),
// recycle after it, acl_xattr (Windows ACLs) next, then the other modules in
// their own order.
[[nodiscard]] std::string orderVfsObjects(const std::string& current, const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove);

// The rule file of a share: its name in lower case (Samba compares share
// names without case), encoded so that no share name ("../x", a newline)
// reaches a path: letters, digits and "-" stay, every other byte is "_" and
// two hex digits.
[[nodiscard]] std::string recycleRulePath(const std::string& shareName);

// Writes or removes the rule file, with the user's own rights first, then
// through the route.
[[nodiscard]] Result<void> applyTmpfilesRule(const TmpfilesRule& rule, RootRoute& root, bool isRoot);

}  // namespace tarnwick
