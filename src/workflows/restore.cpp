#include "workflows/restore.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <optional>

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "core/registry.hpp"
#include "formats/backups.hpp"
#include "formats/unified_diff.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"
#include "workflows/connections.hpp"
#include "workflows/mount_actions.hpp"
#include "workflows/reload.hpp"
#include "workflows/review.hpp"
#include "workflows/save.hpp"

namespace tarnwick {
namespace {

// The menu lists this many backups; older ones stay on disk.
constexpr std::size_t kMaxListed = 30;

}  // namespace

Result<std::vector<BackupFile>> listBackups(const std::string& target) {
  const std::string folder = dirName(target);
  Result<std::vector<std::string>> names = folderNames(folder);
  if (!names) {
    return fail(names.error());
  }
  struct stat targetStat{};
  const bool targetKnown = ::stat(target.c_str(), &targetStat) == 0;
  const std::time_t now = std::time(nullptr);
  std::vector<BackupFile> backups;
  for (const BackupName& found : backupNamesOf(baseName(target), *names)) {
    const std::string path = folder == "/" ? "/" + found.name : folder + "/" + found.name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxConfigFile) {
      continue;
    }
    if (st.st_uid != 0 && !(targetKnown && st.st_uid == targetStat.st_uid)) {
      continue;
    }
    std::string owner = std::to_string(st.st_uid);
    if (const passwd* pw = ::getpwuid(st.st_uid)) {
      owner = pw->pw_name;
    }
    backups.push_back({path, found.time, static_cast<long long>(st.st_size), owner, st.st_mtim.tv_sec,
                       found.time > now + 60});
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const BackupFile& a, const BackupFile& b) { return a.modified > b.modified; });
  return backups;
}

namespace {

// What differs between restoring one file and another (or the registry).
struct RestoreTarget {
  std::string path;         // the file, or what the store is called ("Samba's registry")
  std::string backupsOf;    // the path whose backups are listed: path itself for a file
  std::string readContext;  // names the file in a read error ("read config")
  bool unsavedEdits = false;
  // The text now; a file's own text when empty.
  std::function<Result<std::string>()> current;
  // The store the target is, in the list of backups.
  StoreKind store = StoreKind::File;
  // Refuses a backup that cannot be used.
  std::function<Result<void>(const std::string& text, const std::string& backupPath)> check;
  // Says what the user should know before the question (which shares in use
  // the restore changes); may be empty.
  std::function<Result<void>(const std::string& current)> beforeQuestion;
  // Saves the backup's text in place of `current`, as any change is saved.
  std::function<Result<void>(const std::string& text, const std::string& current)> save;
  // After the save, as after "Write and exit": the offer to reload Samba (on
  // every node of a cluster). May be empty.
  std::function<Result<void>()> afterSave{};
};

// A backup and the target it is one of.
struct ChosenBackup {
  BackupFile backup;
  std::size_t target = 0;
};

// The backup the user picks from the list of every target's backups, or
// nothing (none, or Back).
Result<std::optional<ChosenBackup>> chooseBackup(App& app, const std::vector<const RestoreTarget*>& targets) {
  std::vector<ChosenBackup> all;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    Result<std::vector<BackupFile>> backups = listBackups(targets[t]->backupsOf);
    if (!backups) {
      return fail(Error::wrap("list backups", backups.error()));
    }
    for (BackupFile& backup : *backups) {
      all.push_back({std::move(backup), t});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const ChosenBackup& a, const ChosenBackup& b) {
    return a.backup.modified > b.backup.modified;
  });
  std::vector<std::string> names;
  for (const RestoreTarget* target : targets) {
    names.push_back(target->path);
  }
  const std::string shown = join(names, " and ");
  if (all.empty()) {
    app.showMessage("info", fmt::format("There are no backups of {} yet.", shown));
    return std::nullopt;
  }
  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < all.size() && i < kMaxListed; ++i) {
    const BackupFile& backup = all[i].backup;
    const bool registry = targets[all[i].target]->store == StoreKind::Registry;
    rows.push_back(
        {std::to_string(i + 1), std::to_string(i),
         formatBackupTime(backup.time) + (registry ? " (registry)" : "") +
             (backup.namedForFuture ? " (named for a time to come)" : ""),
         fmt::format("{} bytes, {}, owned by {}", backup.size, baseName(backup.path), backup.owner)});
  }
  rows.push_back({"b", "", "Back", ""});
  Result<std::string> choice =
      app.chooseMenu("Restore A Backup", fmt::format("Backups of {}, newest first", shown), {}, rows);
  if (!choice) {
    return fail(choice.error());
  }
  std::size_t index = 0;
  const char* end = choice->data() + choice->size();
  auto [at, ec] = std::from_chars(choice->data(), end, index);
  if (choice->empty() || ec != std::errc() || at != end || index >= all.size()) {
    return std::nullopt;
  }
  return all[index];
}

