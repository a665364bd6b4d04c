#include "formats/share.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"
#include "formats/samba_params.hpp"

namespace tarnwick {

namespace {

// What separates the names of a list setting for Samba.
constexpr std::string_view kListSeparators = " \t,;\r\n";

enum class Field { Path, Comment, Browseable, ReadOnly, GuestOK, ValidUsers };

struct Spelling {
  Field field;
  bool inverted = false;  // yes here is no for the field (writeable is not read only)
};

// The field a setting key sets, under every name Samba 4 has for it. Samba
// compares names ignoring case and white space, so "ReadOnly" is "read only".
// Called for every setting of every share read, so it makes no allocation.
std::optional<Spelling> spellingOf(std::string_view key) {
  static constexpr std::pair<std::string_view, Spelling> kNames[] = {
      {"path", {Field::Path}},
      {"directory", {Field::Path}},
      {"comment", {Field::Comment}},
      {"browseable", {Field::Browseable}},
      {"browsable", {Field::Browseable}},
      {"readonly", {Field::ReadOnly}},
      {"writeable", {Field::ReadOnly, true}},
      {"writable", {Field::ReadOnly, true}},
      {"writeok", {Field::ReadOnly, true}},
      {"guestok", {Field::GuestOK}},
      {"public", {Field::GuestOK}},
      {"validusers", {Field::ValidUsers}},
  };
  // The longest of the names above; a longer key is none of them.
  constexpr std::size_t kLongest = 10;
  char folded[kLongest];
  std::size_t size = 0;
  for (char c : key) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      continue;
    }
    if (size == kLongest) {
      return std::nullopt;
    }
    folded[size++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view name(folded, size);
  for (const auto& [spelling, found] : kNames) {
    if (spelling == name) {
      return found;
    }
  }
  return std::nullopt;
}

// The value of an inverse synonym as the field reads it; a word that is no
// boolean stays as written (Samba would refuse the file).
std::string turned(std::string_view value) {
  if (auto b = parseSambaBool(value)) {
    return *b ? "no" : "yes";
  }
  return std::string(value);
}

}  // namespace

namespace {

// Lays the record's settings of one section over cfg. Samba reads the last of
// duplicate keys, whichever name it uses, so every match overwrites what an
// earlier line gave.
void readSettings(ShareConfig& cfg, const Section& section) {
  for (const auto& line : section.lines) {
    if (!line.isKV || line.disabled) {
      continue;
    }
    auto spelling = spellingOf(line.key);
    if (!spelling) {
      continue;
    }
    std::string value = spelling->inverted ? turned(line.value) : line.value.str();
    switch (spelling->field) {
      case Field::Path:
        cfg.path = std::move(value);
        break;
      case Field::Comment:
        cfg.comment = std::move(value);
        break;
      case Field::Browseable:
        cfg.browseable = std::move(value);
        break;
      case Field::ReadOnly:
        cfg.readOnly = std::move(value);
        break;
      case Field::GuestOK:
        cfg.guestOK = std::move(value);
        break;
      case Field::ValidUsers:
        cfg.validUsers = splitUsers(value);
        break;
    }
  }
}

}  // namespace

ShareConfig shareFromSection(const Section& section, const Section* global) {
  ShareConfig cfg;
  cfg.name = section.name;
  // Samba's defaults: a share without a read only line is read-only.
  cfg.browseable = "yes";
  cfg.readOnly = "yes";
  cfg.guestOK = "no";
  if (global != nullptr) {
    readSettings(cfg, *global);
  }
  readSettings(cfg, section);
  return cfg;
}

ShareConfig shareFromDocument(const Document& doc, const Section& section) {
  for (const auto& candidate : doc.sections) {
    // The share settings of [global] are every share's defaults.
    if (isGlobalSectionName(candidate->name)) {
      return shareFromSection(section, candidate.get());
    }
  }
  return shareFromSection(section);
}

std::vector<std::string> splitUsers(std::string_view raw) {
  std::vector<std::string> users;
  std::string name;
  bool quoted = false;
  auto finish = [&] {
    std::string trimmed = trim(name);
    if (!trimmed.empty()) {
      users.push_back(std::move(trimmed));
    }
    name.clear();
  };
  for (const char c : raw) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && kListSeparators.find(c) != std::string_view::npos) {
      finish();
    } else {
      name.push_back(c);
    }
  }
  finish();
  return users;
}

