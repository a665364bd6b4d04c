#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"
#include "tui/menu.hpp"
#include "workflows/config_docs.hpp"

namespace tarnwick {

// The rows of the share chooser: one per share section, keyed 1, 2, ... in
// file order, then Back.
[[nodiscard]] std::vector<tui::MenuOption> shareMenuOptions(const Document& doc);
// The same over smb.conf and the registry: the file's shares, then the
// registry's, marked "(registry)"; a file's share that Samba does not serve
// (the registry has one of that name, or config backend = registry) is
// marked "(not served)".
[[nodiscard]] std::vector<tui::MenuOption> shareMenuOptions(const ConfigDocs& docs);

// Lets the user pick a share. nullptr when there is none or the user went Back.
[[nodiscard]] Result<std::shared_ptr<Section>> selectShare(App& app, const Document& doc);

// A share picked among both stores.
struct ChosenShare {
  StoreKind store = StoreKind::File;
  std::shared_ptr<Section> section;  // nullptr: none, or Back
};
[[nodiscard]] Result<ChosenShare> selectShare(App& app, const ConfigDocs& docs);

// Where a new share goes: asked when smb.conf includes the registry, the
// registry with config backend = registry, smb.conf otherwise; nothing for Back.
[[nodiscard]] Result<std::optional<StoreKind>> chooseNewShareStore(App& app, const ConfigDocs& docs);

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
// The same over smb.conf and the registry: each share is changed where it is kept.
[[nodiscard]] Result<void> addShare(App& app, ConfigDocs& docs);
[[nodiscard]] Result<void> addShareFromPreset(App& app, ConfigDocs& docs);
[[nodiscard]] Result<void> editShare(App& app, ConfigDocs& docs);
[[nodiscard]] Result<void> deleteShare(App& app, ConfigDocs& docs);

// True for the name of Samba's server-wide section, in any case.
[[nodiscard]] bool isReservedShareName(std::string_view name);

}  // namespace tarnwick
