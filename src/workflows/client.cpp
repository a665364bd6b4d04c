/*
 * Manages the CIFS network mounts kept as lines of the fstab file through a menu of add, edit,
 * password, delete, mount, unmount, review and restore actions. Each pass of setupClientMount
 * reloads the entries from the file, and each action gets that fresh list. New and edited mounts
 * go through collectCIFSMountConfig and prepareMount, looped by collectUntilReady.
 * confirmAndWriteClientMount then writes the line with writeFstabLineChange, which re-reads the
 * file and checks that the target line is still as loaded, and only then saves the credentials
 * file. Credentials files are kept one per mount and are removed when no remaining line names
 * them.
 */
#include "workflows/client.hpp"

#include <algorithm>
#include <charconv>

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "core/root.hpp"
#include "formats/mountinfo.hpp"
#include "system/files.hpp"
#include "workflows/credentials_check.hpp"
#include "workflows/mount_actions.hpp"
#include "workflows/restore.hpp"
#include "workflows/review.hpp"
#include "workflows/save.hpp"

namespace tarnwick {
namespace {

// The credentials file a line of the fstab file names, cleaned; "" for none.
std::string credentialsFileOfLine(std::string_view rawLine) {
  // The line index passed here plays no part in the result: only the credentials option of this
  // one line is read, and a line that does not parse as a mount gives "".
  std::optional<FstabMountEntry> entry = parseFstabMountLine(rawLine, 0);
  if (!entry) {
    return "";
  }
  // credentialsFilesOf yields one cleaned path per entry, so for a single entry its front is that
  // entry's file.
  return credentialsFilesOf({*entry}).front();
}

// How many entries other than the one at lineIndex name the file.
int otherEntriesNaming(const std::vector<FstabMountEntry>& entries, const std::string& file, int lineIndex) {
  // files[i] belongs to entries[i], which is what lets the loop compare by position.
  const std::vector<std::string> files = credentialsFilesOf(entries);
  int count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Passing the mount's own lineIndex leaves it out of the count; a value no entry has, such as
    // the -1 deleteClientMount uses, counts every entry that names the file.
    if (entries[i].lineIndex != lineIndex && files[i] == file) {
      ++count;
    }
  }
  return count;
}

std::string stateSuffix(MountState state) {
  switch (state) {
    case MountState::Mounted:
      return " (mounted)";
    case MountState::WaitingForFirstUse:
      return " (mounted when first used)";
    case MountState::NotMounted:
      // NotMounted falls through to the empty suffix, so unmounted entries show with no marker.
      break;
  }
  return "";
}

// The steps of a new or edited mount before anything is written: a failure
// here keeps the answers for another try.
Result<std::string> prepareMount(App& app, CIFSMountConfig& config, int lineIndex) {
  // The mount folder is ensured before any credentials decision, so a failure here leaves both the
  // fstab and credentials files untouched.
  TRY(ensureMountPoint(app, config.mountPoint));
  if (usesKerberos(config)) {
    // A Kerberos mount stores no password, so it names no credentials file at all.
    config.credentialsFile.clear();
  } else {
    // Every mount keeps a file of its own: one named by another line too would
    // carry this mount's new password into the other mount.
    Result<std::vector<FstabMountEntry>> fresh = loadCIFSMountEntries(app);
    if (!fresh) {
      return fail(fresh.error());
    }
    // Example: if two lines both name the same file and one is edited, the count of other entries
    // is 1, so the edited mount gets a new path from cifsCredentialsPath. The path is cleaned
    // first so that it compares equal to the cleaned paths credentialsFilesOf gives.
    if (!isOwnCIFSCredentialsFile(config.credentialsFile) ||
        otherEntriesNaming(*fresh, cleanPath(config.credentialsFile), lineIndex) > 0) {
      config.credentialsFile = cifsCredentialsPath(config, *fresh);
    }
  }
  // Only the text of the line is built here; nothing is written until confirmAndWriteClientMount.
  return buildFstabLine(config);
}

// Asks the form until the steps before the write go through; the answers of a
// try are the defaults of the next, the password included.
Result<std::optional<std::pair<CIFSMountConfig, std::string>>> collectUntilReady(App& app,
                                                                                 CIFSMountConfig draft,
                                                                                 int lineIndex) {
  for (;;) {
    Result<CIFSMountConfig> config = collectCIFSMountConfig(app, draft);
    if (!config) {
      return fail(config.error());
    }
    // The answers are kept even when preparation fails, so the next form starts from them.
    draft = *config;
    Result<std::string> line = prepareMount(app, draft, lineIndex);
    if (line) {
      return std::pair{draft, *line};
    }
    // A cancellation is passed up at once instead of being offered another try.
    if (is(line.error(), kCancelled)) {
      return fail(line.error());
    }
    app.showMessage("warn", line.error().message());
    Result<bool> again = app.confirm("Change the answers and try again", true);
    if (!again) {
      return fail(again.error());
    }
    if (!*again) {
      // Giving up returns an empty optional; callers treat it as a quiet end without writing
      // anything.
      return std::nullopt;
    }
  }
}

Result<void> unmountFolder(App& app, const std::string& path) {
  TRY(unmountCIFS(app, path));
  app.println("The network share was unmounted.");
  return {};
}

}  // namespace

