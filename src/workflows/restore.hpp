#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/registry.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// One backup beside a file.
struct BackupFile {
  std::string path;
  std::time_t time = 0;  // as its name says
  long long size = 0;
  std::string owner;            // the account that owns the file
  std::time_t modified = 0;     // the file's own time
  bool namedForFuture = false;  // its name says a time still to come
};

// The backups beside target ("<target>.bak.<stamp>[suffix]"), newest first by
// the file's own time, not by its name, which anyone who may write the folder
// can choose. Only regular files that are no links, owned by root or by the
// target's owner and of a configuration's size are listed: a link to a secret,
// a FIFO or a device named like a backup is no backup.
[[nodiscard]] Result<std::vector<BackupFile>> listBackups(const std::string& target);

// The server menu's "Restore a backup": the backups of the configuration
// file, newest first; the chosen one's differences from the file on disk in
// the viewer; then, on Yes, a save of the backup's text like any other (a
// backup of the current file first), after which doc holds the restored text.
// With unsavedEdits the question says that the edits of this session go. The
// text now on disk, byte for byte, when a backup was restored; nothing when
// none was.
[[nodiscard]] Result<std::optional<std::string>> restoreBackup(App& app, Document& doc,
                                                               bool unsavedEdits = false);

// What a restore of the share editor put back: the store, and the text it
// holds now, byte for byte.
struct ServerRestored {
  StoreKind store = StoreKind::File;
  std::string text;
};

// The same over both stores when smb.conf brings the registry in: the list
// holds the backups of the file and of the registry (marked "(registry)"),
// and a registry backup is saved through the registry's store, after which
// registryDoc holds it. Nothing when nothing was restored.
[[nodiscard]] Result<std::optional<ServerRestored>> restoreServerBackup(App& app, Document& doc,
                                                                        RegistryStore* registry,
                                                                        Document* registryDoc,
                                                                        bool unsavedEdits = false);

// The client mounts' "Restore a backup": the same for the fstab file, saved
// like any change of a mount (with a backup, and systemd told to read it).
[[nodiscard]] Result<bool> restoreFstabBackup(App& app);

}  // namespace tarnwick
