#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"

namespace tarnwick {

// For every name of a share's valid-users list that has no local account:
// offers to create it (useradd), then a Samba password for it. Names are used
// exactly as given; one beginning with "-" is refused before anything runs.
// Groups and substitutions (@staff, +staff, &net, %S) are passed over.
[[nodiscard]] Result<void> ensureUsers(App& app, const std::vector<std::string>& entries);

// Creates a file-sharing service account: no home directory, no login shell.
// Prints nothing on success.
[[nodiscard]] Result<void> createUser(App& app, const std::string& name);

// Creates a group with groupadd, through sudo when rights are missing. Prints
// nothing on success.
[[nodiscard]] Result<void> createGroup(App& app, const std::string& name);

// For a group that does not exist: offers to create it (groupadd). True when
// the group exists afterwards; a name beginning with "-" is refused.
[[nodiscard]] Result<bool> ensureGroup(App& app, const std::string& name);

// Explains and asks whether to set a Samba password for name now.
[[nodiscard]] Result<void> offerSetSambaPassword(App& app, const std::string& name);

// Runs "smbpasswd -a name" in the foreground, so that smbpasswd itself asks
// for the password on the terminal; with the sudo retry.
[[nodiscard]] Result<void> setSambaPassword(App& app, const std::string& name);

// Deletes the local account (its home and files stay) and, on request, its
// Samba password. Prints no success message of its own.
[[nodiscard]] Result<void> deleteUser(App& app, const std::string& name);

}  // namespace tarnwick