std::vector<MountInfoEntry> currentMounts(const App& app) {
  // Without the kernel's list nothing is shown as mounted, which only hides a hint.
  return parseMountInfo(readFile(app.mountInfoPath).value_or(""));
}

Result<std::vector<FstabMountEntry>> loadCIFSMountEntries(const std::string& fstabPath) {
  auto contents = readFile(fstabPath);
  if (!contents) {
    // The read error is wrapped with the path, so the message says which file could not be read.
    return fail(Error::wrap(fmt::format("read {}", fstabPath), contents.error()));
  }
  return parseCIFSMountEntries(*contents);
}

Result<std::vector<FstabMountEntry>> loadCIFSMountEntries(const App& app) {
  return loadCIFSMountEntries(app.fstabPath);
}

const std::vector<tui::MenuOption>& clientMenuOptions() {
  // Built once on first use. The second field is the value setupClientMount dispatches on, and
  // "back" reaches its final else branch.
  static const std::vector<tui::MenuOption> rows{
      {"a", "add", "Add mount", ""},
      {"e", "edit", "Edit mount", ""},
      {"p", "password", "Change password", ""},
      {"d", "delete", "Delete mount", ""},
      {"m", "mount", "Mount now", ""},
      {"u", "unmount", "Unmount", ""},
      {"v", "review", "Review changes", ""},
      {"r", "restore", "Restore a backup", ""},
      {"b", "back", "Back", ""},
  };
  return rows;
}

Result<void> setupClientMount(App& app) {
  // Every change is written at once; "Review changes" shows them against this.
  const std::string openedText = readFile(app.fstabPath).value_or("");
  for (;;) {
    // Reloaded on every pass, so the list and the entries handed to each action reflect the writes
    // made by the previous action.
    Result<std::vector<FstabMountEntry>> entries = loadCIFSMountEntries(app);
    if (!entries) {
      return fail(entries.error());
    }
    std::vector<std::string> intro{
        "Remote shares are persisted in /etc/fstab so they can mount cleanly on boot.",
        "Current client mounts:"};
    const std::vector<MountInfoEntry> mounted = currentMounts(app);
    for (const FstabMountEntry& entry : *entries) {
      intro.push_back(fmt::format("  {} -> {}{}", entry.displayName, entry.mountPoint,
                                  stateSuffix(mountStateOf(mounted, entry.mountPoint))));
    }
    if (entries->empty()) {
      intro.emplace_back("  none yet");
    }
    Result<std::string> choice =
        app.chooseMenu("Client Mount Setup", "Editing " + app.fstabPath, intro, clientMenuOptions());
    if (!choice) {
      // Cancelling the menu itself ends the client workflow successfully, returning to the caller.
      if (is(choice.error(), kCancelled)) {
        return {};
      }
      return fail(choice.error());
    }
    Result<void> done;
    if (*choice == "add") {
      done = addClientMount(app);
    } else if (*choice == "edit") {
      done = editClientMount(app, *entries);
    } else if (*choice == "delete") {
      done = deleteClientMount(app, *entries);
    } else if (*choice == "password") {
      done = changeMountPassword(app, *entries);
    } else if (*choice == "mount") {
      done = mountClientMount(app, *entries);
    } else if (*choice == "unmount") {
      done = unmountClientMount(app, *entries);
    } else if (*choice == "review") {
      done = reviewFstabChanges(app, openedText);
    } else if (*choice == "restore") {
      Result<bool> restored = restoreFstabBackup(app);
      // Whether a backup was actually restored is dropped; only a failure is kept.
      done = restored ? Result<void>{} : fail(restored.error());
    } else {
      // "back" and any other value end the workflow successfully.
      return {};
    }
    // A step that failed (a changed /etc/fstab, a refused sudo, a full disk)
    // says why and comes back here, so that the caller's own unsaved edits
    // (the server menu's document) are not dropped with it.
    if (!done) {
      if (is(done.error(), kCancelled)) {
        // A cancellation inside an action, unlike one at the menu, is returned as the failure
        // itself and ends the workflow.
        return done;
      }
      app.showMessage("warn", done.error().message());
    }
  }
}