// A backup a save through sudo made is root's alone (mode 0600), so an
// ordinary account reads it through sudo as well.
Result<std::string> readBackup(App& app, const std::string& path) {
  Result<std::string> text = readRegularFile(path, kMaxConfigFile, /*followLinks=*/false);
  if (text || !isPermission(text.error()) || !shouldOfferPrivilegeRetry(app, text.error())) {
    return text;
  }
  Result<bool> retry = offerSudoRetry(app, "Reading that backup needs administrator permission.",
                                      "Retry reading the backup with sudo");
  if (!retry) {
    return fail(retry.error());
  }
  if (!*retry) {
    return text;
  }
  // Root reads only a regular file that is no link, whatever was put there meanwhile.
  return app.runner().output(
      "sudo", {"sh", "-c",
               "[ -f \"$1\" ] && [ ! -L \"$1\" ] && exec dd if=\"$1\" iflag=nofollow,nonblock status=none",
               "sh", path});
}

// What a restore put back: the text, and which target it was.
struct Restored {
  std::string text;
  std::size_t target = 0;
};

// Lists the backups of every target, shows the chosen one's differences from
// what its target holds now, asks and restores. Nothing when nothing was restored.
Result<std::optional<Restored>> restoreFrom(App& app, const std::vector<const RestoreTarget*>& targets) {
  Result<std::optional<ChosenBackup>> chosen = chooseBackup(app, targets);
  if (!chosen || !*chosen) {
    return chosen ? Result<std::optional<Restored>>(std::nullopt) : fail(chosen.error());
  }
  const RestoreTarget& target = *targets[(*chosen)->target];
  const std::string backupPath = (*chosen)->backup.path;
  Result<std::string> restored = readBackup(app, backupPath);
  if (!restored) {
    if (is(restored.error(), kCancelled)) {
      return fail(restored.error());
    }
    // The editor goes on: an unreadable backup is no reason to leave it.
    app.printf("I couldn't read the backup: {}\n", restored.error().message());
    app.println("Nothing was restored.");
    return std::nullopt;
  }
  TRY(target.check(*restored, backupPath));
  Result<std::string> current = target.current ? target.current() : readRegularFile(target.path);
  if (!current) {
    if (is(current.error(), kCancelled)) {
      return fail(current.error());
    }
    if (target.current) {
      app.printf("I couldn't read {}: {}\n", target.path, current.error().message());
      app.println("Nothing was restored.");
      return std::nullopt;
    }
    return fail(Error::wrap(target.readContext, current.error()));
  }
  const std::string diff = unifiedDiff(*current, *restored, target.path + " (now)", backupPath);
  app.println("");
  if (diff.empty()) {
    app.printf("This backup holds the same text as {}; there is nothing to restore.\n", target.path);
    return std::optional<Restored>();
  }
  TRY(app.showViewer("Restore A Backup",
                     fmt::format("What restoring {} changes in {}", baseName(backupPath), target.path),
                     diffLines(diff)));
  std::string question = "Restore this backup";
  if (target.unsavedEdits) {
    // The changes of this session live only in memory: the restored text takes their place.
    app.println("Restoring a backup drops the changes of this session that were not written.");
    question = "Restore this backup and drop your unsaved changes";
  }
  if (target.beforeQuestion) {
    TRY(target.beforeQuestion(*current));
  }
  Result<bool> restore = app.confirm(question, false);
  if (!restore) {
    return fail(restore.error());
  }
  if (!*restore) {
    app.println("Nothing was restored.");
    return std::optional<Restored>();
  }
  // A normal save of the backup's text, which keeps a backup of the current
  // file, so a restore can itself be undone.
  app.collectResults();
  if (auto saved = target.save(*restored, *current); !saved) {
    (void)app.takeResults();
    // testparm's verdict and Samba's refusal are answers, not failures: the
    // editor goes on.
    if (!is(saved.error(), kSambaRejects) && !is(saved.error(), kRegistryRefuses) &&
        !is(saved.error(), kChangedMeanwhile)) {
      return fail(saved.error());
    }
    app.printf("Nothing was restored: {}.\n", saved.error().message());
    return std::optional<Restored>();
  }
  app.printResult(fmt::format("Restored {} from {}.", target.path, backupPath));
  if (target.afterSave) {
    // The backup is back whatever is answered here: a cancel of the reload's
    // question is a reload declined, so that the editor reads what the
    // store holds now.
    if (Result<void> after = target.afterSave(); !after && !is(after.error(), kCancelled)) {
      (void)app.takeResults();
      return fail(after.error());
    }
  }
  std::vector<std::string> lines = app.takeResults();
  lines.emplace_back("");
  lines.emplace_back(
      "The backup saved just now holds the text this restore replaced: restoring it undoes this restore.");
  TRY(app.showReport("Backup Restored",
                     fmt::format("{} holds the text of {} again", target.path, baseName(backupPath)), lines));
  app.println("Restore a backup (r) lists the backups again, the text this restore replaced among them.");
  return std::optional(Restored{std::move(*restored), (*chosen)->target});
}

}  // namespace

