#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"
#include "formats/passwd.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// The user-management menu over the accounts the shares of `doc` name. It
// never changes the Document.
[[nodiscard]] Result<void> manageUsers(App& app, const Document& doc);
// The rows of the user-management menu.
[[nodiscard]] const std::vector<tui::MenuOption>& usersMenuOptions();
[[nodiscard]] Result<void> checkShareAccounts(App& app, const Document& doc);
[[nodiscard]] Result<void> deleteUnusedAccount(App& app, const Document& doc);
[[nodiscard]] Result<void> changeSambaPassword(App& app, const Document& doc);

// The usable lines of a passwd-format file, in file order; a read error is returned unchanged.
[[nodiscard]] Result<std::vector<PasswdEntry>> readPasswdEntries(const std::string& path);

}  // namespace tarnwick
