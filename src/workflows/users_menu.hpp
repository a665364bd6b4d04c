#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// One account named by the shares, with the shares that name it (document
// order; a share naming the account twice is listed twice).
struct ShareUserReference {
  std::string user;
  std::vector<std::string> shares;

  friend bool operator==(const ShareUserReference&, const ShareUserReference&) = default;
};

// One usable line of the account file.
struct PasswdEntry {
  std::string name;
  std::int64_t uid = 0;
  std::int64_t gid = 0;
  std::string home;
  std::string shell;  // as written

  friend bool operator==(const PasswdEntry&, const PasswdEntry&) = default;
};

// The user-management menu over the accounts the shares of `doc` name. It
// never changes the Document.
[[nodiscard]] Result<void> manageUsers(App& app, const Document& doc);
[[nodiscard]] Result<void> checkShareAccounts(App& app, const Document& doc);
[[nodiscard]] Result<void> deleteUnusedAccount(App& app, const Document& doc);
[[nodiscard]] Result<void> changeSambaPassword(App& app, const Document& doc);

// Every account name in any share's valid users, compared exactly.
[[nodiscard]] std::set<std::string> shareUsers(const Document& doc);
// One reference per distinct account, sorted by User in byte order.
[[nodiscard]] std::vector<ShareUserReference> shareUserReferences(const Document& doc);
// The usable lines of a passwd-format file, in file order; a read error is returned unchanged.
[[nodiscard]] Result<std::vector<PasswdEntry>> readPasswdEntries(const std::string& path);
// Accounts no share names that look like service accounts, sorted by Name.
[[nodiscard]] std::vector<PasswdEntry> unusedAccountCandidates(const std::vector<PasswdEntry>& entries,
                                                               const std::set<std::string>& shareAccounts);
// A regular (not system) account whose shell refuses logins.
[[nodiscard]] bool looksLikeSafeShareAccount(const PasswdEntry& entry);

}  // namespace tarnwick