Result<void> addClientMount(App& app) {
  // cifs-utils is made sure of before the form, so a missing package stops the add before any
  // question is asked.
  TRY(ensureCIFSUtilsInstalled(app));
  Result<std::optional<std::pair<CIFSMountConfig, std::string>>> ready =
      collectUntilReady(app, defaultCIFSMountConfig(), -1);
  if (!ready || !*ready) {
    // An empty optional (the user gave up) ends quietly; only a real error is returned.
    return ready ? Result<void>{} : fail(ready.error());
  }
  const auto& [config, line] = **ready;
  Result<bool> written =
      confirmAndWriteClientMount(app, config, line, -1, "", "Add this line to /etc/fstab now");
  if (!written || !*written) {
    // A declined write is not an error: nothing is printed and the mount is not offered.
    return written ? Result<void>{} : fail(written.error());
  }
  app.println("");
  app.println("The mount entry was added to /etc/fstab.");
  return offerMountNow(app, config);
}

Result<void> editClientMount(App& app, const std::vector<FstabMountEntry>& entries) {
  Result<std::optional<FstabMountEntry>> chosen = selectCIFSMount(app, entries);
  if (!chosen || !*chosen) {
    return chosen ? Result<void>{} : fail(chosen.error());
  }
  const FstabMountEntry& entry = **chosen;
  std::optional<CIFSMountConfig> current = cifsMountConfigFromEntry(entry);
  if (!current) {
    return fail(fmt::format("could not read mount details from {}", entry.displayName));
  }
  TRY(ensureCIFSUtilsInstalled(app));
  // The credentials file is read so the form shows the stored user name and password as defaults.
  // Non-empty stored values override the line's, and the stored domain is used only when the line
  // names none.
  if (!current->credentialsFile.empty()) {
    Result<CIFSCredentials> stored = loadCIFSCredentials(app, current->credentialsFile);
    if (!stored) {
      return fail(stored.error());
    }
    if (!stored->username.empty()) {
      current->username = stored->username;
    }
    if (!stored->password.empty()) {
      current->password = stored->password;
    }
    if (current->domain.empty()) {
      current->domain = stored->domain;
    }
  }
  Result<std::optional<std::pair<CIFSMountConfig, std::string>>> ready =
      collectUntilReady(app, *current, entry.lineIndex);
  if (!ready || !*ready) {
    return ready ? Result<void>{} : fail(ready.error());
  }
  const auto& [config, line] = **ready;
  Result<bool> written = confirmAndWriteClientMount(app, config, line, entry.lineIndex, entry.rawLine,
                                                    "Save these changes to /etc/fstab now");
  if (!written || !*written) {
    return written ? Result<void>{} : fail(written.error());
  }
  app.println("");
  app.println("The mount entry was updated in /etc/fstab.");
  return offerMountNow(app, config);
}

Result<void> changeMountPassword(App& app, const std::vector<FstabMountEntry>& entries) {
  Result<std::optional<FstabMountEntry>> chosen = selectCIFSMount(app, entries, "change the password of");
  if (!chosen || !*chosen) {
    return chosen ? Result<void>{} : fail(chosen.error());
  }
  const FstabMountEntry& entry = **chosen;
  std::optional<CIFSMountConfig> config = cifsMountConfigFromEntry(entry);
  if (!config) {
    return fail(fmt::format("could not read mount details from {}", entry.displayName));
  }
  if (usesKerberos(*config)) {
    app.showMessage("info",
                    fmt::format("{} signs in with Kerberos: it keeps no password.", entry.displayName));
    return {};
  }
  // A line with no credentials option gives "", which the ownership check below rejects like a
  // file shared with other uses.
  const std::string file = config->credentialsFile.empty() ? "" : cleanPath(config->credentialsFile);
  if (!isOwnCIFSCredentialsFile(file)) {
    app.showMessage("info",
                    fmt::format("{} keeps its password {}: use Edit mount to move it into a "
                                "credentials file of its own first.",
                                entry.displayName, file.empty() ? "in /etc/fstab or nowhere" : "in " + file));
    return {};
  }
  // The stored user name, password and domain are read so that only the password changes when the
  // file is saved again.
  Result<CIFSCredentials> stored = loadCIFSCredentials(app, file);
  if (!stored) {
    return fail(stored.error());
  }
  config->credentialsFile = file;
  // Only the password changes: the file keeps its user name and domain.
  config->username = stored->username;
  Result<std::string> password =
      app.promptSecret(fmt::format("New password for {}", config->username), stored->password);
  if (!password) {
    return fail(password.error());
  }
  if (*password == stored->password) {
    app.println("The password was not changed.");
    return {};
  }
  config->password = *password;
  config->domain = stored->domain;
  // The new password may be tested against the server before the file is overwritten; a failure
  // there leaves the stored file as it was.
  TRY(offerCredentialsProof(app, *config));
  TRY(saveCIFSCredentials(app, *config));
  app.println(fmt::format("The password was changed in {}.", file));
  return {};
}

