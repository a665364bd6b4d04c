#pragma once

#include <limits>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "formats/smb_conf.hpp"
#include "tui/menu.hpp"
#include "workflows/config_docs.hpp"

namespace tarnwick {

// The share editor: the server menu over the shares of the configuration file,
// in a loop until the user writes, quits or cancels.
[[nodiscard]] Result<void> runServerWorkflow(App& app);

// The server menu's context lines: "Current shares:" and one "  name -> path"
// line per share, for at most `most` shares, or "  none yet".
[[nodiscard]] std::vector<std::string> serverMenuIntro(
    const Document& doc, std::size_t most = std::numeric_limits<std::size_t>::max());
// The same over smb.conf and the registry: the file's shares (one that Samba
// does not serve marked so), then the registry's, marked "(registry)".
[[nodiscard]] std::vector<std::string> serverMenuIntro(
    const ConfigDocs& docs, std::size_t most = std::numeric_limits<std::size_t>::max());
// The rows of the server menu: the everyday ones, and "More…" for the rest.
[[nodiscard]] const std::vector<tui::MenuOption>& serverMenuOptions();
// The rows of the "More…" submenu; their keys also work in the server menu.
[[nodiscard]] const std::vector<tui::MenuOption>& moreMenuOptions();

}  // namespace tarnwick
