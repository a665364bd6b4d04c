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
#include "formats/backups.hpp"
#include "formats/unified_diff.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"
#include "workflows/connections.hpp"
#include "workflows/mount_actions.hpp"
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

// What differs between restoring one file and another.
struct RestoreTarget {
  std::string path;
  std::string readContext;  // names the file in a read error ("read config")
  bool unsavedEdits = false;
  // Refuses a backup that cannot be used.
  std::function<Result<void>(const std::string& text, const std::string& backupPath)> check;
  // Says what the user should know before the question (which shares in use
  // the restore changes); may be empty.
  std::function<Result<void>(const std::string& current)> beforeQuestion;
  // Saves the backup's text in place of `current`, as any change is saved.
  std::function<Result<void>(const std::string& text, const std::string& current)> save;
};

// The backup the user picks from the list, or nothing (none, or Back).
Result<std::optional<BackupFile>> chooseBackup(App& app, const std::string& path) {
  Result<std::vector<BackupFile>> backups = listBackups(path);
  if (!backups) {
    return fail(Error::wrap("list backups", backups.error()));
  }
  if (backups->empty()) {
    app.showMessage("info", fmt::format("There are no backups of {} yet.", path));
    return std::nullopt;
  }
  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < backups->size() && i < kMaxListed; ++i) {
    const BackupFile& backup = (*backups)[i];
    rows.push_back(
        {std::to_string(i + 1), std::to_string(i),
         formatBackupTime(backup.time) + (backup.namedForFuture ? " (named for a time to come)" : ""),
         fmt::format("{} bytes, {}, owned by {}", backup.size, baseName(backup.path), backup.owner)});
  }
  rows.push_back({"b", "", "Back", ""});
  Result<std::string> choice =
      app.chooseMenu("Restore A Backup", fmt::format("Backups of {}, newest first", path), {}, rows);
  if (!choice) {
    return fail(choice.error());
  }
  std::size_t index = 0;
  const char* end = choice->data() + choice->size();
  auto [at, ec] = std::from_chars(choice->data(), end, index);
  if (choice->empty() || ec != std::errc() || at != end || index >= backups->size()) {
    return std::nullopt;
  }
  return (*backups)[index];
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

// Lists the backups, shows the chosen one's differences from the file, asks
// and restores. The restored text, or nothing when nothing was restored.
Result<std::optional<std::string>> restoreFrom(App& app, const RestoreTarget& target) {
  Result<std::optional<BackupFile>> chosen = chooseBackup(app, target.path);
  if (!chosen || !*chosen) {
    return chosen ? Result<std::optional<std::string>>(std::nullopt) : fail(chosen.error());
  }
  const std::string backupPath = (*chosen)->path;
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
  Result<std::string> current = readRegularFile(target.path);
  if (!current) {
    return fail(Error::wrap(target.readContext, current.error()));
  }
  const std::string diff = unifiedDiff(*current, *restored, target.path + " (now)", backupPath);
  app.println("");
  if (diff.empty()) {
    app.printf("This backup holds the same text as {}; there is nothing to restore.\n", target.path);
    return std::nullopt;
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
    return std::nullopt;
  }
  // A normal save of the backup's text, which keeps a backup of the current
  // file, so a restore can itself be undone.
  if (auto saved = target.save(*restored, *current); !saved) {
    // testparm's verdict is an answer, not a failure: the editor goes on.
    if (!is(saved.error(), kSambaRejects)) {
      return fail(saved.error());
    }
    app.printf("Nothing was restored: {}.\n", saved.error().message());
    return std::optional<std::string>();
  }
  app.printf("Restored {} from {}.\n", target.path, backupPath);
  return std::move(*restored);
}

}  // namespace

Result<std::optional<std::string>> restoreBackup(App& app, Document& doc, bool unsavedEdits) {
  std::optional<Document> parsed;
  const RestoreTarget target{
      .path = app.configPath,
      .readContext = "read config",
      .unsavedEdits = unsavedEdits,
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
  };
  Result<std::optional<std::string>> restored = restoreFrom(app, target);
  if (!restored) {
    return fail(restored.error());
  }
  if (*restored) {
    doc = std::move(*parsed);
  }
  return restored;
}

Result<bool> restoreFstabBackup(App& app) {
  const RestoreTarget target{
      .path = app.fstabPath,
      .readContext = "read " + app.fstabPath,
      .unsavedEdits = false,
      .check = [](const std::string&, const std::string&) -> Result<void> { return {}; },
      .beforeQuestion = nullptr,
      .save = [&app](const std::string& text, const std::string&) -> Result<void> {
        TRY(writeFstabContents(app, text));
        // Mounts of the restored lines are known to systemd only once it reads them.
        return reloadSystemdIfNeeded(app);
      },
  };
  Result<std::optional<std::string>> restored = restoreFrom(app, target);
  if (!restored) {
    return fail(restored.error());
  }
  return restored->has_value();
}

}  // namespace tarnwick