Result<void> mountClientMount(App& app, const std::vector<FstabMountEntry>& entries) {
  Result<std::optional<FstabMountEntry>> chosen = selectCIFSMount(app, entries, "mount now");
  if (!chosen || !*chosen) {
    return chosen ? Result<void>{} : fail(chosen.error());
  }
  // Only the Mounted state is skipped: a mount waiting for first use is still mounted explicitly.
  if (mountStateOf(currentMounts(app), (*chosen)->mountPoint) == MountState::Mounted) {
    app.showMessage("info", fmt::format("{} is mounted already.", (*chosen)->mountPoint));
    return {};
  }
  TRY(ensureCIFSUtilsInstalled(app));
  TRY(mountCIFS(app, (*chosen)->mountPoint));
  app.println("The network share was mounted.");
  return {};
}

Result<void> unmountClientMount(App& app, const std::vector<FstabMountEntry>& entries) {
  Result<std::optional<FstabMountEntry>> chosen = selectCIFSMount(app, entries, "unmount");
  if (!chosen || !*chosen) {
    return chosen ? Result<void>{} : fail(chosen.error());
  }
  // Unmounting is attempted only in the Mounted state; a mount waiting for first use is reported
  // as not mounted.
  if (mountStateOf(currentMounts(app), (*chosen)->mountPoint) != MountState::Mounted) {
    app.showMessage("info", fmt::format("{} is not mounted now.", (*chosen)->mountPoint));
    return {};
  }
  return unmountFolder(app, (*chosen)->mountPoint);
}

Result<void> deleteClientMount(App& app, const std::vector<FstabMountEntry>& entries) {
  Result<std::optional<FstabMountEntry>> chosen = selectCIFSMount(app, entries, "delete");
  if (!chosen || !*chosen) {
    return chosen ? Result<void>{} : fail(chosen.error());
  }
  const FstabMountEntry& entry = **chosen;
  // The default answer is no, so pressing Enter keeps the mount.
  Result<bool> remove = app.confirm(fmt::format("Delete the mount for {}", entry.displayName), false);
  if (!remove) {
    return fail(remove.error());
  }
  if (!*remove) {
    app.println("Delete cancelled.");
    return {};
  }
  // An empty line removes the line at the entry's index, after the file is checked to still hold
  // entry.rawLine there.
  TRY(writeFstabLineChange(app, "", entry.lineIndex, entry.rawLine));
  app.println("The mount entry was removed from /etc/fstab.");
  // The mount is looked up after its line is gone, so a share still attached can be unmounted now
  // instead of lingering until reboot.
  if (mountStateOf(currentMounts(app), entry.mountPoint) == MountState::Mounted) {
    Result<bool> unmount = app.confirm(
        fmt::format("{} is still mounted on {}: unmount it now", entry.displayName, entry.mountPoint), true);
    if (!unmount) {
      return fail(unmount.error());
    }
    if (*unmount) {
      TRY(unmountFolder(app, entry.mountPoint));
    }
  }
  // The credentials file is taken from the removed raw line, since the reloaded entries no longer
  // hold it.
  const std::string credentials = credentialsFileOfLine(entry.rawLine);
  if (isOwnCIFSCredentialsFile(credentials)) {
    Result<std::vector<FstabMountEntry>> left = loadCIFSMountEntries(app);
    if (!left) {
      return fail(left.error());
    }
    // -1 counts every remaining line; the file is deleted only when none of them still names it,
    // so a file shared with another mount is kept.
    if (otherEntriesNaming(*left, credentials, -1) == 0) {
      TRY(removeCIFSCredentials(app, credentials));
    }
  }
  return reloadSystemdIfNeeded(app);
}

Result<std::optional<FstabMountEntry>> selectCIFSMount(App& app, const std::vector<FstabMountEntry>& entries,
                                                       std::string_view purpose) {
  if (entries.empty()) {
    app.showMessage("info", "There are no client mounts to select.");
    return std::nullopt;
  }
  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Keys are 1-based for the user while values are the 0-based index: picking key "2" returns
    // value "1", which selects entries[1].
    rows.push_back({std::to_string(i + 1), std::to_string(i), entries[i].displayName, entries[i].mountPoint});
  }
  // Back's empty value fails the number parse below, so it yields an empty optional instead of an
  // entry.
  rows.push_back({"b", "", "Back", ""});
  Result<std::string> choice =
      app.chooseMenu("Choose A Client Mount",
                     fmt::format("Select the saved mount entry you want to {}.", purpose), {}, rows);
  if (!choice) {
    return fail(choice.error());
  }
  std::size_t index = 0;
  const char* end = choice->data() + choice->size();
  auto [at, ec] = std::from_chars(choice->data(), end, index);
  // Anything but a whole in-range number, including Back's empty value, returns no selection
  // instead of an error.
  if (choice->empty() || ec != std::errc() || at != end || index >= entries.size()) {
    return std::nullopt;
  }
  return entries[index];
}

