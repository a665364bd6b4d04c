#pragma once
// A small cache of what a program prints, kept in a folder of this account's
// own, so that a command run again does not run the program again. An entry is
// taken only under the key it was stored with (the program file's identity)
// and only from a folder and a file that no other account can have written:
// whatever is found otherwise is ignored, and the program runs.

#include <optional>
#include <string>

#include "base/error.hpp"

namespace tarnwick {

// This account's cache folder: $XDG_CACHE_HOME/tarnwick, else
// $HOME/.cache/tarnwick; empty when neither names an absolute folder.
[[nodiscard]] std::string userCacheDir();

// Which file a path names now, through links: the path, device, inode, size,
// and times of the last change of its bytes and of its inode. A package
// upgrade replaces the file and so changes it. Empty when it cannot be read.
[[nodiscard]] std::optional<std::string> fileIdentityKey(const std::string& path);

// The text stored under name with this key; nothing when there is none, when
// the key differs, when the entry is cut short, or when the folder or the file
// is a link, is owned by another account or is writable by others.
[[nodiscard]] std::optional<std::string> readCached(const std::string& dir, const std::string& name,
                                                    const std::string& key);

// Stores text under name with key, replacing the entry at once (a reader sees
// the old entry or the new one whole). The folder is made private (0700)
// when missing; its missing parents too.
[[nodiscard]] Result<void> writeCached(const std::string& dir, const std::string& name,
                                       const std::string& key, const std::string& text);

}  // namespace tarnwick
