#include "workflows/client.hpp"

#include <charconv>

#include "base/file.hpp"
#include "base/text.hpp"
#include "workflows/credentials_check.hpp"
#include "workflows/mount_actions.hpp"
#include "workflows/restore.hpp"
#include "workflows/review.hpp"
#include "workflows/save.hpp"

namespace tarnwick {
namespace {

// The credentials file a line of the fstab file names, cleaned; "" for none.
std::string credentialsFileOfLine(std::string_view rawLine) {
  std::optional<FstabMountEntry> entry = parseFstabMountLine(rawLine, 0);
  if (!entry) {
    return "";
  }
  return credentialsFilesOf({*entry}).front();
}

// How many entries other than the one at lineIndex name the file.
int otherEntriesNaming(const std::vector<FstabMountEntry>& entries, const std::string& file, int lineIndex) {
  const std::vector<std::string> files = credentialsFilesOf(entries);
  int count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].lineIndex != lineIndex && files[i] == file) {
      ++count;
    }
  }
  return count;
}

}  // namespace

Result<std::vector<FstabMountEntry>> loadCIFSMountEntries(const std::string& fstabPath) {
  auto contents = readFile(fstabPath);
  if (!contents) {
    return fail(Error::wrap(fmt::format("read {}", fstabPath), contents.error()));
  }
  return parseCIFSMountEntries(*contents);
}

Result<std::vector<FstabMountEntry>> loadCIFSMountEntries(const App& app) {
  return loadCIFSMountEntries(app.fstabPath);
}

Result<void> setupClientMount(App& app) {
  // Every change is written at once; "Review changes" shows them against this.
  const std::string openedText = readFile(app.fstabPath).value_or("");
  for (;;) {
    Result<std::vector<FstabMountEntry>> entries = loadCIFSMountEntries(app);
    if (!entries) {
      return fail(entries.error());
    }
    std::vector<std::string> intro{
        "Remote shares are persisted in /etc/fstab so they can mount cleanly on boot.",
        "Current client mounts:"};
    for (const FstabMountEntry& entry : *entries) {
      intro.push_back(fmt::format("  {} -> {}", entry.displayName, entry.mountPoint));
    }
    if (entries->empty()) {
      intro.emplace_back("  none yet");
    }
    Result<std::string> choice = app.chooseMenu("Client Mount Setup", "Editing " + app.fstabPath, intro,
                                                {
                                                    {"a", "add", "Add mount", ""},
                                                    {"e", "edit", "Edit mount", ""},
                                                    {"d", "delete", "Delete mount", ""},
                                                    {"v", "review", "Review changes", ""},
                                                    {"r", "restore", "Restore a backup", ""},
                                                    {"b", "back", "Back", ""},
                                                });
    if (!choice) {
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
    } else if (*choice == "review") {
      done = reviewFstabChanges(app, openedText);
    } else if (*choice == "restore") {
      Result<bool> restored = restoreFstabBackup(app);
      done = restored ? Result<void>{} : fail(restored.error());
    } else {
      return {};
    }
    // A step that failed (a changed /etc/fstab, a refused sudo, a full disk)
    // says why and comes back here, so that the caller's own unsaved edits
    // (the server menu's document) are not dropped with it.
    if (!done) {
      if (is(done.error(), kCancelled)) {
        return done;
      }
      app.showMessage("warn", done.error().message());
    }
  }
}