Result<CIFSMountConfig> collectCIFSMountConfig(App& app, const CIFSMountConfig& defaults) {
  CIFSMountConfig config = defaults;
  // Each answer is checked as it is given and asked again when the line
  // could not carry it; the first dialogue error ends the form.
  auto ask = [&app](const std::string& label, const std::string& fallback, std::string& into,
                    const std::function<Result<void>(std::string_view)>& check) -> Result<void> {
    for (;;) {
      Result<std::string> answer = app.promptDefault(label, fallback);
      if (!answer) {
        return fail(answer.error());
      }
      std::string value = trim(*answer);
      if (auto ok = check(value); !ok) {
        app.showMessage("warn", ok.error().message());
        continue;
      }
      into = std::move(value);
      return {};
    }
  };
  auto optional = [](std::string_view label) {
    // The third argument is false here, unlike the true given for the share name and the mount
    // folder.
    return [label](std::string_view v) { return checkMountAnswer(label, v, false); };
  };
  auto askYesNo = [&app](const std::string& question, bool fallback, bool& into) -> Result<void> {
    Result<bool> answer = app.confirm(question, fallback);
    if (!answer) {
      return fail(answer.error());
    }
    into = *answer;
    return {};
  };
  // A draft with any of server, share or mount folder set counts as an existing mount: its own
  // choices, rather than the new-mount defaults, become the defaults of the yes/no questions
  // below.
  const bool existing = !defaults.server.empty() || !defaults.share.empty() || !defaults.mountPoint.empty();

  // "//nas/media" or "\\nas\media" typed as the server gives both answers.
  std::string shareDefault = defaults.share;
  for (;;) {
    Result<std::string> answer = app.promptDefault("Server name or IP", defaults.server);
    if (!answer) {
      return fail(answer.error());
    }
    // When the answer splits into server and share, only the server is checked here; the share
    // becomes the default of the share question later.
    if (std::optional<CIFSSource> split = splitServerAnswer(*answer)) {
      if (auto ok = checkServerAnswer(split->server); !ok) {
        app.showMessage("warn", ok.error().message());
        continue;
      }
      config.server = split->server;
      shareDefault = split->share;
      break;
    }
    std::string server = trim(*answer);
    if (auto ok = checkServerAnswer(server); !ok) {
      app.showMessage("warn", ok.error().message());
      continue;
    }
    config.server = std::move(server);
    break;
  }

  // Kerberos is offered only when both cifs.upcall and kinit are on the path.
  const bool kerberosTools = app.lookPath("cifs.upcall") && app.lookPath("kinit");
  if (!kerberosTools) {
    app.println(
        "Signing in with Kerberos is offered once kinit (package krb5-user) and cifs.upcall "
        "(package cifs-utils) are installed.");
  }
  bool kerberos = false;
  if (kerberosTools) {
    TRY(askYesNo("Sign in with Kerberos", usesKerberos(defaults), kerberos));
  } else if (usesKerberos(defaults)) {
    // Without the tools the question is skipped, and a mount already using Kerberos keeps it.
    kerberos = true;  // kept as the line has it
  }
  if (kerberos) {
    // An existing Kerberos mount keeps its sec value; a mount switching to Kerberos gets "krb5".
    // The user name and password are cleared since no password is stored.
    config.sec = usesKerberos(defaults) ? defaults.sec : "krb5";
    config.username.clear();
    config.password.clear();
    TRY(ask("Local account whose Kerberos tickets are used", defaultString(defaults.cruid, defaults.uid),
            config.cruid, optional("ticket owner")));
  } else {
    if (usesKerberos(defaults)) {
      // Switching away from Kerberos drops its sec and cruid values so they are not written into
      // the line again.
      config.sec.clear();
      config.cruid.clear();
    }
    // The user name is accepted as typed, only trimmed.
    TRY(ask("Remote username", defaults.username, config.username,
            [](std::string_view) { return Result<void>{}; }));
    // The password is kept exactly as stored or typed: trimming a kept one
    // would silently change the secret of a working mount.
    Result<std::string> password = app.promptSecret("Remote password", defaults.password);
    if (!password) {
      return fail(password.error());
    }
    config.password = *password;
  }
  TRY(ask("Domain or workgroup", defaults.domain, config.domain, optional("domain")));
  // With the server and the account known, the share can be picked from the server's own list.
  Result<std::string> share = askShareName(app, config, shareDefault);
  if (!share) {
    return fail(share.error());
  }
  config.share = *share;
  const std::string folder =
      defaults.mountPoint.empty() ? cleanPath("/mnt/" + config.share) : defaults.mountPoint;
  TRY(ask("Local mount folder", folder, config.mountPoint, [](std::string_view v) -> Result<void> {
    // mount(8) would take a relative folder from wherever it runs.
    if (!cleanPath(v).starts_with('/')) {
      return fail(fmt::format("mount folder {} is not absolute: type its whole path, starting with /",
                              quoted(trim(v))));
    }
    return checkMountAnswer("mount folder", cleanPath(v), true);
  }));
  // ask stores the trimmed answer, not the cleaned one the check used, so it is cleaned here
  // before the line is built.
  config.mountPoint = cleanPath(config.mountPoint);
  TRY(ask("Local owner username or uid", defaults.uid, config.uid, optional("owner")));
  TRY(ask("Local group name or gid", defaults.gid, config.gid, optional("group")));
  TRY(ask("File permissions", defaultString(defaults.fileMode, "0664"), config.fileMode,
          [](std::string_view v) { return checkModeAnswer("file permissions", v); }));
  TRY(ask("Folder permissions", defaultString(defaults.dirMode, "0775"), config.dirMode,
          [](std::string_view v) { return checkModeAnswer("folder permissions", v); }));
  TRY(askYesNo("Mount automatically at startup", existing ? defaults.autoMount : true, config.autoMount));
  TRY(askYesNo("Make this mount read-only", defaults.readOnly, config.readOnly));

  // A new mount defaults to mounting on first use only when the systemd marker path is a folder.
  const bool systemd = pathKind(app.systemdMarker).value_or(PathKind::Missing) == PathKind::Folder;
  TRY(askYesNo("Mount when first used", existing ? defaults.automount : systemd, config.automount));
  // The idle timeout exists only with mount on first use; otherwise it is cleared so no
  // idle-timeout option is written.
  config.idleTimeout =
      config.automount ? defaultString(defaults.idleTimeout, std::string(kDefaultIdleTimeout)) : "";
  TRY(askYesNo("Don't hold up the boot if the server is away", existing ? defaults.noFail : true,
               config.noFail));
  if (config.noFail) {
    // Not holding up the boot also makes the mount wait for the network and gives it a mount
    // timeout. Without it the mount timeout is cleared.
    config.netdev = true;
    config.mountTimeout = defaultString(defaults.mountTimeout, std::string(kDefaultMountTimeout));
  } else {
    config.mountTimeout.clear();
  }
  Result<std::string> vers = askSMBVersion(app, existing ? defaults.vers : std::string(kDefaultSMBVersion));
  if (!vers) {
    return fail(vers.error());
  }
  config.vers = *vers;
  // Encryption is a feature of SMB 3: older versions cannot carry it.
  if (config.vers.empty() || config.vers.starts_with('3')) {
    TRY(askYesNo("Encrypt the traffic", defaults.seal, config.seal));
  } else {
    config.seal = false;
  }
  if (app.lookPath("cifscreds")) {
    app.println(
        "With multiuser, each user who opens the share gives their own password once with "
        "\"cifscreds add " +
        config.server + "\"; the mount's own account is only for mounting.");
    TRY(askYesNo("Each user signs in as themselves", defaults.multiuser, config.multiuser));
  } else {
    app.println(
        "Each user signing in as themselves (multiuser) is offered once cifscreds (package "
        "cifs-utils) is installed.");
  }
  // A password mount starts from the draft's credentials file; prepareMount replaces it when it is
  // not the mount's own.
  config.credentialsFile = kerberos ? "" : defaults.credentialsFile;
  return config;
}

