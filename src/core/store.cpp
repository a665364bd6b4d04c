#include "core/store.hpp"

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/text.hpp"
#include "system/files.hpp"

namespace tarnwick {

const Error kChangedMeanwhile("the file changed after it was read");

namespace {

// What every root step below starts with, after a comment that names the
// step in sudo's log. A terminating signal (sudo passes
// ours on to its command) ends the step at once and takes with it the reader
// of standard input ($p) and the temporary file ($t): nothing is left but the
// old file. Reading standard input in the background, with wait, is what
// lets the signal in while the text is still coming. SIGPIPE is one of them:
// a program killed before it read what the step prints must not leave the
// step's file behind. sudo may pass the signal to the step's whole process
// group (it does when it runs the step in a pseudo-terminal of its own): mktemp
// holds it off, or the file it made would be left with nobody knowing its name,
// and so does the clean-up, whose rm a second signal to the group would end.
constexpr const char* kRootStepStart = R"sh(umask 077
t= p=
trap 'trap "" HUP INT QUIT TERM PIPE; [ -z "$p" ] || kill "$p" 2>/dev/null; [ -z "$t" ] || rm -f -- "$t"' EXIT
trap 'exit 143' HUP INT QUIT TERM PIPE)sh";

// Run by root through sudo as "sh -c <script> sh <file> <backup>": copies the
// file to a temporary file beside the backup, synced, and only then gives it
// the backup's name, never an existing one (ln, like O_EXCL, replaces nothing
// and follows no link); a name already taken gets ".1", ".2" and so on. A step
// ended half-way leaves no cut backup that looks whole. Prints the backup's
// path.
constexpr const char* kSudoBackupScript = R"sh(
t=$(trap '' HUP INT QUIT TERM PIPE; mktemp -- "$(dirname -- "$2")/.$(basename -- "$1").tarnwick-XXXXXX") || exit 1
dd if="$1" of="$t" conv=fsync,nocreat oflag=nofollow status=none || exit 1
b=$2
i=0
until ln -- "$t" "$b" 2>/dev/null; do
  i=$((i+1))
  [ "$i" -lt 1000 ] || exit 1
  b="$2.$i"
done
printf '%s\n' "$b")sh";

// Run by root as "sh -c <script> sh <size> <target> <mode>" with the new text
// on its standard input (a pipe: no file another account could swap is read
// by name): the text goes to a temporary file beside the target, and only
// when all size bytes came (a program killed while it wrote closes the pipe
// early) is it given the mode (or, when mode is empty, the target's owner,
// group and mode), synced and renamed over the target, so a reader sees the
// old file or the new one, never a part. Temporary files of a killed earlier
// save go first.
constexpr const char* kSudoReplaceScript = R"sh(
d=$(dirname -- "$2")
b=$(basename -- "$2")
for f in "$d/.$b.tarnwick-"??????; do
  if [ -f "$f" ] && [ ! -L "$f" ]; then rm -f -- "$f"; fi
done
t=$(trap '' HUP INT QUIT TERM PIPE; mktemp -- "$d/.$b.tarnwick-XXXXXX") || exit 1
exec 3<&0
dd of="$t" conv=fsync,nocreat oflag=nofollow status=none <&3 & p=$!
wait "$p"; s=$?; p=
[ "$s" = 0 ] || exit 1
[ "$(stat -c %s -- "$t")" = "$1" ] || { echo "the new text came cut short" >&2; exit 1; }
if [ -n "$3" ]; then
  chmod -- "$3" "$t" || exit 1
elif [ -e "$2" ]; then
  chown --reference="$2" -- "$t" && chmod --reference="$2" -- "$t" || exit 1
else
  chmod 644 -- "$t" || exit 1
fi
mv -f -- "$t" "$2" || exit 1
t=
sync -- "$d" 2>/dev/null || true)sh";

// Run by root as "sh -c <script> sh <size> <target> <backup>" with the new
// text (size bytes) on its standard input, when a file is bind-mounted over
// the target and cannot be renamed over: the text is taken whole into a
// temporary file first (a cut one changes nothing), the room for it is
// reserved before a byte of the target changes, and from then on no signal
// stops the write half-way; when the write fails all the same, the old text
// comes back from the backup (exit 3), or could not (exit 4).
constexpr const char* kSudoInPlaceScript = R"sh(
t=$(trap '' HUP INT QUIT TERM PIPE; mktemp -- "$(dirname -- "$2")/.$(basename -- "$2").tarnwick-XXXXXX") || exit 1
exec 3<&0
dd of="$t" conv=fsync,nocreat oflag=nofollow status=none <&3 & p=$!
wait "$p"; s=$?; p=
[ "$s" = 0 ] || exit 1
[ "$(stat -c %s -- "$t")" = "$1" ] || { echo "the new text came cut short" >&2; exit 1; }
trap '' HUP INT QUIT TERM PIPE
n=$1
if [ "$n" -gt 0 ]; then fallocate -l "$n" -- "$2" || exit 1; fi
if dd if="$t" of="$2" conv=notrunc,fsync status=none && truncate -s "$n" -- "$2"; then exit 0; fi
if dd if="$3" of="$2" conv=notrunc,fsync status=none && truncate -s "$(stat -c %s -- "$3")" -- "$2"; then
  exit 3
fi
exit 4)sh";

}  // namespace

FileWords configWords() {
  return {{"Saving Samba settings usually needs administrator permission.", "Retry saving with sudo"},
          "save Samba settings"};
}

