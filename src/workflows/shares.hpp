#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"
#include "tui/menu.hpp"

namespace tarnwick {

// The rows of the share chooser: one per share section, keyed 1, 2, ... in
// file order, then Back.
[[nodiscard]] std::vector<tui::MenuOption> shareMenuOptions(const Document& doc);

// Lets the user pick a share. nullptr when there is none or the user went Back.
[[nodiscard]] Result<std::shared_ptr<Section>> selectShare(App& app, const Document& doc);

// The seven-field share form, starting from `existing`.
[[nodiscard]] Result<ShareConfig> collectShareConfig(App& app, const ShareConfig& existing);

// The operations behind the server menu; they change only the Document in memory
// (and the accounts the share names, through ensureUsers).
[[nodiscard]] Result<void> addShare(App& app, Document& doc);
// Asks the kind of share, then runs the same form as addShare with the
// preset's values as defaults; Back adds nothing.
[[nodiscard]] Result<void> addShareFromPreset(App& app, Document& doc);
[[nodiscard]] Result<void> editShare(App& app, Document& doc);
[[nodiscard]] Result<void> deleteShare(App& app, Document& doc);

// True for the name of Samba's server-wide section, in any case.
[[nodiscard]] bool isReservedShareName(std::string_view name);

}  // namespace tarnwick