Result<std::string> askShareName(App& app, const CIFSMountConfig& config, const std::string& fallback) {
  // A listing is tried only for password mounts and only when smbclient is on the path. A failed,
  // refused or empty listing prints why and falls through to typing the name.
  if (!usesKerberos(config) && app.lookPath("smbclient")) {
    Result<ShareListing> listing = listServerShares(app, config);
    if (!listing) {
      app.printf("I couldn't list the shares of {}: {}\n", config.server, listing.error().message());
    } else if (listing->refused) {
      app.println(describeListRefusal(*listing->refused, config));
    } else if (listing->shares.empty()) {
      app.printf("{} lists no shares for this account.\n", config.server);
    } else {
      std::vector<tui::MenuOption> rows;
      for (const ServerShare& share : listing->shares) {
        // Names and comments come from the server: shown without control characters.
        rows.push_back({"", "=" + share.name, visibleText(share.name), visibleText(share.comment)});
      }
      // The share the mount names now comes first, so that Enter keeps it.
      std::stable_partition(rows.begin(), rows.end(),
                            [&](const tui::MenuOption& r) { return r.value == "=" + fallback; });
      // Only the first nine rows get number keys; the rest stay reachable in the menu without a
      // key.
      for (std::size_t i = 0; i < rows.size() && i < 9; ++i) {
        rows[i].key = std::to_string(i + 1);
      }
      rows.push_back({"t", "", "Type a share name", ""});
      Result<std::string> picked = app.chooseMenu(
          "Choose A Share", fmt::format("The shares {} offers to {}.", config.server, config.username), {},
          rows);
      if (!picked) {
        return fail(picked.error());
      }
      // An empty pick (typing was chosen) or a listed name that fails the check both go on to the
      // typed prompt.
      if (!picked->empty()) {
        std::string name = picked->substr(1);
        if (auto ok = checkMountAnswer("share name", name, true); ok) {
          return name;
        } else {
          app.showMessage("warn", ok.error().message());
        }
      }
    }
  }
  for (;;) {
    Result<std::string> answer = app.promptDefault("Share name", fallback);
    if (!answer) {
      return fail(answer.error());
    }
    std::string name = trim(*answer);
    if (auto ok = checkMountAnswer("share name", name, true); !ok) {
      app.showMessage("warn", ok.error().message());
      continue;
    }
    return name;
  }
}

