#include "formats/share.hpp"

#include <map>

#include "base/text.hpp"
#include "formats/samba_params.hpp"

namespace tarnwick {

ShareConfig shareFromSection(const Section& section) {
  ShareConfig cfg;
  cfg.name = section.name;
  cfg.browseable = "yes";
  cfg.readOnly = "no";
  cfg.guestOK = "no";
  // Samba reads the last of duplicate keys, whichever alias it uses, so every
  // match overwrites what an earlier line gave.
  for (const auto& line : section.lines) {
    if (!line.isKV || line.disabled) {
      continue;
    }
    std::string_view key = line.key;
    if (key == "path") {
      cfg.path = line.value;
    } else if (key == "comment") {
      cfg.comment = line.value;
    } else if (key == "browseable" || key == "browsable") {
      cfg.browseable = line.value;
    } else if (key == "read only" || key == "readonly") {
      cfg.readOnly = line.value;
    } else if (key == "guest ok") {
      cfg.guestOK = line.value;
    } else if (key == "valid users") {
      cfg.validUsers = splitUsers(line.value);
    }
  }
  return cfg;
}

Section buildShareSection(const Section* existing, const ShareConfig& cfg) {
  Section s;
  s.name = cfg.name;
  if (existing != nullptr) {
    s.lines = existing->lines;
    // Keeps Samba's name of the share (padding inside the brackets) unless
    // the record renames it.
    s.rawName = existing->rawName;
  }
  s.setValue("path", cfg.path);
  if (!cfg.comment.empty()) {
    s.setValue("comment", cfg.comment);
  } else {
    s.deleteValue("comment");
  }
  s.setValue("browseable", normalizeBoolish(cfg.browseable, "yes"));
  s.setValue("read only", normalizeBoolish(cfg.readOnly, "no"));
  s.setValue("guest ok", normalizeBoolish(cfg.guestOK, "no"));
  if (!cfg.validUsers.empty()) {
    s.setValue("valid users", join(cfg.validUsers, ", "));
  } else {
    s.deleteValue("valid users");
  }
  return s;
}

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

std::string normalizeBoolish(std::string_view value, std::string_view fallback) {
  std::string_view t = trimView(value);
  if (t.empty()) {
    return std::string(fallback);
  }
  // Samba's own boolean words, so that on and off mean what Samba takes them for.
  if (auto b = parseSambaBool(t)) {
    return *b ? "yes" : "no";
  }
  return std::string(value);
}

std::set<std::string> shareUsers(const Document& doc) {
  std::set<std::string> names;
  for (const auto& section : doc.shareSections()) {
    for (auto& name : shareFromSection(*section).validUsers) {
      names.insert(std::move(name));
    }
  }
  return names;
}

std::vector<ShareUserReference> shareUserReferences(const Document& doc) {
  // std::map orders std::string keys byte by byte, upper case before lower case.
  std::map<std::string, std::vector<std::string>> byUser;
  for (const auto& section : doc.shareSections()) {
    ShareConfig share = shareFromSection(*section);
    for (const auto& name : share.validUsers) {
      byUser[name].push_back(share.name);
    }
  }
  std::vector<ShareUserReference> refs;
  refs.reserve(byUser.size());
  for (auto& [user, shares] : byUser) {
    refs.push_back({user, std::move(shares)});
  }
  return refs;
}

}  // namespace tarnwick
