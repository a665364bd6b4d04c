#include "workflows/restore.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/backups.hpp"
#include "formats/unified_diff.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"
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
  std::vector<BackupFile> backups;
  for (const BackupName& found : backupNamesOf(baseName(target), *names)) {
    const std::string path = folder == "/" ? "/" + found.name : folder + "/" + found.name;
    if (pathKind(path).value_or(PathKind::Other) == PathKind::Folder) {
      continue;
    }
    backups.push_back({path, found.time, fileSize(path).value_or(0)});
  }
  return backups;
}

Result<bool> restoreBackup(App& app, Document& doc) {
  Result<std::vector<BackupFile>> backups = listBackups(app.configPath);
  if (!backups) {
    return fail(Error::wrap("list backups", backups.error()));
  }
  if (backups->empty()) {
    app.showMessage("info", fmt::format("There are no backups of {} yet.", app.configPath));
    return false;
  }
  std::vector<tui::MenuOption> rows;
  for (std::size_t i = 0; i < backups->size() && i < kMaxListed; ++i) {
    const BackupFile& backup = (*backups)[i];
    rows.push_back({std::to_string(i + 1), std::to_string(i), formatBackupTime(backup.time),
                    fmt::format("{} bytes, {}", backup.size, baseName(backup.path))});
  }
  rows.push_back({"b", "", "Back", ""});
  Result<std::string> choice = app.chooseMenu(
      "Restore A Backup", fmt::format("Backups of {}, newest first", app.configPath), {}, rows);
  if (!choice) {
    return fail(choice.error());
  }
  std::size_t index = 0;
  const char* end = choice->data() + choice->size();
  auto [at, ec] = std::from_chars(choice->data(), end, index);
  if (choice->empty() || ec != std::errc() || at != end || index >= backups->size()) {
    return false;
  }
  const BackupFile& chosen = (*backups)[index];

  Result<std::string> restored = readFile(chosen.path);
  if (!restored) {
    return fail(Error::wrap("read backup", restored.error()));
  }
  Result<Document> parsed = parseConfig(*restored);
  if (!parsed) {
    return fail(Error::wrap(fmt::format("read backup {}", chosen.path), parsed.error()));
  }
  Result<std::string> current = readFile(app.configPath);
  if (!current) {
    return fail(Error::wrap("read config", current.error()));
  }
  const std::string diff = unifiedDiff(*current, *restored, app.configPath + " (now)", chosen.path);
  app.println("");
  if (diff.empty()) {
    app.printf("This backup holds the same text as {}; there is nothing to restore.\n", app.configPath);
    return false;
  }
  app.printf("What restoring {} changes in {}:\n", baseName(chosen.path), app.configPath);
  app.printf("{}", diff);
  app.println("");
  Result<bool> restore = app.confirm("Restore this backup", false);
  if (!restore) {
    return fail(restore.error());
  }
  if (!*restore) {
    app.println("Nothing was restored.");
    return false;
  }
  // A normal save of the backup's text, which keeps a backup of the current
  // file, so a restore can itself be undone.
  if (auto saved = writeConfigText(app, *restored, *current); !saved) {
    // testparm's verdict is an answer, not a failure: the editor goes on.
    if (!is(saved.error(), kSambaRejects)) {
      return fail(saved.error());
    }
    app.printf("Nothing was restored: {}.\n", saved.error().message());
    return false;
  }
  doc = std::move(*parsed);
  app.printf("Restored {} from {}.\n", app.configPath, chosen.path);
  return true;
}

}  // namespace tarnwick
