#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

class RemoveOnSignal;

// An open file closed when the guard goes out of scope and, when it has a
// path, a temporary file removed then too, unless kept. A temporary file is
// removed as well when a terminating signal ends the process meanwhile
// (RemoveOnSignal): make it with createTempFile, which registers it before a
// signal can land between the file's creation and its registration.
class TempFile {
 public:
  explicit TempFile(int fd);
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  // Empty for a file that has no name of its own.
  [[nodiscard]] const std::string& path() const;
  // Closes the descriptor; the file stays until the guard goes.
  [[nodiscard]] Result<void> close();
  // The file stays when the guard goes (it was renamed into place).
  void keep();

 private:
  friend Result<TempFile> createTempFile(std::string pattern);
  TempFile(int fd, std::string path);
  int fd_;
  // Kept where it was made: the signal's removal reads it there.
  std::unique_ptr<std::string> path_;
  std::unique_ptr<RemoveOnSignal> onSignal_;
};

// A new file of mode 0600 from a mkstemp pattern ("DIR/.NAME.tarnwick-XXXXXX"),
// opened for writing and removed by a terminating signal until kept.
[[nodiscard]] Result<TempFile> createTempFile(std::string pattern);

// The process's file-creation mask.
[[nodiscard]] mode_t currentUmask();

// What is at a path (symbolic links followed).
enum class PathKind { Missing, Folder, Other };
[[nodiscard]] Result<PathKind> pathKind(const std::string& path);

// The permission bits of a file (symbolic links followed).
[[nodiscard]] Result<mode_t> fileMode(const std::string& path);

// Removes a file; one that is not there counts as removed.
[[nodiscard]] Result<void> removeFileIfPresent(const std::string& path);

// Creates a folder and its missing parents with mode 0755 (less the mask).
[[nodiscard]] Result<void> mkdirAll(const std::string& path);

// A folder of our own for private temporary files (a copy of smb.conf for
// testparm): made by mkdtemp, mode 0700, in $TMPDIR, or in /tmp when another
// account could rename or replace things in $TMPDIR or a folder above it.
// It goes, with every file written into it, when the guard goes, and when a
// terminating signal ends the process meanwhile (RemoveOnSignal).
class PrivateFolder {
 public:
  PrivateFolder(PrivateFolder&&) noexcept = default;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  [[nodiscard]] const std::string& path() const;
  // Writes text to a new file name in the folder (mode 0600, created
  // exclusively, never through a link); its path.
  [[nodiscard]] Result<std::string> writeFile(const std::string& name, std::string_view text);
  // A file or folder a program run on the folder will make (a database, a
  // lock folder): it goes with the folder, emptied of nothing else. The path.
  std::string expect(const std::string& name);

 private:
  struct State;
  explicit PrivateFolder(std::unique_ptr<State> state);
  friend Result<PrivateFolder> createPrivateFolder();
  std::unique_ptr<State> state_;
};
[[nodiscard]] Result<PrivateFolder> createPrivateFolder();

// Whether a program reads the Unix socket at path (journald's, syslog's
// /dev/log): a socket file left by a daemon that stopped refuses the
// connection, and so does a path that is no socket.
[[nodiscard]] bool unixSocketListens(const std::string& path);

// "<target>.bak.<UTC time as YYYYMMDDTHHMMSSZ>".
[[nodiscard]] std::string backupPathFor(const std::string& target, std::time_t now);

// Copies src to a new backup file and returns its path: dst, or dst with ".1",
// ".2" and so on when a backup of the same second is already there. The file is
// created exclusively, never through a symbolic link, with mode 0600 whatever
// src's mode (a backup may still hold a password the edit just moved away), and
// synced.
[[nodiscard]] Result<std::string> createBackup(const std::string& src, const std::string& dst);
// The same for a text held in memory (what a store that is no file held).
[[nodiscard]] Result<std::string> writeBackupText(std::string_view text, const std::string& dst);

// Removes the temporary files of an earlier save that was killed before it
// could rename them (".<name>.tarnwick-XXXXXX" beside target). Best effort.
void removeStaleTempFiles(const std::string& target);

