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

// Reads a share as Samba does: under every name Samba has for a setting
// (directory, browsable, public, writeable and the other inverse names of read
// only, spellings that differ only in case and white space), the last line
// deciding, with Samba's defaults browseable yes, read only yes, guest ok no.
// global, when given, is the [global] section: its share settings are the
// defaults every share starts from.
[[nodiscard]] ShareConfig shareFromSection(const Section& section, const Section* global = nullptr);
// The share as Samba reads it in doc, with the defaults of doc's [global].
[[nodiscard]] ShareConfig shareFromDocument(const Document& doc, const Section& section);
// The value of a [global] setting as written (trimmed): the last line that
// sets it in any section named global, since Samba reads those as one and
// the last of duplicate keys wins. Empty when none does.
[[nodiscard]] std::string globalSetting(const Document& doc, std::string_view key);
// Account names of a list of users (valid users and its kin), read as Samba
// reads a list: spaces, tabs, commas and semicolons separate the names, and
// double quotes keep separators inside one name ("@Domain Users") without
// being part of it.
[[nodiscard]] std::vector<std::string> splitUsers(std::string_view raw);
// The names as a list Samba reads back as the same names: ", " between them,
// and a name that holds a separator in double quotes.
[[nodiscard]] std::string joinUsers(const std::vector<std::string>& users);
// "yes" or "no" for Samba's boolean words (yes/true/on/1, no/false/off/0, any case),
// fallback for blank text, value unchanged otherwise.
[[nodiscard]] std::string normalizeBoolish(std::string_view value, std::string_view fallback);

// One account named by the shares, with the shares that name it (document
// order).
struct ShareUserReference {
  std::string user;
  std::vector<std::string> shares;

  friend bool operator==(const ShareUserReference&, const ShareUserReference&) = default;
};

// True for a share folder that Samba names when someone signs in
// (/srv/profiles/%U): no one folder on disk is the share's.
[[nodiscard]] bool pathNamedAtSignIn(std::string_view path);
// True for DOMAIN\name, an account of a domain, which winbind provides on a
// member server and useradd cannot make.
[[nodiscard]] bool isDomainAccount(std::string_view name);
// False for an entry of a user list that names no single account: a group
// (@name, +name, &name) or a text with a substitution such as %S or %U.
[[nodiscard]] bool namesAnAccount(std::string_view entry);
// Every account named in any user setting (valid users, invalid users, admin
// users, read list, write list, force user, guest account) of any section,
// [global] included, compared exactly; groups and substitutions left out.
[[nodiscard]] std::set<std::string> shareUsers(const Document& doc);
// The share settings that name accounts Samba checks at sign-in: valid
// users, write list, read list and admin users (lists) and force user (one
// name). An account missing from write list fails as surely as one missing
// from valid users.
struct AccountSetting {
  std::string_view name;
  bool list;  // a list of names, or one name
};
inline constexpr AccountSetting kAccountSettings[] = {
    {"valid users", true}, {"write list", true},  {"read list", true},
    {"admin users", true}, {"force user", false},
};

// For each of those settings that any share sets: its names (byte order),
// each with the shares that name it (document order). A share's value is its
// own last line of the setting or, when it has none, [global]'s, as Samba
// reads it.
struct SettingReferences {
  std::string setting;
  std::vector<ShareUserReference> refs;

  friend bool operator==(const SettingReferences&, const SettingReferences&) = default;
};
[[nodiscard]] std::vector<SettingReferences> accountSettingReferences(const Document& doc);

// One reference per distinct name of any of those settings, sorted by user in
// byte order, with each share that names it once.
[[nodiscard]] std::vector<ShareUserReference> shareUserReferences(const Document& doc);

}  // namespace tarnwick