Result<std::string> askSMBVersion(App& app, const std::string& current) {
  std::vector<tui::MenuOption> rows{
      {"1", "3.1.1", "SMB 3.1.1", "the newest: encryption and protection against downgrades"},
      {"2", "3.0", "SMB 3.0", "encryption; for servers without 3.1.1"},
      {"3", "2.1", "SMB 2.1", "no encryption; for old servers"},
      {"4", "1.0", "SMB 1.0", "unsafe: only for very old devices"},
      {"5", "", "Let both sides agree", "no vers= option: the newest both speak"},
  };
  // The current choice comes first, so that Enter keeps it.
  std::stable_partition(rows.begin(), rows.end(),
                        [&](const tui::MenuOption& r) { return r.value == current; });
  for (;;) {
    Result<std::string> vers = app.chooseMenu("SMB Version", "Which SMB version the mount speaks.", {}, rows);
    if (!vers) {
      return fail(vers.error());
    }
    // Every choice but 1.0 returns at once; 1.0 needs a second confirmation, and declining it
    // shows the menu again.
    if (*vers != "1.0") {
      return vers;
    }
    app.showMessage(
        "warn",
        "SMB 1.0 has no encryption and weak signing, and is the protocol WannaCry spread through: "
        "use it only for an old device on a network you trust.");
    Result<bool> anyway = app.confirm("Use SMB 1.0 anyway", false);
    if (!anyway) {
      return fail(anyway.error());
    }
    if (*anyway) {
      return vers;
    }
  }
}

std::vector<std::string> explainMountOptions(const CIFSMountConfig& config) {
  std::vector<std::string> lines;
  // Each line explains one option the config makes buildFstabLine write, in about the order they
  // appear, for the user to read before confirming.
  if (!config.credentialsFile.empty()) {
    lines.push_back(fmt::format("credentials: the user name and password are in {}, readable only by root.",
                                config.credentialsFile));
  }
  if (config.automount) {
    lines.emplace_back(
        "x-systemd.automount: the share is mounted when a program first opens the folder, not at boot.");
    if (!config.idleTimeout.empty()) {
      lines.push_back(
          fmt::format("x-systemd.idle-timeout={}: it is unmounted again after {} seconds nobody used it.",
                      config.idleTimeout, config.idleTimeout));
    }
  }
  if (config.noFail) {
    lines.emplace_back("nofail: the boot goes on when the server cannot be reached.");
  }
  if (config.netdev) {
    lines.emplace_back("_netdev: the mount waits until the network is up.");
  }
  if (!config.mountTimeout.empty()) {
    lines.push_back(fmt::format("x-systemd.mount-timeout={}: a mount that hangs gives up after {} seconds.",
                                config.mountTimeout, config.mountTimeout));
  }
  if (!config.vers.empty()) {
    lines.push_back(fmt::format("vers={}: the mount speaks SMB {} only.", config.vers, config.vers));
  }
  if (config.seal) {
    lines.emplace_back("seal: everything sent to and from the server is encrypted.");
  }
  if (usesKerberos(config)) {
    lines.push_back(fmt::format("sec={}: the mount signs in with Kerberos tickets{}.", config.sec,
                                config.cruid.empty() ? "" : " of " + config.cruid + " (cruid)"));
  }
  if (config.multiuser) {
    lines.emplace_back(
        "multiuser: each user signs in as themselves; they give their own password with "
        "\"cifscreds add " +
        config.server + "\".");
  }
  if (!config.autoMount) {
    lines.emplace_back("noauto: not mounted at startup.");
  }
  if (!config.otherOptions.empty()) {
    lines.push_back("Kept as written: " + join(config.otherOptions, ","));
  }
  return lines;
}