Result<void> addClientMount(App& app) {
  TRY(ensureCIFSUtilsInstalled(app));
  Result<CIFSMountConfig> config = collectCIFSMountConfig(app, defaultCIFSMountConfig());
  if (!config) {
    return fail(config.error());
  }
  TRY(ensureMountPoint(app, config->mountPoint));
  Result<std::vector<FstabMountEntry>> entries = loadCIFSMountEntries(app);
  if (!entries) {
    return fail(entries.error());
  }
  config->credentialsFile = cifsCredentialsPath(*config, *entries);
  Result<std::string> line = buildFstabLine(*config);
  if (!line) {
    return fail(line.error());
  }
  Result<bool> written =
      confirmAndWriteClientMount(app, *config, *line, -1, "", "Add this line to /etc/fstab now");
  if (!written || !*written) {
    return written ? Result<void>{} : fail(written.error());
  }
  app.println("");
  app.println("The mount entry was added to /etc/fstab.");
  return offerMountNow(app, *config);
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
  Result<CIFSMountConfig> config = collectCIFSMountConfig(app, *current);
  if (!config) {
    return fail(config.error());
  }
  TRY(ensureMountPoint(app, config->mountPoint));
  // Every mount keeps a file of its own: one named by another line too would
  // carry this mount's new password into the other mount.
  Result<std::vector<FstabMountEntry>> fresh = loadCIFSMountEntries(app);
  if (!fresh) {
    return fail(fresh.error());
  }
  if (!isOwnCIFSCredentialsFile(config->credentialsFile) ||
      otherEntriesNaming(*fresh, cleanPath(config->credentialsFile), entry.lineIndex) > 0) {
    config->credentialsFile = cifsCredentialsPath(*config, *fresh);
  }
  Result<std::string> line = buildFstabLine(*config);
  if (!line) {
    return fail(line.error());
  }
  Result<bool> written = confirmAndWriteClientMount(app, *config, *line, entry.lineIndex, entry.rawLine,
                                                    "Save these changes to /etc/fstab now");
  if (!written || !*written) {
    return written ? Result<void>{} : fail(written.error());
  }
  app.println("");
  app.println("The mount entry was updated in /etc/fstab.");
  return offerMountNow(app, *config);
}

Result<void> deleteClientMount(App& app, const std::vector<FstabMountEntry>& entries) {
  Result<std::optional<FstabMountEntry>> chosen = selectCIFSMount(app, entries);
  if (!chosen || !*chosen) {
    return chosen ? Result<void>{} : fail(chosen.error());
  }
  const FstabMountEntry& entry = **chosen;
  Result<bool> remove = app.confirm(fmt::format("Delete the mount for {}", entry.displayName), false);
  if (!remove) {
    return fail(remove.error());
  }
  if (!*remove) {
    app.println("Delete cancelled.");
    return {};
  }
  TRY(writeFstabLineChange(app, "", entry.lineIndex, entry.rawLine));
  app.println("The mount entry was removed from /etc/fstab.");
  const std::string credentials = credentialsFileOfLine(entry.rawLine);
  if (isOwnCIFSCredentialsFile(credentials)) {
    Result<std::vector<FstabMountEntry>> left = loadCIFSMountEntries(app);
    if (!left) {
      return fail(left.error());
    }
    if (otherEntriesNaming(*left, credentials, -1) == 0) {
      TRY(removeCIFSCredentials(app, credentials));
    }
  }
  return reloadSystemdIfNeeded(app);
}

Result<std::optional<FstabMountEntry>> selectCIFSMount(App& app,
                                                       const std::vector<FstabMountEntry>& entries) {
  if (entries.empty()) {
    app.showMessage("info", "There are no client mounts to select.");
    return std::nullopt;
  }
  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    rows.push_back({std::to_string(i + 1), std::to_string(i), entries[i].displayName, entries[i].mountPoint});
  }
  rows.push_back({"b", "", "Back", ""});
  Result<std::string> choice =
      app.chooseMenu("Choose A Client Mount", "Select the saved mount entry you want to change.", {}, rows);
  if (!choice) {
    return fail(choice.error());
  }
  std::size_t index = 0;
  const char* end = choice->data() + choice->size();
  auto [at, ec] = std::from_chars(choice->data(), end, index);
  if (choice->empty() || ec != std::errc() || at != end || index >= entries.size()) {
    return std::nullopt;
  }
  return entries[index];
}

