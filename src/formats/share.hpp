#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/smb_conf.hpp"

namespace tarnwick {

// The settings of one share that tarnwick edits. The yes/no fields hold text
// as the file has it ("Yes", "true", ...); only buildShareSection normalises them.
struct ShareConfig {
  std::string name;
  std::string path;
  std::string comment;
  std::string browseable;
  std::string readOnly;
  std::string guestOK;
  std::vector<std::string> validUsers;  // empty: no restriction

  friend bool operator==(const ShareConfig&, const ShareConfig&) = default;
};

// Reads a share from its section, with the aliases browsable and readonly and
// the defaults browseable yes, read only no, guest ok no.
[[nodiscard]] ShareConfig shareFromSection(const Section& section);
// A copy of existing (or an empty section when existing is null) named cfg.name,
// with the record's settings set and every other line left in place.
[[nodiscard]] Section buildShareSection(const Section* existing, const ShareConfig& cfg);
// Account names of a valid-users value, split at commas, spaces and tabs.
[[nodiscard]] std::vector<std::string> splitUsers(std::string_view raw);
// "yes" or "no" for Samba's boolean words (yes/true/on/1, no/false/off/0, any case),
// fallback for blank text, value unchanged otherwise.
[[nodiscard]] std::string normalizeBoolish(std::string_view value, std::string_view fallback);

// One account named by the shares, with the shares that name it (document
// order; a share naming the account twice is listed twice).
struct ShareUserReference {
  std::string user;
  std::vector<std::string> shares;

  friend bool operator==(const ShareUserReference&, const ShareUserReference&) = default;
};

// Every account name in any share's valid users, compared exactly.
[[nodiscard]] std::set<std::string> shareUsers(const Document& doc);
// One reference per distinct account, sorted by user in byte order.
[[nodiscard]] std::vector<ShareUserReference> shareUserReferences(const Document& doc);

}  // namespace tarnwick
