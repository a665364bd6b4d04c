#pragma once
// The screen of every setting of one section, as Samba reads it: the share
// editor opens it for a share, Server settings for [global].

#include <string>
#include <string_view>

#include "app/app.hpp"
#include "formats/samba_params.hpp"
#include "formats/smb_conf.hpp"
#include "workflows/config_docs.hpp"

namespace tarnwick {

// Samba's own table of parameters, from `testparm --show-all-parameters`, or
// from the App's cache folder while testparm is the same file as when it was
// kept there, as the commands read it. When testparm is missing or says
// something unreadable: an empty table, with one warning line printed, so
// that names and values are taken as typed.
[[nodiscard]] ParameterTable loadParameterTable(App& app);

// The settings screen over the section named `sectionName` (the first match):
// lists every setting once with the value Samba reads, and adds, changes and
// removes any of them, checked against the table for a share or for [global].
[[nodiscard]] Result<void> editSectionSettings(App& app, Document& doc, const std::string& sectionName,
                                               const ParameterTable& table, ParameterScope scope);

// Asks a new value for the setting `key` (checked as for the screen's scope)
// and writes it: the screen's change, for rows such as Workgroup.
[[nodiscard]] Result<void> changeSetting(App& app, Document& doc, const std::string& sectionName,
                                         const ParameterTable& table, ParameterScope scope,
                                         std::string_view key);

// The share editor's "All settings of a share": choose a share, then its screen.
// table is loadParameterTable's, read once by the caller.
[[nodiscard]] Result<void> editShareSettings(App& app, Document& doc, const ParameterTable& table);
// The same over smb.conf and the registry: the share's settings where it is kept.
[[nodiscard]] Result<void> editShareSettings(App& app, ConfigDocs& docs, const ParameterTable& table);

}  // namespace tarnwick