Result<CIFSMountConfig> collectCIFSMountConfig(App& app, const CIFSMountConfig& defaults) {
  CIFSMountConfig config;
  // Each question in turn; the first dialogue error ends the form.
  auto ask = [&app](const std::string& label, const std::string& fallback,
                    std::string& into) -> Result<void> {
    Result<std::string> answer = app.promptDefault(label, fallback);
    if (!answer) {
      return fail(answer.error());
    }
    into = trim(*answer);
    return {};
  };
  auto askYesNo = [&app](const std::string& question, bool fallback, bool& into) -> Result<void> {
    Result<bool> answer = app.confirm(question, fallback);
    if (!answer) {
      return fail(answer.error());
    }
    into = *answer;
    return {};
  };

  if (auto r = ask("Server name or IP", defaults.server, config.server); !r) {
    return fail(r.error());
  }
  if (auto r = ask("Share name", defaults.share, config.share); !r) {
    return fail(r.error());
  }
  const std::string folder =
      defaults.mountPoint.empty() ? cleanPath("/mnt/" + config.share) : defaults.mountPoint;
  if (auto r = ask("Local mount folder", folder, config.mountPoint); !r) {
    return fail(r.error());
  }
  config.mountPoint = cleanPath(config.mountPoint);
  if (auto r = ask("Remote username", defaults.username, config.username); !r) {
    return fail(r.error());
  }
  // The password is kept exactly as stored or typed: trimming a kept one
  // would silently change the secret of a working mount.
  Result<std::string> password = app.promptSecret("Remote password", defaults.password);
  if (!password) {
    return fail(password.error());
  }
  config.password = *password;
  if (auto r = ask("Domain or workgroup", defaults.domain, config.domain); !r) {
    return fail(r.error());
  }
  if (auto r = ask("Local owner username or uid", defaults.uid, config.uid); !r) {
    return fail(r.error());
  }
  if (auto r = ask("Local group name or gid", defaults.gid, config.gid); !r) {
    return fail(r.error());
  }
  if (auto r = ask("File permissions", defaultString(defaults.fileMode, "0664"), config.fileMode); !r) {
    return fail(r.error());
  }
  if (auto r = ask("Folder permissions", defaultString(defaults.dirMode, "0775"), config.dirMode); !r) {
    return fail(r.error());
  }
  const bool existing = !defaults.server.empty() || !defaults.share.empty() || !defaults.mountPoint.empty();
  if (auto r =
          askYesNo("Mount automatically at startup", existing ? defaults.autoMount : true, config.autoMount);
      !r) {
    return fail(r.error());
  }
  if (auto r = askYesNo("Make this mount read-only", defaults.readOnly, config.readOnly); !r) {
    return fail(r.error());
  }
  config.credentialsFile = defaults.credentialsFile;
  return config;
}

Result<bool> confirmAndWriteClientMount(App& app, const CIFSMountConfig& config, const std::string& line,
                                        int lineIndex, const std::string& rawLine,
                                        const std::string& question) {
  TRY(offerCredentialsProof(app, config));
  app.println("");
  app.println("Suggested /etc/fstab line:");
  app.println(line);
  app.println("");
  Result<bool> write = app.confirm(question, true);
  if (!write || !*write) {
    return write;
  }
  // Checked before the credentials file is touched as well, so that a file
  // changed by another program meanwhile costs nothing.
  Result<std::string> before = readFile(app.fstabPath);
  if (!before) {
    return fail(Error::wrap("read " + app.fstabPath, before.error()));
  }
  TRY(checkFstabLineUnchanged(*before, lineIndex, rawLine));
  TRY(saveCIFSCredentials(app, config));
  if (auto written = writeFstabLineChange(app, line, lineIndex, rawLine); !written) {
    // A file that no saved line names would only keep the secret lying around.
    const std::string previous = lineIndex < 0 ? std::string() : credentialsFileOfLine(rawLine);
    if (cleanPath(config.credentialsFile) != previous) {
      if (auto removed = removeCIFSCredentials(app, config.credentialsFile); !removed) {
        return fail(
            Error::withCause(fmt::format("{}; the new credentials file could not be removed either: {}",
                                         written.error().message(), removed.error().message()),
                             written.error()));
      }
    }
    return fail(written.error());
  }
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
  TRY(checkFstabLineUnchanged(*contents, lineIndex, rawLine));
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
  auto groupOf = [&lookupGroupID](std::string_view id) -> std::string {
    std::string gid = trim(id);
    if (gid.empty()) {
      return "";
    }
    Result<std::string> name = lookupGroupID(gid);
    return name ? trim(*name) : gid;
  };
  const std::string owner = trim(getenv("SUDO_USER"));
  if (!owner.empty()) {
    if (std::string sudoGid = trim(getenv("SUDO_GID")); !sudoGid.empty()) {
      return {owner, groupOf(sudoGid)};
    }
    Result<AccountRecord> account = lookupUser(owner);
    if (!account) {
      return {owner, ""};
    }
    return {owner, groupOf(account->groupID)};
  }
  Result<AccountRecord> account = currentUser();
  if (!account) {
    return {"", ""};
  }
  return {trim(account->username), groupOf(account->groupID)};
}

CIFSMountConfig defaultCIFSMountConfig() {
  CIFSMountConfig config;
  OwnerGroup proposed =
      defaultLocalMountOwnerGroup(systemGetenv, systemCurrentUser, systemLookupUser, systemLookupGroupID);
  config.uid = proposed.owner;
  config.gid = proposed.group;
  return config;
}

}  // namespace tarnwick
