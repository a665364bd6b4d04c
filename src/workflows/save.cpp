#include "workflows/save.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/samba_tools.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"
#include "workflows/folders.hpp"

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
  // The text the file held when it was read, when the caller keeps it: the
  // save refuses to write over anything else.
  std::optional<std::string> readText;
};

SaveTarget configTarget(const App& app, std::optional<std::string> readText = std::nullopt) {
  return {app.configPath,           "Saving Samba settings usually needs administrator permission.",
          "Retry saving with sudo", "prepare config for sudo save",
          "save Samba settings",    true,
          std::move(readText)};
}

SaveTarget fstabTarget(const App& app) {
  return {app.fstabPath,
          "Updating /etc/fstab usually needs administrator permission.",
          "Retry updating /etc/fstab with sudo",
          "prepare fstab for sudo save",
          "write config",
          false,
          std::nullopt};
}

// Run by root through sudo as "sh -c <script> sh <file> <backup>": copies the
// file to a new backup, created exclusively and never through a link, mode
// 0600, synced; a name already taken gets ".1", ".2" and so on. Prints the
// backup's path.
constexpr const char* kSudoBackupScript = R"sh(umask 077
b=$2
i=0
while [ -e "$b" ] || [ -L "$b" ]; do
  i=$((i+1))
  [ "$i" -lt 1000 ] || exit 1
  b="$2.$i"
done
dd if="$1" of="$b" conv=excl,fsync oflag=nofollow status=none || { rm -f -- "$b"; exit 1; }
printf '%s\n' "$b")sh";

// Run by root as "sh -c <script> sh <new text file> <target>": the new text
// goes to a temporary file beside the target with the target's owner, group
// and mode, is synced and renamed over it, so a reader sees the old file or
// the new one, never a part. Temporary files of a killed earlier save go first.
constexpr const char* kSudoReplaceScript = R"sh(set -e
d=$(dirname -- "$2")
b=$(basename -- "$2")
for f in "$d/.$b.tarnwick-"??????; do
  if [ -f "$f" ] && [ ! -L "$f" ]; then rm -f -- "$f"; fi
done
t=$(mktemp -- "$d/.$b.tarnwick-XXXXXX")
trap 'rm -f -- "$t"' EXIT
dd if="$1" of="$t" conv=fsync status=none
if [ -e "$2" ]; then
  chown --reference="$2" -- "$t"
  chmod --reference="$2" -- "$t"
else
  chmod 644 -- "$t"
fi
mv -f -- "$t" "$2"
trap - EXIT
sync -- "$d" 2>/dev/null || true)sh";

// Run by root as "sh -c <script> sh <new text file> <target> <backup>" when a
// file is bind-mounted over the target and cannot be renamed over: the room
// for the new text is reserved before a byte changes; when the write fails all
// the same, the old text comes back from the backup (exit 3), or could not
// (exit 4).
constexpr const char* kSudoInPlaceScript = R"sh(n=$(stat -c %s -- "$1") || exit 1
if [ "$n" -gt 0 ]; then fallocate -l "$n" -- "$2" || exit 1; fi
if dd if="$1" of="$2" conv=notrunc,fsync status=none && truncate -s "$n" -- "$2"; then exit 0; fi
if dd if="$3" of="$2" conv=notrunc,fsync status=none && truncate -s "$(stat -c %s -- "$3")" -- "$2"; then
  exit 3
fi
exit 4)sh";

// Another program (or administrator) may have changed the file since it was
// read; writing over it would lose that change without a word.
Result<void> checkUnchanged(const SaveTarget& target) {
  if (!target.readText) {
    return {};
  }
  Result<std::string> now = readFile(target.path);
  if (!now) {
    return fail(Error::wrap("check " + target.path + " before saving", now.error()));
  }
  if (*now != *target.readText) {
    return fail(
        fmt::format("I did not write {}: another program changed it after I read it. Your changes "
                    "are kept; leave without saving and start again to see the new file.",
                    target.path));
  }
  return {};
}

void reportSaved(App& app, const SaveTarget& target, const std::string& backupPath) {
  if (target.reportSuccess) {
    app.printf("Config written to {}\n", target.path);
    app.printf("Backup saved to {}\n", backupPath);
  }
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

  // A symbolic link stays a link: the file it names is the one replaced.
  std::string realTarget = resolveTarget(target.path).value_or(target.path);
  Result<std::string> madeBackup = app.runner().output("sudo", rootBackupCommand(realTarget, backupPath));
  if (!madeBackup) {
    return fail(friendlyWriteError("create backup", backupPath, madeBackup.error()));
  }
  std::string savedBackup = trim(*madeBackup);
  if (savedBackup.empty()) {
    savedBackup = backupPath;
  }
  // The password prompt may have taken a while: look again just before writing.
  TRY(checkUnchanged(target));

  std::vector<std::string> put = isMountPoint(realTarget)
                                     ? rootInPlaceCommand(temp.path(), realTarget, savedBackup)
                                     : rootReplaceCommand(temp.path(), realTarget);
  if (auto installed = app.runner().run("sudo", put); !installed) {
    const std::optional<int> status = exitStatus(installed.error());
    if (status == kInPlaceRestored) {
      return fail(friendlyWriteError(
          "write config", target.path,
          Error::withCause("the new text did not fit; the old text was written back", installed.error())));
    }
    if (status == kInPlaceNotRestored) {
      return fail(friendlyWriteError(
          "write config", target.path,
          Error::withCause(fmt::format("the new text did not fit and writing the old text back failed too; "
                                       "the backup {} holds it",
                                       savedBackup),
                           installed.error())));
    }
    return fail(friendlyWriteError("write config", target.path, installed.error()));
  }
  reportSaved(app, target, savedBackup);
  return {};
}

