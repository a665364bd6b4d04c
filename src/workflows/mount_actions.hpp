#pragma once
// The system actions around a client mount: the CIFS tools, the mount folder,
// mounting, the systemd reload and the credentials file of each mount.

#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/mounts.hpp"
#include "formats/fstab.hpp"
#include "system/files.hpp"

namespace tarnwick {

// No error means mount.cifs can be found; offers to install it when it cannot.
[[nodiscard]] Result<void> ensureCIFSUtilsInstalled(App& app);

// No error means path is a folder (symbolic links followed); offers to create it when it is missing.
[[nodiscard]] Result<void> ensureMountPoint(App& app, const std::string& path);

// Runs "mount <path>", which reads the share and its options from the saved
// fstab line, with the sudo retry. A failure passes on what mount (or
// mount.cifs) said on its standard error: "mount /mnt/x: mount error(13):
// Permission denied".
[[nodiscard]] Result<void> mountCIFS(App& app, const std::string& path);
// The same with "umount <path>": "unmount /mnt/x: target is busy."
[[nodiscard]] Result<void> unmountCIFS(App& app, const std::string& path);

// A mount tool's reason, for an error that already names the tool and the
// folder: the first line of its standard error that holds anything, with
// control characters made visible, the tool's own "mount: " and the folder
// taken off its start, and cut to a few hundred bytes. Empty when it said nothing.
[[nodiscard]] std::string mountToolReason(std::string_view program, std::string_view path,
                                          std::string_view standardError);

// Runs "systemctl daemon-reload" when systemd runs this system (the App's
// systemdMarker exists) and systemctl can be found; does nothing otherwise.
[[nodiscard]] Result<void> reloadSystemdIfNeeded(App& app);

// Writes the user name, password and domain of config to its CredentialsFile,
// owned by root with mode 0600 from the moment it holds the password, its
// folder created owned by root with mode 0700. As root directly (a private
// temporary file renamed over the old one); otherwise through sudo install
// from a temporary file only this user can read, removed on every way out.
// The password never reaches a command line.
[[nodiscard]] Result<void> saveCIFSCredentials(App& app, const CIFSMountConfig& config);

// The settings of a credentials file, read with root rights (through sudo,
// captured and never shown, when not root). A missing file gives empty values.
[[nodiscard]] Result<CIFSCredentials> loadCIFSCredentials(App& app, const std::string& path);

// Removes a credentials file with root rights; a missing file counts as removed.
[[nodiscard]] Result<void> removeCIFSCredentials(App& app, const std::string& path);

}  // namespace tarnwick
