/*
 * Runs the user-management menu, which checks, creates, deletes and sets Samba passwords for the
 * local accounts that the loaded configuration's shares name. manageUsers loops over the menu and
 * hands each choice to checkShareAccounts, changeSambaPassword or deleteUnusedAccount, which all
 * read the same const Document. They act on the system through the App's user lookup, the account
 * helpers and confirm prompts. Entries that namesAnAccount rejects, such as groups and
 * substitutions, are listed but never created or given passwords.
 */
#include "workflows/users_menu.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "workflows/accounts.hpp"

namespace tarnwick {

namespace {

// The status word shown beside an account in the check report and in the password chooser, taken
// from the App's user lookup.
std::string presence(App& app, const std::string& name) {
  return app.users().userExists(name) ? "present" : "missing";
}

// What a valid-users entry that names no account stands for.
std::string nonAccountKind(const std::string& entry) {
  // An entry holding %, such as %U, is expanded by Samba on each connection, so it is called a
  // substitution; any other non-account entry, such as @staff, is reported as a group.
  return entry.find('%') != std::string::npos ? "substitution" : "group";
}

// The accounts any of the settings name, once each.
std::size_t accountCount(const Document& doc) {
  const std::vector<ShareUserReference> refs = shareUserReferences(doc);
  // Counts only the references whose user names an account, so groups and substitutions stay out
  // of the number in the menu header.
  return static_cast<std::size_t>(std::count_if(
      refs.begin(), refs.end(), [](const ShareUserReference& ref) { return namesAnAccount(ref.user); }));
}

// The references that name single accounts, which useradd and smbpasswd may be given.
std::vector<ShareUserReference> accountReferences(const Document& doc) {
  auto refs = shareUserReferences(doc);
  // Drops groups and substitutions, so the password chooser offers only names that can be created
  // or given a password.
  std::erase_if(refs, [](const ShareUserReference& ref) { return !namesAnAccount(ref.user); });
  return refs;
}

}  // namespace

const std::vector<tui::MenuOption>& usersMenuOptions() {
  // Built once and returned by reference. manageUsers dispatches on the second field of each row,
  // so renaming check, password or delete here needs the same change there.
  static const std::vector<tui::MenuOption> rows{
      {"c", "check", "Check accounts", ""},
      {"p", "password", "Change password", ""},
      {"x", "delete", "Delete account", ""},
      {"b", "back", "Back", ""},
  };
  return rows;
}

Result<void> manageUsers(App& app, const Document& doc) {
  for (;;) {
    // Recounted on each pass of the loop, so the header reflects the document each time the menu
    // comes back after an action.
    const std::size_t count = accountCount(doc);
    auto choice = app.chooseMenu(
        "User Management", "Keep local Linux accounts and Samba credentials aligned with your shares.",
        {fmt::format("{} share accounts referenced in the current config.", count)}, usersMenuOptions());
    if (!choice) {
      // A cancelled menu leaves user management quietly instead of reporting an error; any other
      // failure is passed up.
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
      // A failing action ends the menu and passes its error to the caller instead of returning to
      // the menu.
      return done;
    }
  }
}

Result<void> checkShareAccounts(App& app, const Document& doc) {
  const auto bySetting = accountSettingReferences(doc);
  if (bySetting.empty()) {
    app.showMessage("info", "No accounts are listed in any share.");
    return {};
  }

  std::vector<std::string> lines;
  std::vector<std::string> missing;
  for (const auto& [setting, refs] : bySetting) {
    // A blank line separates the groups of different settings, with none before the first group.
    if (!lines.empty()) {
      lines.emplace_back("");
    }
    lines.push_back(setting);
    for (const ShareUserReference& ref : refs) {
      // Samba resolves groups and substitutions when a user connects; there
      // is no account to check.
      const std::string state = namesAnAccount(ref.user) ? presence(app, ref.user) : nonAccountKind(ref.user);
      lines.push_back(fmt::format("  {} [{}] used by: {}", ref.user, state, join(ref.shares, ", ")));
      // An account named by several settings is listed in each group but handed to ensureUsers
      // only once.
      if (state == "missing" && std::find(missing.begin(), missing.end(), ref.user) == missing.end()) {
        missing.push_back(ref.user);
      }
    }
  }
  TRY(app.showReport("Accounts Used By Current Shares", "Each setting that names accounts, and its names",
                     lines));
  if (missing.empty()) {
    app.showMessage("success", "All listed share accounts already exist.");
    return {};
  }
  app.showMessage("warn", "Some accounts are missing and those users may not be able to sign in.");
  // Only the accounts the user lookup reported missing are passed on; ensureUsers handles whether
  // to create each one.
  TRY(ensureUsers(app, missing));
  app.println("Check accounts (c) shows the accounts again.");
  return {};
}

Result<void> deleteUnusedAccount(App& app, const Document& doc) {
  auto entries = readPasswdEntries(app.passwdPath);
  if (!entries) {
    // A passwd file that cannot be read aborts the action, with the error labelled as a read of
    // local users.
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
    // The row's value is the account name, so the chosen row comes back as the name to delete;
    // Back's empty value returns below without deleting.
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
  // Defaults to no, so pressing Enter keeps the account.
  auto yes = app.confirm("Delete this account now", false);
  if (!yes) {
    return fail(yes.error());
  }
  if (!*yes) {
    app.showMessage("info", "Delete cancelled.");
    return {};
  }
  TRY(deleteUser(app, *name));
  app.showMessage("success", "Deleted account " + *name);
  return {};
}

Result<void> changeSambaPassword(App& app, const Document& doc) {
  // When lookPath cannot find smbpasswd, nothing is offered, and the function returns success
  // after telling the user to install Samba.
  if (!app.lookPath("smbpasswd")) {
    app.println("I couldn't find the smbpasswd tool yet.");
    app.println("Install Samba first, then try this again.");
    return {};
  }
  const auto refs = accountReferences(doc);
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
  // The lookup runs before the empty check; an empty answer, as Back gives, and a name that no
  // reference holds both return without any change.
  auto chosen = std::find_if(refs.begin(), refs.end(), [&](const auto& ref) { return ref.user == *name; });
  if (name->empty() || chosen == refs.end()) {
    return {};
  }
  const std::string& user = chosen->user;

  if (!app.users().userExists(user)) {
    if (isDomainAccount(user)) {
      // The domain keeps this account's password; useradd cannot make it here.
      app.showMessage("warn", fmt::format("{} is a domain account, not found here: its password is the "
                                          "domain's, so there is nothing to set on this computer.",
                                          quoted(user)));
      return {};
    }
    app.showPanel("Local User Missing", "",
                  {fmt::format("The local account {} does not exist yet.", quoted(user)),
                   "I can create it first so a Samba password can be set."});
    // Defaults to yes, since the password step needs the local account; declining returns without
    // setting a password.
    auto create = app.confirm("Create this account now", true);
    if (!create) {
      return fail(create.error());
    }
    if (!*create) {
      return {};
    }
    TRY(createUser(app, user));
  }

  app.showPanel("Password Update", "",
                {fmt::format("I will open the password setup for {} now.", quoted(user)),
                 "You will be asked to type the new Samba password."});
  // Returns setSambaPassword's result, so a failure there reaches manageUsers and ends the menu.
  return setSambaPassword(app, user);
}

Result<std::vector<PasswdEntry>> readPasswdEntries(const std::string& path) {
  auto text = readFile(path);
  // Read errors pass up unchanged; turning the text into entries is left to parsePasswdEntries.
  if (!text) {
    return fail(text.error());
  }
  return parsePasswdEntries(*text);
}

}  // namespace tarnwick
