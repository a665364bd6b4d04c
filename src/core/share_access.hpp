#pragma once
// Who may connect to a share and with what rights: the share's own ACL,
// which Samba keeps in share_info.tdb and sharesec reads and writes, apart
// from the folder's permissions (the tighter of the two decides). A share
// without one lets Everyone do anything. sharesec takes only SIDs here, so
// each name is turned into the SID Samba's sign-in gives it: S-1-1-0 for
// Everyone, S-1-22-1-<uid> for a local account and S-1-22-2-<gid> for a
// local group ("Unix User\alice", "Unix Group\staff").

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/root.hpp"
#include "formats/security_descriptor.hpp"
#include "formats/smb_conf.hpp"
#include "system/process.hpp"

namespace tarnwick {

// One entry as the commands and screens write it: "alice:READ",
// "@staff:CHANGE", "Everyone:FULL", or a SID for an account of a domain
// ("S-1-5-21-...-1104:READ").
struct ShareAccessEntry {
  std::string who;
  std::uint32_t mask = kNtRead;  // kNtRead, kNtChange or kNtFull
  friend bool operator==(const ShareAccessEntry&, const ShareAccessEntry&) = default;
};

// Reads entries separated by commas. A name that the syntax cannot carry (a
// line break or other control character, a comma or colon inside, a leading
// "-") and rights other than READ, CHANGE and FULL are refused.
[[nodiscard]] Result<std::vector<ShareAccessEntry>> parseShareAccess(std::string_view text);
[[nodiscard]] std::string shareAccessText(const ShareAccessEntry& entry);

// The SID of an entry; an account or group this system does not know is refused.
[[nodiscard]] Result<std::string> shareAccessSid(const ShareAccessEntry& entry);

// The entries sharesec printed, by name where this system has one; an entry
// no screen could set again (a denial, other flags or rights) as its
// trustee, type and mask ("S-1-1-0:DENIED/0x0/READ").
[[nodiscard]] std::vector<std::string> shareAccessLines(const SecurityDescriptor& sd);
// The same in plain words ("Everyone may read").
[[nodiscard]] std::vector<std::string> describeShareAccess(const SecurityDescriptor& sd);

// True when the descriptor is what the entries would store (Everyone:FULL
// for none, which is also what a share without an ACL of its own gives).
[[nodiscard]] bool sameShareAccess(const SecurityDescriptor& sd,
                                   const std::vector<ShareAccessEntry>& entries);

// Where sharesec runs: the runner for the user's own rights, the root route
// (share_info.tdb is root's alone), and the configuration that names the
// share and the state directory.
struct ShareAccessScope {
  CommandRunner& runner;
  RootRoute& root;
  bool isRoot = false;
  std::string configPath;
  // share_info.tdb, where sharesec keeps the lists (shareInfoPath). While it
  // is not there no share has a list of its own, and sharesec (which would
  // make it) is not run to read one. Empty: always ask sharesec.
  std::string shareInfo{};
  // A clustered Samba (clustering = yes), whose tools run for root alone: an
  // ordinary account's sharesec says so and ends well, having done nothing,
  // so it goes through root at once.
  bool clustered = false;
};

// The share_info.tdb of a configuration: in its state directory (Samba's
// own, /var/lib/samba, when [global] names none); empty on a clustered Samba,
// which keeps it in CTDB's databases.
[[nodiscard]] std::string shareInfoPath(const Document& doc);

// sharesec --view of one share.
[[nodiscard]] Result<SecurityDescriptor> readShareAccess(ShareAccessScope& scope, const std::string& share);
// sharesec --view-all: every share's (of doc, the file at configPath), by
// the name sharesec printed.
[[nodiscard]] Result<std::map<std::string, SecurityDescriptor>> readAllShareAccess(ShareAccessScope& scope,
                                                                                   const Document& doc);
// Replaces the whole list (sharesec --replace), or with no entries removes
// the share's ACL so that Everyone may do anything again (--delete).
[[nodiscard]] Result<void> writeShareAccess(ShareAccessScope& scope, const std::string& share,
                                            const std::vector<ShareAccessEntry>& entries);

// A share's own access list, as sharesec printed it.
struct OwnShareAccess {
  std::string share;
  SecurityDescriptor sd;
};
// The shares among `shares` (compared without case, as Samba finds them)
// whose access list is their own: anything but what a share without one
// gives, Everyone may do anything. Read while the configuration at
// scope.configPath still holds them: sharesec knows no other share.
[[nodiscard]] Result<std::vector<OwnShareAccess>> ownShareAccess(ShareAccessScope& scope, const Document& doc,
                                                                 const std::vector<std::string>& shares);
// Removes the access list of a share the configuration no longer holds, so
// that a later share of its name does not inherit who could connect to this
// one (sharesec --delete --force: without --force sharesec refuses a name its
// configuration lacks).
[[nodiscard]] Result<void> removeShareAccess(ShareAccessScope& scope, const std::string& share);

}  // namespace tarnwick
