#include "workflows/users_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "workflows/accounts.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/share.hpp"

namespace tarnwick {

namespace {

// Regular accounts start at this id; below it are the system's own.
constexpr std::int64_t kFirstRegularUID = 1000;
// The overflow account (nobody) sits at 65534, and ids from there up are
// reserved by the system, so they are never offered for deletion either.
constexpr std::int64_t kFirstReservedHighUID = 65534;

std::string presence(App& app, const std::string& name) {
  return app.users().userExists(name) ? "present" : "missing";
}

// An optional sign followed by digits, within 64 bits; nothing else.
std::optional<std::int64_t> parseID(std::string_view field) {
  std::string_view digits = field;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || (digits.front() == '-' && field.front() == '+')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
}

}  // namespace

Result<void> manageUsers(App& app, const Document& doc) {
  for (;;) {
    const std::size_t count = shareUserReferences(doc).size();
    auto choice = app.chooseMenu("User Management",
                                 "Keep local Linux accounts and Samba credentials aligned with your shares.",
                                 {fmt::format("{} share accounts referenced in the current config.", count)},
                                 {
                                     {"c", "check", "Check accounts", ""},
                                     {"p", "password", "Change password", ""},
                                     {"x", "delete", "Delete account", ""},
                                     {"b", "back", "Back", ""},
                                 });
    if (!choice) {
      if (is(choice.error(), kCancelled)) {
        return {};
      }
      return fail(choice.error());
    }
    Result<void> done;
    if (*choice == "back") {
      return {};
    } else if (*choice == "check") {
      done = checkShareAccounts(app, doc);
    } else if (*choice == "password") {
      done = changeSambaPassword(app, doc);
    } else if (*choice == "delete") {
      done = deleteUnusedAccount(app, doc);
    }
    if (!done) {
      return done;
    }
  }
}

Result<void> checkShareAccounts(App& app, const Document& doc) {
  const auto refs = shareUserReferences(doc);
  if (refs.empty()) {
    app.showMessage("info", "No accounts are listed in any share.");
    return {};
  }

  app.showPanel("Accounts Used By Current Shares", "", {});
  std::vector<std::string> missing;
  for (const auto& ref : refs) {
    const std::string state = presence(app, ref.user);
    app.printf("  {} [{}] used by: {}\n", ref.user, state, join(ref.shares, ", "));
    if (state == "missing") {
      missing.push_back(ref.user);
    }
  }

  if (missing.empty()) {
    app.showMessage("success", "All listed share accounts already exist.");
    return {};
  }
  app.showMessage("warn", "Some accounts are missing and those users may not be able to sign in.");
  return ensureUsers(app, missing);
}

Result<void> deleteUnusedAccount(App& app, const Document& doc) {
  auto entries = readPasswdEntries(app.passwdPath);
  if (!entries) {
    return fail(Error::wrap("read local users", entries.error()));
  }
  const auto candidates = unusedAccountCandidates(*entries, shareUsers(doc));
  if (candidates.empty()) {
    app.showPanel("Unused Account Cleanup", "No obvious removable share accounts were found.",
                  {"For safety, system accounts are excluded from this list."});
    return {};
  }

  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& entry = candidates[i];
    rows.push_back({fmt::format("{}", i + 1), entry.name, entry.name, "shell: " + trim(entry.shell)});
  }
  rows.push_back({"b", "", "Back", ""});
  auto name = app.chooseMenu("Delete An Unused Account",
                             "Only accounts that are not listed in any share are shown here.", {}, rows);
  if (!name) {
    return fail(name.error());
  }
  if (name->empty()) {
    return {};
  }

  app.showPanel("Delete Account", "",
                {fmt::format("This will remove the local account {}.", quoted(*name)),
                 "This is only safe if nobody needs this account for Samba or anything else."});
  auto yes = app.confirm("Delete this account now", false);
  if (!yes) {
    return fail(yes.error());
  }
  if (!*yes) {
    app.showMessage("info", "Delete cancelled.");
    return {};
  }
  if (auto deleted = deleteUser(app, *name); !deleted) {
    return deleted;
  }
  app.showMessage("success", "Deleted account " + *name);
  return {};
}

Result<void> changeSambaPassword(App& app, const Document& doc) {
  if (!app.lookPath("smbpasswd")) {
    app.println("I couldn't find the smbpasswd tool yet.");
    app.println("Install Samba first, then try this again.");
    return {};
  }
  const auto refs = shareUserReferences(doc);
  if (refs.empty()) {
    app.showMessage("info", "No accounts are listed in any share.");
    return {};
  }

  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const auto& ref = refs[i];
    rows.push_back({fmt::format("{}", i + 1), ref.user,
                    fmt::format("{} [{}]", ref.user, presence(app, ref.user)),
                    "used by: " + join(ref.shares, ", ")});
  }
  rows.push_back({"b", "", "Back", ""});
  auto name = app.chooseMenu("Choose An Account",
                             "Select the local user whose Samba password you want to change.", {}, rows);
  if (!name) {
    return fail(name.error());
  }
  auto chosen = std::find_if(refs.begin(), refs.end(), [&](const auto& ref) { return ref.user == *name; });
  if (name->empty() || chosen == refs.end()) {
    return {};
  }
  const std::string& user = chosen->user;

  if (!app.users().userExists(user)) {
    app.showPanel("Local User Missing", "",
                  {fmt::format("The local account {} does not exist yet.", quoted(user)),
                   "I can create it first so a Samba password can be set."});
    auto create = app.confirm("Create this account now", true);
    if (!create) {
      return fail(create.error());
    }
    if (!*create) {
      return {};
    }
    if (auto created = createUser(app, user); !created) {
      return created;
    }
  }

  app.showPanel("Password Update", "",
                {fmt::format("I will open the password setup for {} now.", quoted(user)),
                 "You will be asked to type the new Samba password."});
  return setSambaPassword(app, user);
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

Result<std::vector<PasswdEntry>> readPasswdEntries(const std::string& path) {
  auto text = readFile(path);
  if (!text) {
    return fail(text.error());
  }
  std::vector<PasswdEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (isBlank(line)) {
      continue;
    }
    auto fields = splitFields(line);
    if (fields.size() < 7) {
      continue;
    }
    auto uid = parseID(fields[2]);
    auto gid = parseID(fields[3]);
    if (!uid || !gid) {
      continue;
    }
    entries.push_back({std::string(fields[0]), *uid, *gid, std::string(fields[5]), std::string(fields[6])});
  }
  return entries;
}

std::vector<PasswdEntry> unusedAccountCandidates(const std::vector<PasswdEntry>& entries,
                                                 const std::set<std::string>& shareAccounts) {
  std::vector<PasswdEntry> kept;
  for (const auto& entry : entries) {
    if (!shareAccounts.contains(entry.name) && looksLikeSafeShareAccount(entry)) {
      kept.push_back(entry);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return kept;
}

bool looksLikeSafeShareAccount(const PasswdEntry& entry) {
  if (entry.uid < kFirstRegularUID || entry.uid >= kFirstReservedHighUID) {
    return false;
  }
  std::string_view shell = trimView(entry.shell);
  return shell.ends_with("/nologin") || shell.ends_with("/false");
}

}  // namespace tarnwick
