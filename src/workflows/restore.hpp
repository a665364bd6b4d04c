#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// One backup beside a file.
struct BackupFile {
  std::string path;
  std::time_t time = 0;
  long long size = 0;
};

// The backups beside target ("<target>.bak.<stamp>[suffix]"), newest first.
[[nodiscard]] Result<std::vector<BackupFile>> listBackups(const std::string& target);

// The server menu's "Restore a backup": the backups of the configuration
// file, newest first; the chosen one's differences from the file on disk in
// the viewer; then, on Yes, a save of the backup's text like any other (a
// backup of the current file first), after which doc holds the restored text.
// With unsavedEdits the question says that the edits of this session go. True
// when a backup was restored.
[[nodiscard]] Result<bool> restoreBackup(App& app, Document& doc, bool unsavedEdits = false);

// The client mounts' "Restore a backup": the same for the fstab file, saved
// like any change of a mount (with a backup, and systemd told to read it).
[[nodiscard]] Result<bool> restoreFstabBackup(App& app);

}  // namespace tarnwick
