#pragma once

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
// file, newest first; the chosen one's differences from the file on disk;
// then, on Yes, a save of the backup's text like any other (a backup of the
// current file first), after which doc holds the restored text. True when a
// backup was restored.
[[nodiscard]] Result<bool> restoreBackup(App& app, Document& doc);

}  // namespace tarnwick
