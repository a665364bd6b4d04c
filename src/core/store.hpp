#pragma once
// Where a configuration lives and the one way its text is replaced. A door
// reads a snapshot, builds the new text and hands both to write; the store
// takes the save lock, refuses when the text is no longer the one read (a
// lost update), keeps a backup, replaces the text atomically and goes through
// root when the user's own rights are not enough. The file behind smb.conf and
// fstab is one kind of store; another kind (shares kept in a database) is
// another implementation of the same interface.

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/root.hpp"

namespace tarnwick {

// What a store held when it was read.
struct Snapshot {
  std::string text;
};

// What a write did.
struct Saved {
  std::string backup;  // where the text before the change was kept
};

// The text changed after it was read: writing would lose someone's change.
extern const Error kChangedMeanwhile;

class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  // What the user knows the store by: a file's path.
  [[nodiscard]] virtual const std::string& name() const = 0;
  [[nodiscard]] virtual Result<Snapshot> read() = 0;
  // Replaces the store's text with text. With a base, refuses (kChangedMeanwhile)
  // when the store no longer holds base's text, checked under the lock just
  // before the change.
  [[nodiscard]] virtual Result<Saved> write(const std::optional<Snapshot>& base, const std::string& text) = 0;
};

// The words of a file's root steps and refusals: the dialogues show reason and
// label before they ask; refusedAction is the error's action when root is not
// to be had ("save Samba settings /etc/samba/smb.conf: administrator
// permission is needed").
struct FileWords {
  RootAsk ask;
  std::string refusedAction;
};

// The words of smb.conf's and of fstab's saves.
[[nodiscard]] FileWords configWords();
[[nodiscard]] FileWords fstabWords();

// A store that is a file. The backup is "<path>.bak.<UTC time>" (".1", ".2"
// for a second one in the same second), made exclusively, mode 0600; the new
// text is renamed over the file with its owner, group and mode (through a
// symbolic link to the file it names), or written in place when a file is
// bind-mounted over it.
class FileStore : public ConfigStore {
 public:
  FileStore(std::string path, FileWords words, RootRoute& root, std::function<bool()> isRoot,
            std::function<std::time_t()> now);

  [[nodiscard]] const std::string& name() const override { return path_; }
  // Reads the file; one this account may not read is read through root when
  // readThroughRoot (the commands, whose route asks nothing).
  [[nodiscard]] Result<Snapshot> read() override;
  [[nodiscard]] Result<Saved> write(const std::optional<Snapshot>& base, const std::string& text) override;

  void readThroughRoot(bool on) { readThroughRoot_ = on; }

  // The root half of write alone: permit, then the backup at backupPath and the
  // replacement as root.
  [[nodiscard]] Result<Saved> writeAsRoot(const std::optional<Snapshot>& base, const std::string& text,
                                          const std::string& backupPath);

 private:
  [[nodiscard]] Result<void> checkUnchanged(const std::optional<Snapshot>& base);

  std::string path_;
  FileWords words_;
  RootRoute& root_;
  std::function<bool()> isRoot_;
  std::function<std::time_t()> now_;
  bool readThroughRoot_ = false;
};

// The command lines the root steps run (after "sudo"). Each ends at once on a
// terminating signal, and a step ended early leaves neither a temporary file
// nor a part of a file behind. rootBackupCommand copies file to a new backup
// (exclusive, never through a link, mode 0600, named only once it is whole and
// synced; a taken name gets ".1", ".2", ...) and prints the backup's path.
// rootReplaceCommand puts the size bytes it reads on its standard input into
// a temporary file beside target and, only when they all came, gives it mode
// (or, when mode is empty, target's owner, group and mode), syncs it and
// renames it over target.
// rootInPlaceCommand takes the size bytes on its standard input whole, then
// writes them over a target that is a mount point (a file bind-mounted over it
// cannot be renamed over) after reserving the room; when that fails all the
// same it exits kInPlaceRestored with the backup written back, or
// kInPlaceNotRestored when even that failed.
[[nodiscard]] std::vector<std::string> rootBackupCommand(const std::string& file, const std::string& backup);
[[nodiscard]] std::vector<std::string> rootReplaceCommand(std::size_t size, const std::string& target,
                                                          const std::string& mode = "");
[[nodiscard]] std::vector<std::string> rootInPlaceCommand(std::size_t size, const std::string& target,
                                                          const std::string& backup);
inline constexpr int kInPlaceRestored = 3;
inline constexpr int kInPlaceNotRestored = 4;

}  // namespace tarnwick
