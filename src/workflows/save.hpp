#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/checks.hpp"
#include "core/store.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// Saves the Samba configuration: has testparm check the new text (a text it
// rejects is not saved over a file it accepts; over a file it rejects already,
// only when the user says so), checks the share folders, keeps a
// timestamped backup beside the file, then replaces the file with the
// document's text, offering sudo when rights are missing. Prints where both went.
// Given the text the file held when it was read, writes nothing when the file
// no longer holds it (another program changed it meanwhile).
[[nodiscard]] Result<void> writeConfig(App& app, const Document& doc,
                                       std::optional<std::string> readText = std::nullopt);
// The same save of a whole text, testparm check included, without the folder
// check (a restored backup).
[[nodiscard]] Result<void> writeConfigText(App& app, const std::string& text,
                                           std::optional<std::string> readText = std::nullopt);

// The steps of writeConfig one by one, for a save of smb.conf and the
// registry together: testparm's check of the new text, and the save alone.
[[nodiscard]] Result<void> checkConfigText(App& app, const std::string& text,
                                           const std::optional<std::string>& readText);
[[nodiscard]] Result<void> saveConfigText(App& app, const std::string& text,
                                          const std::optional<std::string>& readText);

// Saves the complete new text of the fstab file the same way; prints nothing
// on success (but where the backup went, with reportBackup), and writes
// nothing (no backup either) when the file already holds the text.
[[nodiscard]] Result<void> writeFstabContents(App& app, const std::string& text, bool reportBackup = false);

// The privileged halves of the saves above: asks, then through sudo makes the
// backup and renames the new text over the file (from a private temporary file
// that is removed on every way out), keeping its owner, group and mode.
[[nodiscard]] Result<void> writeConfigWithPrivilegeRetry(App& app, const std::string& text,
                                                         const std::string& backupPath);
[[nodiscard]] Result<void> writeFstabWithPrivilegeRetry(App& app, const std::string& text,
                                                        const std::string& backupPath);

}  // namespace tarnwick
