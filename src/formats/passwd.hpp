#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One usable line of the account file.
struct PasswdEntry {
  std::string name;
  std::int64_t uid = 0;
  std::int64_t gid = 0;
  std::string home;
  std::string shell;  // as written

  friend bool operator==(const PasswdEntry&, const PasswdEntry&) = default;
};

// The usable lines of a passwd-format text, in order: seven or more fields,
// numeric user and group ids; other lines are skipped without a word.
[[nodiscard]] std::vector<PasswdEntry> parsePasswdEntries(std::string_view text);
// Accounts no share names that look like service accounts, sorted by name.
[[nodiscard]] std::vector<PasswdEntry> unusedAccountCandidates(const std::vector<PasswdEntry>& entries,
                                                               const std::set<std::string>& shareAccounts);
// A regular (not system) account whose shell refuses logins.
[[nodiscard]] bool looksLikeSafeShareAccount(const PasswdEntry& entry);

}  // namespace tarnwick
