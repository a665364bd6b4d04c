/*
 * Checks, creates and removes the local Linux accounts, groups and Samba passwords that shares
 * name, asking before each change. ensureUsers filters a share's entries down to account names,
 * validates all of them, then for each missing one offers createUser followed by
 * offerSetSambaPassword, which hands off to setSambaPassword. The create and password steps each
 * pass a local run and a SudoRetry with the same command to runLocalOrSudo. deleteUser goes
 * through runPrivilegedOrLocal instead and only asks about the Samba password when smbpasswd is on
 * the path. Any dialogue error ends the step and is returned as is.
 */
#include "workflows/accounts.hpp"

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "formats/share.hpp"
#include "system/files.hpp"

namespace tarnwick {

Result<void> ensureUsers(App& app, const std::vector<std::string>& entries) {
  // Groups and substitutions (@staff, %S) are no accounts: Samba resolves them
  // at connect time, and useradd must never see them.
  std::vector<std::string> names;
  // The filtered list keeps the entries' order, so prompts follow the order of the share's list.
  for (const std::string& entry : entries) {
    if (namesAnAccount(entry)) {
      names.push_back(entry);
    }
  }
  // The whole list is checked first, so that a bad name leaves no account half done.
  for (const std::string& name : names) {
    TRY(checkAccountName(name));
  }
  for (const std::string& name : names) {
    // Existing accounts are skipped without a prompt, so running this again over the same list
    // asks only about the names still missing.
    if (app.users().userExists(name)) {
      continue;
    }
    // useradd refuses such a name, and its refusal would end the program
    // with the session's edits.
    if (isDomainAccount(name)) {
      app.printf(
          "{} is a domain account, not found here: the domain provides it (winbind), "
          "so no local account is made.\n",
          quoted(name));
      continue;
    }
    Result<bool> create =
        app.confirm(fmt::format("User {} does not exist. Create it with useradd", quoted(name)), true);
    // A failed dialogue ends the whole pass, but declining one name only skips that name and goes
    // on with the rest.
    if (!create) {
      return fail(create.error());
    }
    if (!*create) {
      continue;
    }
    // A failed creation stops the loop at this name; accounts created for earlier names stay in
    // place.
    TRY(createUser(app, name));
    app.printf("Created local user {}\n", name);
    TRY(offerSetSambaPassword(app, name));
  }
  return {};
}

Result<void> createUser(App& app, const std::string& name) {
  // Checked again here because createUser is also called on its own, outside ensureUsers.
  if (auto valid = checkAccountName(name); !valid) {
    return fail(Error::wrap("create user " + name, valid.error()));
  }
  const std::vector<std::string> args{"-M", "-s", "/usr/sbin/nologin", name};
  std::vector<std::string> argv{"useradd"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The lambda runs useradd with args alone, while argv puts the program name in front of the same
  // arguments for the sudo command list.
  return runLocalOrSudo(
      app, [&] { return app.runner().run("useradd", args); }, "create user " + name,
      SudoRetry{
          .reason = "Creating a Linux user usually needs administrator permission.",
          .label = "Retry user creation with sudo",
          .commands = {{argv, "create user " + name + " with sudo"}},
          .fallback = Error(""),
      });
}

Result<void> createGroup(App& app, const std::string& name) {
  if (auto valid = checkAccountName(name); !valid) {
    return fail(Error::wrap("create group " + name, valid.error()));
  }
  return runLocalOrSudo(
      app, [&] { return app.runner().run("groupadd", {name}); }, "create group " + name,
      SudoRetry{
          .reason = "Creating a Linux group usually needs administrator permission.",
          .label = "Retry group creation with sudo",
          .commands = {{{"groupadd", name}, "create group " + name + " with sudo"}},
          .fallback = Error(""),
      });
}

Result<bool> ensureGroup(App& app, const std::string& name) {
  TRY(checkAccountName(name));
  // A group that already resolves to an id counts as present and is reported true without asking
  // anything.
  if (groupIdOf(name)) {
    return true;
  }
  Result<bool> create =
      app.confirm(fmt::format("Group {} does not exist. Create it with groupadd", quoted(name)), true);
  if (!create) {
    return fail(create.error());
  }
  if (!*create) {
    // Declining is not an error: the caller gets false and decides what a missing group means.
    return false;
  }
  TRY(createGroup(app, name));
  app.printf("Created local group {}\n", name);
  return true;
}

Result<void> offerSetSambaPassword(App& app, const std::string& name) {
  app.println("");
  app.println("This share can use a Samba password for sign-in.");
  app.println("I can set that up now and ask you to type the password you want to use.");
  Result<bool> set = app.confirm(fmt::format("Set a Samba password for {} now", quoted(name)), true);
  if (!set) {
    return fail(set.error());
  }
  if (*set) {
    // The result of setSambaPassword is returned directly, so its failure reaches the caller
    // instead of the hint below.
    return setSambaPassword(app, name);
  }
  app.println("You can do this later with: smbpasswd -a " + name);
  return {};
}

Result<void> setSambaPassword(App& app, const std::string& name) {
  if (auto valid = checkAccountName(name); !valid) {
    return fail(Error::wrap("set Samba password for " + name, valid.error()));
  }
  // Without smbpasswd on the path nothing is run; the message explains the case and a failure is
  // still returned to the caller.
  if (!app.lookPath("smbpasswd")) {
    app.println("I couldn't find the smbpasswd tool yet.");
    app.println("If Samba was just installed, try opening the app again after the installation finishes.");
    return fail(fmt::format("set Samba password for {}: smbpasswd command not found", name));
  }
  TRY(runLocalOrSudo(
      app, [&] { return app.runner().run("smbpasswd", {"-a", name}); }, "set Samba password for " + name,
      SudoRetry{
          .reason = "Setting a Samba password usually needs administrator permission.",
          .label = "Retry Samba password setup with sudo",
          .commands = {{{"smbpasswd", "-a", name}, "set Samba password for " + name + " with sudo"}},
          .fallback = Error(""),
      }));
  app.printf("Samba password set for {}\n", name);
  return {};
}

Result<void> deleteUser(App& app, const std::string& name) {
  if (auto valid = checkAccountName(name); !valid) {
    return fail(Error::wrap("delete user " + name, valid.error()));
  }
  // The Linux account goes first; if userdel fails, the Samba password is left untouched and the
  // error names the user.
  if (auto deleted = runPrivilegedOrLocal(app, "userdel", {name},
                                          "Deleting a Linux user needs administrator permission.");
      !deleted) {
    return fail(Error::wrap("delete user " + name, deleted.error()));
  }
  // With no smbpasswd on the path, deletion ends successfully without asking about a Samba
  // password.
  if (!app.lookPath("smbpasswd")) {
    return {};
  }
  Result<bool> remove = app.confirm("Also remove the Samba password for this account", true);
  if (!remove) {
    return fail(remove.error());
  }
  if (!*remove) {
    return {};
  }
  if (auto removed = runPrivilegedOrLocal(app, "smbpasswd", {"-x", name},
                                          "Removing the Samba password needs administrator permission.");
      !removed) {
    return fail(Error::wrap("remove Samba password for " + name, removed.error()));
  }
  return {};
}

}  // namespace tarnwick
