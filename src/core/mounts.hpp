#pragma once
// What both doors share about client mounts: where a mount's credentials file
// lives, the fstab text with one mount's line added, replaced or removed, and
// the order of the writes (the fstab line first, then the credentials file,
// root-only with mode 0600).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/root.hpp"
#include "formats/fstab.hpp"

namespace tarnwick {

// Where tarnwick keeps the credentials files it writes: a folder owned by root
// with mode 0700, one file per mount with mode 0600.
inline constexpr std::string_view kCIFSCredentialsDir = "/etc/tarnwick/credentials";

// The path for a new credentials file of the mount: in kCIFSCredentialsDir,
// named from the server and the share with only [a-z0-9._-], and unique
// against the credentials files the entries name ("nas-media-2").
[[nodiscard]] std::string cifsCredentialsPath(const CIFSMountConfig& config,
                                              const std::vector<FstabMountEntry>& entries);

// Whether a path is a credentials file of tarnwick's own: one that it may
// rewrite and remove. Files elsewhere are only read.
[[nodiscard]] bool isOwnCIFSCredentialsFile(std::string_view path);

// The credentials file each entry names (unescaped, cleaned), in entry order; "" for none.
[[nodiscard]] std::vector<std::string> credentialsFilesOf(const std::vector<FstabMountEntry>& entries);

// The entry whose mount folder is mountPoint (both cleaned), or nothing. The
// last one counts, as mount(8) reads the last line for a folder.
[[nodiscard]] std::optional<FstabMountEntry> findMountEntry(const std::vector<FstabMountEntry>& entries,
                                                            std::string_view mountPoint);

// One mount's change to the fstab text.
struct MountLinePlan {
  std::string line;     // the new line; "" for a removal
  std::string newText;  // the whole fstab text after the change
  bool changed = false;
};

// The fstab text with config's line put in place of the line at lineIndex
// (which must still be rawLine), or added when lineIndex is negative. A line
// that already reads as config (the same settings, whatever their order) is
// left as it is: a second identical request changes nothing.
[[nodiscard]] Result<MountLinePlan> planMountLine(std::string_view fstabText, const CIFSMountConfig& config,
                                                  int lineIndex, std::string_view rawLine);

// The fstab text without the line at lineIndex (which must still be rawLine).
[[nodiscard]] Result<MountLinePlan> planMountRemoval(std::string_view fstabText, int lineIndex,
                                                     std::string_view rawLine);

// Whether the credentials file must be written for config: a mount that signs
// in with a password, when the file is missing or holds other details.
[[nodiscard]] bool credentialsDiffer(const CIFSMountConfig& config, const CIFSCredentials& stored);

// Writes the credentials text to path, a file of tarnwick's own, owned by root
// with mode 0600 from the moment it holds the password; its folder is created
// owned by root with mode 0700. As root directly; otherwise through the
// route's root step that reads the text on its standard input, so that the
// password never reaches a command line.
[[nodiscard]] Result<void> saveCredentialsFile(const std::string& path, const std::string& text, bool isRoot,
                                               RootRoute& root);

// The command line of the root step that saves a credentials file of size
// bytes read on its standard input: its folder is made root's alone (0700),
// and the text goes into a new file of mode 0600 beside the target (the mask
// is set before the file exists), renamed over it only when it came whole, so
// the secret is never in a file outside the credentials folder. A signal ends
// it with nothing left but the old file (rootReplaceCommand).
[[nodiscard]] std::vector<std::string> rootCredentialsCommand(std::size_t size, const std::string& path);

}  // namespace tarnwick
