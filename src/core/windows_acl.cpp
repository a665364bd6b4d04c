/*
 * Works out what Samba needs in order to keep Windows ACLs on a share, and what those ACLs say. It
 * checks whether acl_xattr is among the share's vfs objects and builds the setting edits that turn
 * it on or off. It also gathers the notes to show and the share settings that clash with Windows
 * rights. readWindowsAcl fetches one file's ACL with smbcacls over a loopback connection, and
 * describeWindowsAcl turns the parsed descriptor into sentences, naming trustees through
 * trusteeName. Every setting is read through lastValue, where the last live line under any synonym
 * wins.
 */
#include "core/windows_acl.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "core/protection.hpp"
#include "core/root.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "system/acls.hpp"
#include "system/files.hpp"

namespace tarnwick {
namespace {

constexpr const char* kModule = "acl_xattr";

// The value Samba reads for a parameter under any of the names given.
std::optional<std::string> lastValue(const Section& share, std::initializer_list<std::string_view> names) {
  // Later lines overwrite earlier ones. With "vfs object = a" and then "vfs objects = b", the
  // result is "b". When no line matches, the result is nullopt.
  std::optional<std::string> value;
  for (const Line& line : share.lines) {
    if (line.disabled || line.key.empty()) {
      continue;
    }
    for (std::string_view name : names) {
      if (sambaNamesEqual(line.key.view(), name)) {
        value = std::string(trimView(line.value.view()));
      }
    }
  }
  return value;
}

std::optional<unsigned> octal(const std::string& value) {
  // At most five octal digits are allowed, so the largest value, 77777, is 32767 and stoul cannot
  // overflow. "0770" gives 504, while "", "0x1f" or "999" give nullopt.
  if (value.empty() || value.size() > 5 || value.find_first_not_of("01234567") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(value, nullptr, 8));
}

// A name for a trustee as a person reads it: smbcacls gives names where
// Samba's lookups answer ("Unix Group\staff"), SIDs otherwise.
std::string trusteeName(const std::string& sid) {
  // Names that smbcacls already resolved are only reworded: "Unix Group\staff" becomes "group
  // staff". A raw SID is tried as a well-known SID, then as a local user SID, then as a local
  // group SID. An id that has no local name keeps its SID.
  for (const auto& [prefix, word] :
       {std::pair<std::string_view, std::string_view>{"Unix User\\", "user "}, {"Unix Group\\", "group "}}) {
    if (sid.starts_with(prefix)) {
      return std::string(word) + sid.substr(prefix.size());
    }
  }
  if (auto known = wellKnownSidName(sid)) {
    return *known;
  }
  if (auto uid = unixUserOfSid(sid)) {
    const std::string name = userNameOf(*uid);
    return name.empty() ? sid : "user " + name;
  }
  if (auto gid = unixGroupOfSid(sid)) {
    const std::string name = groupNameOf(*gid);
    return name.empty() ? sid : "group " + name;
  }
  return sid;
}

}  // namespace

std::string shareVfsObjects(const Section& share) {
  return lastValue(share, {"vfs objects", "vfs object"}).value_or("");
}

bool windowsPermissionsOn(const Section& share) {
  // Modules are compared exactly after the split, so acl_xattr must be an entry of its own in the
  // list.
  for (const std::string& module : splitUsers(lastValue(share, {"vfs objects", "vfs object"}).value_or(""))) {
    if (module == kModule) {
      return true;
    }
  }
  return false;
}

std::vector<SettingEdit> windowsPermissionEdits(const Section* share, bool on) {
  return windowsPermissionEdits(
      share != nullptr ? lastValue(*share, {"vfs objects", "vfs object"}).value_or("") : std::string(), on);
}

std::vector<SettingEdit> windowsPermissionEdits(const std::string& before, bool on) {
  // The vfs objects edit is added only when the module list really changes, and an empty list is
  // passed as no value. map acl inherit is always in the edits: yes when turning on, no value when
  // turning off.
  const std::string after =
      on ? orderVfsObjects(before, {kModule}, {}) : orderVfsObjects(before, {}, {kModule});
  std::vector<SettingEdit> edits;
  if (after != before) {
    edits.push_back({"vfs objects", after.empty() ? std::nullopt : std::optional(after)});
  }
  edits.push_back({"map acl inherit", on ? std::optional<std::string>("yes") : std::nullopt});
  return edits;
}

std::vector<std::string> windowsPermissionNotes(const std::string& folder) {
  std::vector<std::string> notes = {
      "Permissions of this share are now managed from Windows (the Security tab of a file or folder in "
      "Explorer); Samba keeps them in each file's security.NTACL attribute.",
      "Valid users still decides who may connect at all: an account Windows gives rights to but valid users "
      "leaves out cannot reach the share.",
  };
  if (!folder.empty() && !keepsSecurityAttributes(folder)) {
    notes.push_back(fmt::format(
        "The file system of {} keeps no security attributes, so Samba cannot store Windows ACLs there.",
        visibleText(folder)));
  }
  return notes;
}

std::vector<std::string> windowsPermissionConflicts(const Section& share) {
  std::vector<std::string> lines;
  if (auto inherit = lastValue(share, {"inherit permissions"}); inherit && parseSambaBool(*inherit) == true) {
    lines.emplace_back(
        "inherit permissions = yes copies each folder's mode onto what is made in it, over the rights "
        "Windows "
        "gives: remove it.");
  }
  for (const auto& [name, synonym] :
       {std::pair<std::string_view, std::string_view>{"force create mode", "force create mode"},
        {"force directory mode", "force dir mode"}}) {
    // A value that is not octal counts as a conflict through value_or(1). Only a parsed zero
    // passes.
    if (auto value = lastValue(share, {name, synonym}); value && octal(*value).value_or(1) != 0) {
      lines.push_back(
          fmt::format("{} = {} adds mode bits to everything made behind Windows' back: remove it.", name,
                      visibleText(*value)));
    }
  }
  const std::pair<std::string_view, std::pair<std::string_view, unsigned>> masks[] = {
      {"create mask", {"create mode", 0660}}, {"directory mask", {"directory mode", 0770}}};
  for (const auto& [name, more] : masks) {
    const auto& [synonym, needed] = more;
    if (auto value = lastValue(share, {name, synonym})) {
      // The mask must keep every owner and group bit. For create mask 0640, 0640 & 0660 is 0640
      // rather than 0660, so it is reported. A value that is not octal is not reported here.
      if (auto bits = octal(*value); bits && (*bits & needed) != needed) {
        lines.push_back(
            fmt::format("{} = {} takes rights away from the owner or the group of everything made, so rights "
                        "Windows gives "
                        "are lost on the files: remove it.",
                        name, visibleText(*value)));
      }
    }
  }
  return lines;
}

Result<SecurityDescriptor> readWindowsAcl(WindowsAclScope& scope, const std::string& share,
                                          const std::string& account, const std::string& password,
                                          const std::string& file) {
  // The credentials file holds one "key = value" per line, so a line break in either field would
  // add or cut a line.
  for (char c : account + password) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("refusing an account name or password with a line break or another control character");
    }
  }
  TRY(checkAccountName(account));
  TRY(checkPathOperand(scope.configPath));
  if (share.empty() || share.find_first_of("/\\") != std::string::npos) {
    return fail(fmt::format("refusing share name {}: smbcacls cannot reach it", quoted(share)));
  }
  // The password reaches smbcacls in a file inside a private folder, passed with -A, not on its
  // command line.
  Result<PrivateFolder> folder = createPrivateFolder();
  if (!folder) {
    return fail(folder.error());
  }
  Result<std::string> auth =
      folder->writeFile("credentials", fmt::format("username = {}\npassword = {}\n", account, password));
  if (!auth) {
    return fail(auth.error());
  }
  Result<std::string> text = scope.runner.output(
      "smbcacls", {"--configfile=" + scope.configPath, "-A", *auth, "--", "//127.0.0.1/" + share, file});
  if (!text) {
    return fail(Error::wrap(fmt::format("smbcacls //127.0.0.1/{} {}", share, file), text.error()));
  }
  return parseSecurityDescriptor(*text);
}

std::vector<std::string> describeWindowsAcl(const SecurityDescriptor& sd) {
  std::vector<std::string> lines;
  if (!sd.owner.empty()) {
    lines.push_back("Owner: " + visibleText(trusteeName(sd.owner)) + ".");
  }
  if (!sd.group.empty()) {
    lines.push_back("Group: " + visibleText(trusteeName(sd.group)) + ".");
  }
  for (const NtAce& ace : sd.aces) {
    std::string line = describeAce(ace, trusteeName(ace.trustee));
    // This guard keeps an empty description from being indexed.
    if (!line.empty()) {
      line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    }
    lines.push_back(line + ".");
  }
  // An ACL with no entries is explained in words instead of being shown as an empty list.
  if (sd.aces.empty()) {
    lines.emplace_back("No entries: nobody but the owner may do anything.");
  }
  return lines;
}

}  // namespace tarnwick
