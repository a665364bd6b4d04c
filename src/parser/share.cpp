/*
 * Converts a share's section of smb.conf into a ShareConfig record and back. ShareFromSection
 * reads the settings it knows and supplies defaults for the three yes/no ones. BuildShareSection
 * writes a record onto a copy of the existing lines, so settings it does not manage stay where
 * they were.
 */
#include "parser/share.hpp"

#include "base/text.hpp"

namespace tarnwick {

// When a setting is absent, the record reads browseable yes, read only no and guest ok no. These
// are the same fallbacks BuildShareSection gives to normalizeBoolish.
ShareConfig ShareFromSection(const Section& section) {
  ShareConfig cfg;
  cfg.Name = section.Name;
  cfg.Browseable = "yes";
  cfg.ReadOnly = "no";
  cfg.GuestOK = "no";
  // Samba reads the last of duplicate keys, whichever alias it uses, so every
  // match overwrites what an earlier line gave.
  for (const auto& line : section.Lines) {
    if (!line.IsKV || line.Disabled) {
      continue;
    }
    const std::string& key = line.Key;
    if (key == "path") {
      cfg.Path = line.Value;
    } else if (key == "comment") {
      cfg.Comment = line.Value;
    } else if (key == "browseable" || key == "browsable") {
      cfg.Browseable = line.Value;
    } else if (key == "read only" || key == "readonly") {
      cfg.ReadOnly = line.Value;
    } else if (key == "guest ok") {
      cfg.GuestOK = line.Value;
    } else if (key == "valid users") {
      cfg.ValidUsers = splitUsers(line.Value);
    }
  }
  return cfg;
}

// existing is null for a new share. The section then starts with no lines and no RawName, and each
// SetValue below appends in this order.
Section BuildShareSection(const Section* existing, const ShareConfig& cfg) {
  Section s;
  s.Name = cfg.Name;
  if (existing != nullptr) {
    s.Lines = existing->Lines;
    // Keeps Samba's name of the share (padding inside the brackets) unless
    // the record renames it.
    s.RawName = existing->RawName;
  }
  s.SetValue("path", cfg.Path);
  if (!cfg.Comment.empty()) {
    s.SetValue("comment", cfg.Comment);
  } else {
    s.DeleteValue("comment");
  }
  s.SetValue("browseable", normalizeBoolish(cfg.Browseable, "yes"));
  s.SetValue("read only", normalizeBoolish(cfg.ReadOnly, "no"));
  s.SetValue("guest ok", normalizeBoolish(cfg.GuestOK, "no"));
  if (!cfg.ValidUsers.empty()) {
    s.SetValue("valid users", join(cfg.ValidUsers, ", "));
  } else {
    s.DeleteValue("valid users");
  }
  return s;
}

// Any comma, space or tab separates names, and the empty pieces between separators are dropped.
// "alice, bob" breaks at 5 and 6 into "alice", "" and "bob". An empty raw gives an empty list.
std::vector<std::string> splitUsers(std::string_view raw) {
  std::vector<std::string> users;
  std::size_t pos = 0;
  while (pos <= raw.size()) {
    std::size_t next = raw.find_first_of(", \t", pos);
    if (next == std::string_view::npos) {
      next = raw.size();
    }
    std::string name = trim(raw.substr(pos, next - pos));
    if (!name.empty()) {
      users.push_back(std::move(name));
    }
    pos = next + 1;
  }
  return users;
}

// Other text, such as "maybe", comes back exactly as given, untrimmed and in its original case.
std::string normalizeBoolish(std::string_view value, std::string_view fallback) {
  std::string t = toLower(trimView(value));
  if (t.empty()) {
    return std::string(fallback);
  }
  if (t == "yes" || t == "true" || t == "1") {
    return "yes";
  }
  if (t == "no" || t == "false" || t == "0") {
    return "no";
  }
  return std::string(value);
}

}  // namespace tarnwick
