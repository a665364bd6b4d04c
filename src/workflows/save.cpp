#include "workflows/save.hpp"

#include <unistd.h>

#include <cerrno>

#include "workflows/folders.hpp"
#include "app/privilege.hpp"
#include "base/file.hpp"
#include "system/files.hpp"

namespace tarnwick {
namespace {

// What differs between saving smb.conf and saving fstab.
struct SaveTarget {
  std::string path;
  std::string reason;
  std::string label;
  std::string tempContext;
  std::string refusedAction;  // with kPermissionDenied when sudo is missing or declined
  bool reportSuccess;
};

SaveTarget configTarget(const App& app) {
  return {app.configPath,           "Saving Samba settings usually needs administrator permission.",
          "Retry saving with sudo", "prepare config for sudo save",
          "save Samba settings",    true};
}

SaveTarget fstabTarget(const App& app) {
  return {app.fstabPath,
          "Updating /etc/fstab usually needs administrator permission.",
          "Retry updating /etc/fstab with sudo",
          "prepare fstab for sudo save",
          "write config",
          false};
}

Result<void> privilegedSave(App& app, const SaveTarget& target, const std::string& text,
                            const std::string& backupPath) {
  Result<bool> goAhead = offerSudoRetry(app, target.reason, target.label);
  if (!goAhead) {
    return fail(goAhead.error());
  }
  if (!*goAhead) {
    return fail(friendlyWriteError(target.refusedAction, target.path, kPermissionDenied));
  }
  Result<std::string> tempPath = writePrivateTempFile(text);
  if (!tempPath) {
    return fail(Error::wrap(target.tempContext, tempPath.error()));
  }
  TempFile temp(-1, *tempPath);

  if (auto copied = app.runner().run("sudo", {"cp", target.path, backupPath}); !copied) {
    return fail(friendlyWriteError("create backup", backupPath, copied.error()));
  }
  // install replaces a symbolic link with a plain file: give it the file the link names.
  std::string installTarget = resolveTarget(target.path).value_or(target.path);
  // install sets the mode it is told; a file kept narrower than 644 (an fstab
  // with a password in it) must not come out readable by everyone.
  const mode_t mode = fileMode(installTarget).value_or(0644) & 0644;
  // install removes the target before it writes, which a file bind-mounted
  // over the target refuses (EBUSY): such a target is written in place by cp,
  // which also keeps its owner and mode.
  std::vector<std::string> put = {"install", "-m", fmt::format("{:o}", mode), temp.path(), installTarget};
  if (isMountPoint(installTarget)) {
    put = {"cp", temp.path(), installTarget};
  }
  if (auto installed = app.runner().run("sudo", put); !installed) {
    return fail(friendlyWriteError("write config", target.path, installed.error()));
  }
  if (target.reportSuccess) {
    app.printf("Config written to {}\n", target.path);
    app.printf("Backup saved to {}\n", backupPath);
  }
  return {};
}

Result<void> saveWithBackup(App& app, const SaveTarget& target, const std::string& text) {
  const std::string backupPath = backupPathFor(target.path, std::time(nullptr));
  if (auto copied = copyFile(target.path, backupPath); !copied) {
    if (shouldOfferPrivilegeRetry(app, copied.error())) {
      return privilegedSave(app, target, text, backupPath);
    }
    return fail(friendlyWriteError("create backup", backupPath, copied.error()));
  }
  if (auto written = replaceFile(target.path, text); !written) {
    if (shouldOfferPrivilegeRetry(app, written.error())) {
      return privilegedSave(app, target, text, backupPath);
    }
    return fail(friendlyWriteError("write config", target.path, written.error()));
  }
  if (target.reportSuccess) {
    app.printf("Config written to {}\n", target.path);
    app.printf("Backup saved to {}\n", backupPath);
  }
  return {};
}

}  // namespace

Result<void> writeConfigWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return privilegedSave(app, configTarget(app), text, backupPath);
}

Result<void> writeFstabWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return privilegedSave(app, fstabTarget(app), text, backupPath);
}

Result<void> writeConfig(App& app, const Document& doc) {
  TRY(ensureShareDirectories(app, doc));
  return saveWithBackup(app, configTarget(app), doc.serialize());
}

Result<void> writeFstabContents(App& app, const std::string& text) {
  return saveWithBackup(app, fstabTarget(app), text);
}

}  // namespace tarnwick
