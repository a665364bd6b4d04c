#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_conf.hpp"
#include "formats/smb_status.hpp"
#include "tui/menu.hpp"

namespace tarnwick {

// The Connections screen: every session with its shares, open files and
// locks, read from smbstatus (through sudo when Samba's state is root's);
// picking one offers to disconnect the client or close one of its shares.
// `l` reads the whole list in the viewer, `r` reads the list again. When smbstatus is missing or smbd does
// not run, it says so in one line and comes back.
[[nodiscard]] Result<void> showConnections(App& app);

// The shares a change touches: those `after` adds or changes, and those it
// deletes (names compare without case, as Samba compares them).
struct ShareChanges {
  std::vector<std::string> touched;  // added, changed or deleted
  std::vector<std::string> deleted;
};
[[nodiscard]] ShareChanges shareChanges(const Document& before, const Document& after);

// After a write that added, changed or deleted shares, before the reload (or
// restore) question: reads who is connected and prints, for each of those
// shares that clients use, one line saying how many. Gives the list read, for
// the offer after the reload; nullopt when no share was touched or the list
// cannot be read (smbd not running, no smbstatus), which prints nothing. An
// ordinary account is asked for sudo only when shares were deleted, since
// only the offer to close their connections needs the list.
[[nodiscard]] Result<std::optional<SmbStatus>> noteSharesInUse(App& app, const ShareChanges& changes);

// After deleted shares were written and Samba reloaded: when clients still
// have one of them connected, names them and offers to close their
// connections (default No), since smbd keeps a deleted share open for them
// until they disconnect.
[[nodiscard]] Result<void> offerCloseDeletedShares(App& app, const SmbStatus& status,
                                                   const std::vector<std::string>& deleted);

// The whole list as the viewer shows it: each session with its shares, open
// files and locks.
[[nodiscard]] std::vector<std::string> connectionsReport(const SmbStatus& status);

// The rows of the screen, one per session, and its subtitle (for tests and
// the benchmark: they hold everything the screen draws from the status).
[[nodiscard]] std::vector<tui::MenuOption> connectionRows(const SmbStatus& status);
[[nodiscard]] std::string connectionsSubtitle(const SmbStatus& status);

}  // namespace tarnwick