Result<bool> confirmAndWriteClientMount(App& app, const CIFSMountConfig& config, const std::string& line,
                                        int lineIndex, const std::string& rawLine,
                                        const std::string& question) {
  // The credentials test is offered only to password mounts; Kerberos mounts have no password to
  // test.
  if (!usesKerberos(config)) {
    TRY(offerCredentialsProof(app, config));
  }
  app.println("");
  app.println("Suggested /etc/fstab line:");
  app.println(line);
  app.println("");
  for (const std::string& said : explainMountOptions(config)) {
    app.println(said);
  }
  app.println("");
  Result<bool> write = app.confirm(question, true);
  // A declined question returns false with nothing written, and callers then print nothing.
  if (!write || !*write) {
    return write;
  }
  // The line first: a save of /etc/fstab that fails (refused, declined, the
  // line changed meanwhile) leaves the working password where it was.
  TRY(writeFstabLineChange(app, line, lineIndex, rawLine));
  if (!config.credentialsFile.empty()) {
    if (auto saved = saveCIFSCredentials(app, config); !saved) {
      // The wrapped message tells the user the fstab line is already in place although the
      // credentials failed to save.
      return fail(Error::wrap("the fstab line was saved, but", saved.error()));
    }
  }
  // Run only after both files are written, so a failed write never reaches the reload.
  TRY(reloadSystemdIfNeeded(app));
  return true;
}

Result<void> offerMountNow(App& app, const CIFSMountConfig& config) {
  Result<bool> mountNow = app.confirm("Try mounting it now", true);
  if (!mountNow) {
    return fail(mountNow.error());
  }
  if (!*mountNow) {
    return {};
  }
  // Mounts by folder, so the system resolves the rest from the line just written.
  TRY(mountCIFS(app, config.mountPoint));
  app.println("The network share was mounted.");
  return {};
}

Result<void> writeFstabLineChange(App& app, const std::string& line, int lineIndex,
                                  std::string_view rawLine) {
  Result<std::string> contents = readFile(app.fstabPath);
  if (!contents) {
    return fail(Error::wrap("read " + app.fstabPath, contents.error()));
  }
  // The file is read again now instead of trusting the menu's copy; a line changed since it was
  // loaded stops the write before anything is changed.
  TRY(checkFstabLineUnchanged(*contents, lineIndex, rawLine));
  // An empty line removes the line at lineIndex and -1 adds a new one, as deleteClientMount and
  // addClientMount use them.
  Result<std::string> updated = updateFstabContents(*contents, line, lineIndex);
  if (!updated) {
    return fail(updated.error());
  }
  return writeFstabContents(app, *updated);
}

// --- the owner and group proposed for a new mount ---

OwnerGroup defaultLocalMountOwnerGroup(const GetenvFunc& getenv, const CurrentUserFunc& currentUser,
                                       const LookupUserFunc& lookupUser,
                                       const LookupGroupIDFunc& lookupGroupID) {
  // Turns a group id into its name, falling back to the trimmed id when the lookup fails and to ""
  // for a blank id. Example: " 1000 " becomes the name of group 1000, or "1000" if it has none.
  auto groupOf = [&lookupGroupID](std::string_view id) -> std::string {
    std::string gid = trim(id);
    if (gid.empty()) {
      return "";
    }
    Result<std::string> name = lookupGroupID(gid);
    return name ? trim(*name) : gid;
  };
  // Under sudo the proposed owner is the user who ran sudo, not root.
  const std::string owner = trim(getenv("SUDO_USER"));
  if (!owner.empty()) {
    // SUDO_GID is preferred over looking up the user's account; when the account lookup fails too,
    // the owner is proposed with no group.
    if (std::string sudoGid = trim(getenv("SUDO_GID")); !sudoGid.empty()) {
      return {owner, groupOf(sudoGid)};
    }
    Result<AccountRecord> account = lookupUser(owner);
    if (!account) {
      return {owner, ""};
    }
    return {owner, groupOf(account->groupID)};
  }
  // Without sudo the current account is proposed, and both fields are empty when even that lookup
  // fails.
  Result<AccountRecord> account = currentUser();
  if (!account) {
    return {"", ""};
  }
  return {trim(account->username), groupOf(account->groupID)};
}

CIFSMountConfig defaultCIFSMountConfig() {
  CIFSMountConfig config;
  // The system environment and account lookups are passed in; only uid and gid differ from a
  // default-constructed config.
  OwnerGroup proposed =
      defaultLocalMountOwnerGroup(systemGetenv, systemCurrentUser, systemLookupUser, systemLookupGroupID);
  config.uid = proposed.owner;
  config.gid = proposed.group;
  return config;
}

}  // namespace tarnwick