Result<std::optional<std::string>> restoreBackup(App& app, Document& doc, bool unsavedEdits) {
  Result<std::optional<ServerRestored>> restored =
      restoreServerBackup(app, doc, nullptr, nullptr, unsavedEdits);
  if (!restored) {
    return fail(restored.error());
  }
  return *restored ? std::optional(std::move((*restored)->text)) : std::nullopt;
}

Result<std::optional<ServerRestored>> restoreServerBackup(App& app, Document& doc, RegistryStore* registry,
                                                          Document* registryDoc, bool unsavedEdits) {
  std::optional<Document> parsed;
  const RestoreTarget target{
      .path = app.configPath,
      .backupsOf = app.configPath,
      .readContext = "read config",
      .unsavedEdits = unsavedEdits,
      .current = nullptr,
      .store = StoreKind::File,
      .check = [&parsed](const std::string& text, const std::string& backupPath) -> Result<void> {
        Result<Document> read = parseConfig(text);
        if (!read) {
          return fail(Error::wrap(fmt::format("read backup {}", backupPath), read.error()));
        }
        parsed = std::move(*read);
        return {};
      },
      .beforeQuestion = [&app, &parsed](const std::string& current) -> Result<void> {
        Result<Document> now = parseConfig(current);
        if (!now || !parsed) {
          return {};
        }
        Result<std::optional<SmbStatus>> inUse = noteSharesInUse(app, shareChanges(*now, *parsed));
        return inUse ? Result<void>{} : fail(inUse.error());
      },
      .save = [&app](const std::string& text,
                     const std::string& current) { return writeConfigText(app, text, current); },
      // Samba reads the restored file when it reloads, on a cluster each
      // node its own.
      .afterSave = [&app, &parsed]() -> Result<void> {
        return parsed ? offerReload(app, *parsed, ChangeKept::File) : offerReload(app);
      },
  };
  std::vector<const RestoreTarget*> targets{&target};
  std::optional<RestoreTarget> inRegistry;
  if (registry != nullptr && registryDoc != nullptr) {
    inRegistry = RestoreTarget{
        .path = registry->name(),
        .backupsOf = registry->backupTarget(),
        .readContext = "read Samba's registry",
        .unsavedEdits = unsavedEdits,
        .current = [registry]() -> Result<std::string> {
          Result<Snapshot> now = registry->read();
          return now ? Result<std::string>(std::move(now->text)) : fail(now.error());
        },
        .store = StoreKind::Registry,
        .check = target.check,
        .beforeQuestion = target.beforeQuestion,
        // The registry's own save: Samba checks the backup's settings first,
        // and the text it replaces is kept as a backup in its turn.
        .save = [&app, registry](const std::string& text, const std::string& current) -> Result<void> {
          Result<Saved> saved = registry->write(Snapshot{current}, text);
          if (!saved) {
            return fail(saved.error());
          }
          app.printResult("Samba's registry changed through net conf.");
          if (!saved->backup.empty()) {
            app.printResult(fmt::format("Backup saved to {}", saved->backup));
          }
          return {};
        },
        // smb.conf says whether the registry is a cluster's, which every node reads.
        .afterSave = [&app, &doc]() -> Result<void> { return offerReload(app, doc, ChangeKept::Registry); },
    };
    targets.push_back(&*inRegistry);
  }
  Result<std::optional<Restored>> restored = restoreFrom(app, targets);
  if (!restored) {
    return fail(restored.error());
  }
  if (!*restored) {
    return std::optional<ServerRestored>();
  }
  if ((*restored)->target == 1) {
    *registryDoc = std::move(*parsed);
    return std::optional(ServerRestored{StoreKind::Registry, std::move((*restored)->text)});
  }
  doc = std::move(*parsed);
  return std::optional(ServerRestored{StoreKind::File, std::move((*restored)->text)});
}

Result<bool> restoreFstabBackup(App& app) {
  const RestoreTarget target{
      .path = app.fstabPath,
      .backupsOf = app.fstabPath,
      .readContext = "read " + app.fstabPath,
      .unsavedEdits = false,
      .current = nullptr,
      .store = StoreKind::File,
      .check = [](const std::string&, const std::string&) -> Result<void> { return {}; },
      .beforeQuestion = nullptr,
      .save = [&app](const std::string& text, const std::string&) -> Result<void> {
        TRY(writeFstabContents(app, text, /*reportBackup=*/true));
        // Mounts of the restored lines are known to systemd only once it reads them.
        return reloadSystemdIfNeeded(app);
      },
  };
  Result<std::optional<Restored>> restored = restoreFrom(app, {&target});
  if (!restored) {
    return fail(restored.error());
  }
  return restored->has_value();
}

}  // namespace tarnwick
