#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_status.hpp"
#include "tui/menu.hpp"

namespace tarnwick {

// The Connections screen: every session with its shares, open files and
// locks, read from smbstatus (through sudo when Samba's state is root's);
// picking one offers to disconnect the client or close one of its shares.
// `r` reads the list again. When smbstatus is missing or smbd does not run,
// it says so in one line and comes back.
[[nodiscard]] Result<void> showConnections(App& app);

// After shares were deleted and written: when clients still have one of them
// connected, names them and offers to close their connections (default No).
// Prints nothing when nobody uses them or the connections cannot be read.
[[nodiscard]] Result<void> offerCloseDeletedShares(App& app, const std::vector<std::string>& deleted);

// The rows of the screen, one per session, and its subtitle (for tests and
// the benchmark: they hold everything the screen draws from the status).
[[nodiscard]] std::vector<tui::MenuOption> connectionRows(const SmbStatus& status);
[[nodiscard]] std::string connectionsSubtitle(const SmbStatus& status);

}  // namespace tarnwick