FileWords fstabWords() {
  return {
      {"Updating /etc/fstab usually needs administrator permission.", "Retry updating /etc/fstab with sudo"},
      "write config"};
}

std::vector<std::string> rootBackupCommand(const std::string& file, const std::string& backup) {
  return {"sh", "-c", std::string("# tarnwick: back up a file\n") + kRootStepStart + kSudoBackupScript,
          "sh", file, backup};
}

std::vector<std::string> rootReplaceCommand(std::size_t size, const std::string& target,
                                            const std::string& mode) {
  return {"sh",
          "-c",
          std::string("# tarnwick: replace a file\n") + kRootStepStart + kSudoReplaceScript,
          "sh",
          std::to_string(size),
          target,
          mode};
}

std::vector<std::string> rootInPlaceCommand(std::size_t size, const std::string& target,
                                            const std::string& backup) {
  return {"sh",
          "-c",
          std::string("# tarnwick: write a file in place\n") + kRootStepStart + kSudoInPlaceScript,
          "sh",
          std::to_string(size),
          target,
          backup};
}

FileStore::FileStore(std::string path, FileWords words, RootRoute& root, std::function<bool()> isRoot,
                     std::function<std::time_t()> now)
    : path_(std::move(path)),
      words_(std::move(words)),
      root_(root),
      isRoot_(std::move(isRoot)),
      now_(std::move(now)) {}

Result<Snapshot> FileStore::read() {
  Result<std::string> text = readRegularFile(path_);
  if (text) {
    return Snapshot{std::move(*text)};
  }
  // A file only root may read is read through root, as it is written.
  if (readThroughRoot_ && isPermission(text.error()) && !isRoot_()) {
    if (root_.permit(words_.ask)) {
      if (Result<std::string> out = root_.run({"cat", "--", path_})) {
        return Snapshot{std::move(*out)};
      }
    }
  }
  return fail(text.error());
}

Result<void> FileStore::checkUnchanged(const std::optional<Snapshot>& base) {
  if (!base) {
    return {};
  }
  Result<Snapshot> now = read();
  if (!now) {
    return fail(Error::wrap("check " + path_ + " before saving", now.error()));
  }
  if (now->text != base->text) {
    return fail(kChangedMeanwhile);
  }
  return {};
}

Result<Saved> FileStore::write(const std::optional<Snapshot>& base, const std::string& text) {
  // Held from the check to the rename: a second save waits for this one and
  // then finds the text changed, instead of both reporting success.
  Result<SaveLock> lock = lockForSave(resolveTarget(path_).value_or(path_));
  if (!lock) {
    return fail(lock.error());
  }
  TRY(checkUnchanged(base));
  const std::string backupPath = backupPathFor(path_, now_());
  Result<std::string> backup = createBackup(path_, backupPath);
  if (!backup) {
    if (!isRoot_() && isPermission(backup.error())) {
      return writeAsRoot(base, text, backupPath);
    }
    return fail(friendlyWriteError("create backup", backupPath, backup.error()));
  }
  if (auto written = replaceFile(path_, text); !written) {
    if (!isRoot_() && isPermission(written.error())) {
      return writeAsRoot(base, text, backupPath);
    }
    return fail(friendlyWriteError("write config", path_, written.error()));
  }
  return Saved{*backup};
}

Result<Saved> FileStore::writeAsRoot(const std::optional<Snapshot>& base, const std::string& text,
                                     const std::string& backupPath) {
  if (auto allowed = root_.permit(words_.ask); !allowed) {
    if (is(allowed.error(), kRootDeclined)) {
      return fail(Error::withCause(
          friendlyWriteError(words_.refusedAction, path_, kPermissionDenied).message(), kRootDeclined));
    }
    if (is(allowed.error(), kCancelled)) {
      return fail(allowed.error());
    }
    return fail(Error::wrap(words_.refusedAction + " " + path_, allowed.error()));
  }
  // A symbolic link stays a link: the file it names is the one replaced.
  const std::string target = resolveTarget(path_).value_or(path_);
  Result<std::string> madeBackup = root_.run(rootBackupCommand(target, backupPath));
  if (!madeBackup) {
    return fail(friendlyWriteError("create backup", backupPath, madeBackup.error()));
  }
  std::string savedBackup = backupPath;
  for (std::string_view line : splitLines(*madeBackup)) {
    if (!trimView(line).empty()) {
      savedBackup = trim(line);
    }
  }
  // The password prompt may have taken a while: look again just before writing.
  TRY(checkUnchanged(base));

  // The text reaches root through a pipe: a file of ours in a temporary
  // folder that other accounts may write could be swapped before root reads it.
  const std::vector<std::string> put = isMountPoint(target)
                                           ? rootInPlaceCommand(text.size(), target, savedBackup)
                                           : rootReplaceCommand(text.size(), target);
  if (auto installed = root_.runWithInput(put, text); !installed) {
    const std::optional<int> status = exitStatus(installed.error());
    if (status == kInPlaceRestored) {
      return fail(friendlyWriteError(
          "write config", path_,
          Error::withCause("the new text did not fit; the old text was written back", installed.error())));
    }
    if (status == kInPlaceNotRestored) {
      return fail(friendlyWriteError(
          "write config", path_,
          Error::withCause(fmt::format("the new text did not fit and writing the old text back failed too; "
                                       "the backup {} holds it",
                                       savedBackup),
                           installed.error())));
    }
    return fail(friendlyWriteError("write config", path_, installed.error()));
  }
  return Saved{savedBackup};
}

}  // namespace tarnwick
