#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// Saves the Samba configuration: checks the share folders, keeps a
// timestamped backup beside the file, then replaces the file with the
// document's text, offering sudo when rights are missing. Prints where both went.
[[nodiscard]] Result<void> writeConfig(App& app, const Document& doc);

// Saves the complete new text of the fstab file the same way; prints nothing
// on success.
[[nodiscard]] Result<void> writeFstabContents(App& app, const std::string& text);

// The privileged halves of the saves above: asks, then "sudo cp" for the
// backup and "sudo install" for the new text, through a private temporary file
// that is removed on every way out.
[[nodiscard]] Result<void> writeConfigWithPrivilegeRetry(App& app, const std::string& text,
                                                         const std::string& backupPath);
[[nodiscard]] Result<void> writeFstabWithPrivilegeRetry(App& app, const std::string& text,
                                                        const std::string& backupPath);

// A new "tarnwick-<random number>.conf" in $TMPDIR (else /tmp), created
// exclusively with mode 0600 and holding text. The caller removes it. A file
// whose writing failed is removed before the error is returned.
[[nodiscard]] Result<std::string> writeTempConfig(App& app, const std::string& text);

// Copies src to dst whole. dst is created with mode 0644 less the mask, but
// never wider than src: a backup must not show more than the file it keeps.
[[nodiscard]] Result<void> copyFile(const std::string& src, const std::string& dst);

// "<target>.bak.<YYYYMMDD>T<HHMMSS>Z" with the time in UTC.
[[nodiscard]] std::string backupPathFor(const std::string& target, std::time_t now);

// Replaces the file at path with text so that a failure at any point leaves
// the old file whole: a temporary file beside it, flushed to disk and given
// the old file's mode and owner (a new file gets 0644 less the mask), renamed
// over it. A symbolic link is followed and its file replaced. When the file is
// a mount point (a file bind-mounted over it) rename cannot work, and the text
// is written in place instead.
[[nodiscard]] Result<void> replaceFile(const std::string& path, std::string_view text);

}  // namespace tarnwick