// An exclusive lock (flock) on a file, held from the check before a save to
// its rename, so that two saves of one file run one after the other instead of
// losing one change. Released when it goes. Empty when the file could not be
// opened (missing, or not readable by this account).
class SaveLock {
 public:
  SaveLock() = default;
  explicit SaveLock(int fd) : fd_(fd) {}
  ~SaveLock();
  SaveLock(SaveLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SaveLock& operator=(SaveLock&& other) noexcept;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes the save lock of the file at path (links followed), waiting up to
// waitMillis for another save to end; then fails, naming the process that
// holds it ("another save of /etc/samba/smb.conf is running (process 4242,
// tarnwick)"). A file replaced while waiting is locked again under its new
// identity.
[[nodiscard]] Result<SaveLock> lockForSave(const std::string& path, int waitMillis = 5000);

// The error lockForSave gives when another save holds the lock.
extern const Error kSaveLocked;

// Replaces a file atomically: the text goes to a temporary file in the same
// folder, is synced, gets the old file's mode, owner and group, and is renamed
// over it. A symbolic link is followed and its file replaced. When the file is
// a mount point (a file bind-mounted over it) rename cannot work, and the text
// is written in place instead: the room for the new text is reserved first (if
// it cannot be, nothing is written), and when writing still fails the old text
// is written back and the error says so. Errors name the step: "fsync: ...".
[[nodiscard]] Result<void> replaceFile(const std::string& path, std::string_view text);

// Replaces or creates a file atomically with the given mode and this
// process's owner and group, whatever the old file had: for a file that is
// wholly the program's own (a systemd-tmpfiles rule it wrote).
[[nodiscard]] Result<void> replaceFileWithMode(const std::string& path, std::string_view text, mode_t mode);

// Writes a file that only root may read (root:root, 0600) atomically, creating
// its folder (0700, parents 0755) when missing. Needs root.
[[nodiscard]] Result<void> writeRootOnlyFile(const std::string& path, std::string_view text);

// True when something is mounted on path itself (a file bind-mounted over it).
[[nodiscard]] bool isMountPoint(const std::string& path);

// The file a path names, through any symbolic links; the path itself when
// nothing is there yet.
[[nodiscard]] Result<std::string> resolveTarget(const std::string& path);

// Which file a path named when it was looked at (device and inode): a change
// made later must land on that same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A folder as it is now: its path with every link resolved, its permission
// bits, the names of its owner and group (empty when they have none) and its
// identity.
struct FolderFacts {
  std::string resolved;
  mode_t mode = 0;
  std::string owner;
  std::string group;
  FileIdentity identity;
};
[[nodiscard]] Result<FolderFacts> inspectFolder(const std::string& path);

// The name of an account's primary group (useradd -N gives "users", not a
// group of the account's own name).
[[nodiscard]] Result<std::string> primaryGroupOf(const std::string& name);

// A symbolic link on the way to a path that an account other than root owns:
// that account may point it anywhere between a look and a change, so root
// never changes what is reached through it.
struct UntrustedLink {
  std::string link;   // the link itself
  std::string owner;  // its owner's name, or uid
};
[[nodiscard]] std::optional<UntrustedLink> untrustedLinkOn(const std::string& path);

// The ids of an account and of a group by name.
[[nodiscard]] Result<uid_t> userIdOf(const std::string& name);
[[nodiscard]] Result<gid_t> groupIdOf(const std::string& name);

// What to change of a folder: a mode, and an owner and group (-1 leaves each
// as it is).
struct FolderChange {
  std::optional<mode_t> mode;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// Changes a folder without following a link swapped in for it: the folder is
// opened with O_NOFOLLOW|O_DIRECTORY, its descriptor must still be the folder
// that was shown, and the change goes through that descriptor (fchmod,
// fchown). A link or another folder in its place is refused with an error
// that is no permission failure, so no sudo retry is offered for it.
[[nodiscard]] Result<void> changeFolder(const std::string& path, const FileIdentity& shown,
                                        const FolderChange& change);

// The same care as a command line for root to run (after "sudo"): a shell
// enters the folder, checks that "." is still the folder that was shown and
// changes "." with chmod (when mode is not empty) and chown (when target is not
// empty). "." cannot be swapped for a link, so nothing between the check and
// the change can redirect it.
[[nodiscard]] std::vector<std::string> changeFolderCommand(const std::string& path, const FileIdentity& shown,
                                                           const std::string& mode,
                                                           const std::string& target);

// A command line that runs argv inside a folder, the same way: a shell enters
// the folder, checks that "." is still the folder that was shown, and runs
// argv there (argv names "." for the folder itself).
[[nodiscard]] std::vector<std::string> inFolderCommand(const std::string& path, const FileIdentity& shown,
                                                       const std::vector<std::string>& argv);

// The first parent of a resolved folder in which another account could swap
// the folder for a link: writable by others without the sticky bit, or owned
// by an account other than root and this one. Empty when there is none.
[[nodiscard]] std::string unsafeParent(const std::string& resolved);

}  // namespace tarnwick