std::string joinUsers(const std::vector<std::string>& users) {
  std::string out;
  for (const std::string& name : users) {
    if (!out.empty()) {
      out += ", ";
    }
    if (name.find_first_of(kListSeparators) != std::string::npos) {
      out += '"';
      out += name;
      out += '"';
    } else {
      out += name;
    }
  }
  return out;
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

bool pathNamedAtSignIn(std::string_view path) {
  return path.find('%') != std::string_view::npos;
}

bool isDomainAccount(std::string_view name) {
  return name.find('\\') != std::string_view::npos;
}

bool namesAnAccount(std::string_view entry) {
  return !entry.empty() && entry.front() != '@' && entry.front() != '+' && entry.front() != '&' &&
         entry.find('%') == std::string_view::npos;
}

std::set<std::string> shareUsers(const Document& doc) {
  // Samba's settings that name accounts; force group names a group.
  static const std::set<std::string, std::less<>> kUserLists = {"validusers", "invalidusers", "adminusers",
                                                                "readlist", "writelist"};
  static const std::set<std::string, std::less<>> kUserNames = {"forceuser", "guestaccount"};
  std::set<std::string> names;
  auto add = [&](std::string name) {
    if (namesAnAccount(name)) {
      names.insert(std::move(name));
    }
  };
  for (const auto& section : doc.sections) {
    for (const auto& line : section->lines) {
      if (!line.isKV || line.disabled) {
        continue;
      }
      const std::string key = sambaNameKey(line.key);
      if (kUserLists.contains(key)) {
        for (auto& name : splitUsers(line.value)) {
          add(std::move(name));
        }
      } else if (kUserNames.contains(key)) {
        add(trim(line.value));
      }
    }
  }
  return names;
}

namespace {

constexpr std::size_t kAccountSettingCount = std::size(kAccountSettings);
using AccountValues = std::array<std::optional<std::string_view>, kAccountSettingCount>;

// The value of each account setting as Samba reads it for one section: its
// last line of the setting, under any spelling.
void readAccountValues(const Section& section, AccountValues& values) {
  static const std::array<std::string, kAccountSettingCount> keys = [] {
    std::array<std::string, kAccountSettingCount> k;
    for (std::size_t i = 0; i < kAccountSettingCount; ++i) {
      k[i] = sambaNameKey(kAccountSettings[i].name);
    }
    return k;
  }();
  for (const Line& line : section.lines) {
    if (!line.isKV || line.disabled) {
      continue;
    }
    const std::string key = sambaNameKey(line.key.view());
    for (std::size_t i = 0; i < kAccountSettingCount; ++i) {
      if (key == keys[i]) {
        values[i] = line.value.view();
      }
    }
  }
}

}  // namespace

std::vector<SettingReferences> accountSettingReferences(const Document& doc) {
  // [global]'s values are every share's defaults; the last global line wins.
  AccountValues defaults;
  for (const auto& section : doc.sections) {
    if (isGlobalSectionName(trimView(section->name))) {
      readAccountValues(*section, defaults);
    }
  }
  // std::map orders std::string keys byte by byte, upper case before lower case.
  std::array<std::map<std::string, std::vector<std::string>>, kAccountSettingCount> byUser;
  for (const auto& share : doc.shareSections()) {
    AccountValues values = defaults;
    readAccountValues(*share, values);
    for (std::size_t i = 0; i < kAccountSettingCount; ++i) {
      if (!values[i]) {
        continue;
      }
      const std::vector<std::string> names =
          kAccountSettings[i].list ? splitUsers(*values[i]) : std::vector<std::string>{trim(*values[i])};
      for (const std::string& name : names) {
        if (name.empty()) {
          continue;
        }
        std::vector<std::string>& where = byUser[i][name];
        if (where.empty() || where.back() != share->name) {
          where.push_back(share->name);
        }
      }
    }
  }
  std::vector<SettingReferences> out;
  for (std::size_t i = 0; i < kAccountSettingCount; ++i) {
    if (byUser[i].empty()) {
      continue;
    }
    SettingReferences& refs = out.emplace_back(SettingReferences{std::string(kAccountSettings[i].name), {}});
    for (auto& [user, where] : byUser[i]) {
      refs.refs.push_back({user, std::move(where)});
    }
  }
  return out;
}

std::vector<ShareUserReference> shareUserReferences(const Document& doc) {
  // Where each share stands, so that every name lists its shares once, in
  // document order, whichever settings name it.
  std::unordered_map<std::string, std::size_t> order;
  std::vector<std::string> names;
  for (const auto& share : doc.shareSections()) {
    if (order.try_emplace(share->name, names.size()).second) {
      names.push_back(share->name);
    }
  }
  std::map<std::string, std::vector<std::size_t>> byUser;
  for (const SettingReferences& setting : accountSettingReferences(doc)) {
    for (const ShareUserReference& ref : setting.refs) {
      std::vector<std::size_t>& where = byUser[ref.user];
      for (const std::string& share : ref.shares) {
        where.push_back(order.at(share));
      }
    }
  }
  std::vector<ShareUserReference> refs;
  refs.reserve(byUser.size());
  for (auto& [user, where] : byUser) {
    std::sort(where.begin(), where.end());
    where.erase(std::unique(where.begin(), where.end()), where.end());
    ShareUserReference& ref = refs.emplace_back(ShareUserReference{user, {}});
    for (std::size_t at : where) {
      ref.shares.push_back(names[at]);
    }
  }
  return refs;
}

std::string globalSetting(const Document& doc, std::string_view key) {
  std::string value;
  for (const auto& section : doc.sections) {
    if (!isGlobalSectionName(trimView(section->name))) {
      continue;
    }
    for (const Line& line : section->lines) {
      if (!line.disabled && !line.key.empty() && sambaNamesEqual(line.key.view(), key)) {
        value = std::string(trimView(line.value.view()));
      }
    }
  }
  return value;
}

}  // namespace tarnwick
