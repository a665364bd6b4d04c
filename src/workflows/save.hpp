#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "system/files.hpp"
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

}  // namespace tarnwick
