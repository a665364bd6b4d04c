#pragma once
// The client-mount workflow: list, add, edit and delete the CIFS mounts of the
// fstab file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/fstab.hpp"
#include "formats/mountinfo.hpp"
#include "system/accounts.hpp"

namespace tarnwick {

// The client-mount menu, in a loop until Back; it reads the fstab file afresh
// for every pass.
[[nodiscard]] Result<void> setupClientMount(App& app);
// The rows of the client mount menu.
[[nodiscard]] const std::vector<tui::MenuOption>& clientMenuOptions();

// Reads the file whole and returns its CIFS entries. A read failure, a missing
// file included, gives "read <path>: <cause>" with the cause reachable.
[[nodiscard]] Result<std::vector<FstabMountEntry>> loadCIFSMountEntries(const std::string& fstabPath);
// The same for the App's fstabPath.
[[nodiscard]] Result<std::vector<FstabMountEntry>> loadCIFSMountEntries(const App& app);

// One pass of the workflow's steps, each returning to the menu.
[[nodiscard]] Result<void> addClientMount(App& app);
[[nodiscard]] Result<void> editClientMount(App& app, const std::vector<FstabMountEntry>& entries);
[[nodiscard]] Result<void> deleteClientMount(App& app, const std::vector<FstabMountEntry>& entries);
// Only the password of a mount, in its credentials file.
[[nodiscard]] Result<void> changeMountPassword(App& app, const std::vector<FstabMountEntry>& entries);
[[nodiscard]] Result<void> mountClientMount(App& app, const std::vector<FstabMountEntry>& entries);
[[nodiscard]] Result<void> unmountClientMount(App& app, const std::vector<FstabMountEntry>& entries);

// What is mounted now, from the App's mountinfo file; nothing when it cannot be read.
[[nodiscard]] std::vector<MountInfoEntry> currentMounts(const App& app);

// The entry the user picks, or nothing (no entries, or Back); the question
// names what the pick is for ("delete": "...the saved mount entry you want to delete.").
[[nodiscard]] Result<std::optional<FstabMountEntry>> selectCIFSMount(
    App& app, const std::vector<FstabMountEntry>& entries, std::string_view purpose = "change");

// The twelve questions of a mount, each offering the value of defaults.
[[nodiscard]] Result<CIFSMountConfig> collectCIFSMountConfig(App& app, const CIFSMountConfig& defaults);

// The share: picked from the server's list when smbclient can list it with
// the account given, else (or on request) typed.
[[nodiscard]] Result<std::string> askShareName(App& app, const CIFSMountConfig& config,
                                               const std::string& fallback);

// The SMB version menu, the current choice first; 1.0 only after a warning
// that names the risk. "" lets client and server agree.
[[nodiscard]] Result<std::string> askSMBVersion(App& app, const std::string& current);

// One sentence for each option of the line a user may wonder about.
[[nodiscard]] std::vector<std::string> explainMountOptions(const CIFSMountConfig& config);

// Shows the line and asks the question; on Yes saves the line (added when
// lineIndex is negative, else in place of rawLine, which must still be the
// line at lineIndex), then the credentials file, and reloads systemd. True when
// written. When the line cannot be saved the credentials file is not touched.
[[nodiscard]] Result<bool> confirmAndWriteClientMount(App& app, const CIFSMountConfig& config,
                                                      const std::string& line, int lineIndex,
                                                      const std::string& rawLine,
                                                      const std::string& question);

// Offers to mount the share now.
[[nodiscard]] Result<void> offerMountNow(App& app, const CIFSMountConfig& config);

// Reads the fstab file again and saves it with one line added (lineIndex
// negative), replaced (line not empty) or removed (line empty). A replaced or
// removed line must still be rawLine; otherwise nothing is saved and the
// error is kFstabChanged.
[[nodiscard]] Result<void> writeFstabLineChange(App& app, const std::string& line, int lineIndex,
                                                std::string_view rawLine);

struct OwnerGroup {
  std::string owner;
  std::string group;

  friend bool operator==(const OwnerGroup&, const OwnerGroup&) = default;
};

using GetenvFunc = std::function<std::string(const std::string& name)>;  // "" when unset
using CurrentUserFunc = std::function<Result<AccountRecord>()>;
using LookupUserFunc = std::function<Result<AccountRecord>(const std::string& name)>;
using LookupGroupIDFunc = std::function<Result<std::string>(const std::string& gid)>;  // the group's name

// The local owner and group proposed for the files of a new mount: the account
// that ran sudo (SUDO_USER, SUDO_GID) or else the current one. The group is a
// name when the look-up succeeds and the number otherwise.
[[nodiscard]] OwnerGroup defaultLocalMountOwnerGroup(const GetenvFunc& getenv,
                                                     const CurrentUserFunc& currentUser,
                                                     const LookupUserFunc& lookupUser,
                                                     const LookupGroupIDFunc& lookupGroupID);

// A new mount: every field empty, owner and group proposed from the system.
[[nodiscard]] CIFSMountConfig defaultCIFSMountConfig();

}  // namespace tarnwick