Result<void> saveWithBackup(App& app, const SaveTarget& target, const std::string& text) {
  TRY(checkUnchanged(target));
  const std::string backupPath = backupPathFor(target.path, std::time(nullptr));
  Result<std::string> backup = createBackup(target.path, backupPath);
  if (!backup) {
    if (shouldOfferPrivilegeRetry(app, backup.error())) {
      return privilegedSave(app, target, text, backupPath);
    }
    return fail(friendlyWriteError("create backup", backupPath, backup.error()));
  }
  if (auto written = replaceFile(target.path, text); !written) {
    if (shouldOfferPrivilegeRetry(app, written.error())) {
      return privilegedSave(app, target, text, backupPath);
    }
    return fail(friendlyWriteError("write config", target.path, written.error()));
  }
  reportSaved(app, target, *backup);
  return {};
}

// What testparm says of a text, from a private temporary file: its status and
// the lines that say something is wrong.
struct Verdict {
  bool accepted = true;
  std::string complaint;
};

Result<Verdict> judgeConfig(App& app, const std::string& text) {
  Result<std::string> tempPath = writePrivateTempFile(text);
  if (!tempPath) {
    return fail(Error::wrap("prepare config for testparm", tempPath.error()));
  }
  TempFile temp(-1, *tempPath);
  Result<ProgramAnswer> answer =
      runMessages(app.runner(), {"testparm", "-s", "--suppress-prompt", temp.path()});
  if (!answer) {
    return fail(Error::wrap("run testparm", answer.error()));
  }
  if (answer->status == 0) {
    return Verdict{};
  }
  return Verdict{false, visibleText(join(testparmProblems(answer->text, answer->status), "; "))};
}

// Samba must be able to load what is saved: a text testparm rejects is not
// written over a file it accepts. When the file on disk is rejected already,
// the user decides (default No). Without testparm the text is saved unchecked.
Result<void> testparmGate(App& app, const std::string& text, const std::optional<std::string>& readText) {
  if (!app.lookPath("testparm")) {
    app.println("testparm is not installed, so I couldn't check the new settings before saving.");
    return {};
  }
  Result<Verdict> candidate = judgeConfig(app, text);
  if (!candidate) {
    return fail(candidate.error());
  }
  if (candidate->accepted) {
    return {};
  }
  std::optional<std::string> onDisk = readText;
  if (!onDisk) {
    if (Result<std::string> now = readFile(app.configPath)) {
      onDisk = std::move(*now);
    }
  }
  if (onDisk) {
    Result<Verdict> current = judgeConfig(app, *onDisk);
    if (!current) {
      return fail(current.error());
    }
    if (!current->accepted) {
      app.showMessage("warn", fmt::format("testparm rejects the new settings ({}), but it already rejects {} "
                                          "as it is now.",
                                          candidate->complaint, app.configPath));
      Result<bool> save = app.confirm("Save anyway", false);
      if (!save) {
        return fail(save.error());
      }
      if (!*save) {
        return fail(Error::withCause("you chose not to save settings testparm rejects", kSambaRejects));
      }
      return {};
    }
  }
  return fail(
      Error::withCause(fmt::format("testparm rejects the new settings, so Samba could not load them ({})",
                                   candidate->complaint),
                       kSambaRejects));
}

}  // namespace

const Error kSambaRejects("testparm rejects the new settings");

std::vector<std::string> rootBackupCommand(const std::string& file, const std::string& backup) {
  return {"sh", "-c", kSudoBackupScript, "sh", file, backup};
}

std::vector<std::string> rootReplaceCommand(const std::string& newText, const std::string& target) {
  return {"sh", "-c", kSudoReplaceScript, "sh", newText, target};
}

std::vector<std::string> rootInPlaceCommand(const std::string& newText, const std::string& target,
                                            const std::string& backup) {
  return {"sh", "-c", kSudoInPlaceScript, "sh", newText, target, backup};
}

Result<void> writeConfigWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return privilegedSave(app, configTarget(app), text, backupPath);
}

Result<void> writeFstabWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return privilegedSave(app, fstabTarget(app), text, backupPath);
}

Result<void> writeConfig(App& app, const Document& doc, std::optional<std::string> readText) {
  const std::string text = doc.serialize();
  // Before the folders: nothing is made for settings that will not be saved.
  TRY(testparmGate(app, text, readText));
  TRY(ensureShareDirectories(app, doc));
  return saveWithBackup(app, configTarget(app, std::move(readText)), text);
}

Result<void> writeConfigText(App& app, const std::string& text, std::optional<std::string> readText) {
  TRY(testparmGate(app, text, readText));
  return saveWithBackup(app, configTarget(app, std::move(readText)), text);
}

Result<void> writeFstabContents(App& app, const std::string& text) {
  return saveWithBackup(app, fstabTarget(app), text);
}

}  // namespace tarnwick
