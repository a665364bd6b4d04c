#pragma once
// The names of the backups a save leaves beside a file:
// "<file>.bak.<YYYYMMDDTHHMMSSZ>", possibly followed by a suffix that keeps
// two backups of one second apart (".2").

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The time a sixteen-character UTC stamp names ("20250314T090502Z"), or
// nothing when the text is no such stamp or no real date.
[[nodiscard]] std::optional<std::time_t> parseBackupStamp(std::string_view stamp);

// The stamp as people read it: "2025-03-14 09:05:02 UTC".
[[nodiscard]] std::string formatBackupTime(std::time_t when);

struct BackupName {
  std::string name;  // the file name in the folder
  std::time_t time = 0;
};

// The backups of fileName among the names of its folder, newest first; of two
// with the same time, the one with the later name (the later suffix) first.
[[nodiscard]] std::vector<BackupName> backupNamesOf(std::string_view fileName,
                                                    const std::vector<std::string>& names);

}  // namespace tarnwick
