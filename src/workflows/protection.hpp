#pragma once
// The share's protection screen: previous versions, the recycle bin and its
// retention rule, the audit log and its viewer.

#include <string>

#include "app/app.hpp"
#include "core/protection.hpp"
#include "formats/samba_params.hpp"
#include "formats/share_presets.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// The submenu of one share. Settings change the document in memory, saved
// with "Write and exit"; the retention rule is a file of its own, written (or
// removed) at once after it was shown and the user agreed.
[[nodiscard]] Result<void> editProtection(App& app, Document& doc, const std::string& sectionName,
                                          const ParameterTable& table);

// Applies switches to the share in memory and shows what they mean; their
// retention rule is shown first and written (or removed) after a yes. A
// choice the share's folder cannot take (no snapshots) is said, and changes
// nothing.
[[nodiscard]] Result<void> applyProtection(App& app, Document& doc, const std::string& sectionName,
                                           const ParameterTable& table, const ProtectionChoice& choice);

// After a share was added from a preset: offers the switches that suit the
// preset (previous versions only when its folder has snapshots), each with
// the preset's answer first, and applies those taken.
[[nodiscard]] Result<void> offerPresetProtection(App& app, Document& doc, const std::string& sectionName,
                                                 PresetKind kind);

// What offerPresetProtection will offer for the preset, as a line for its
// panel; empty when it offers nothing.
[[nodiscard]] std::string presetProtectionLine(PresetKind kind);

// The audit lines of the share, filtered by user, file or operation, newest
// first, in the viewer: from the journal or syslog, and from Samba's own log
// as doc names it.
[[nodiscard]] Result<void> viewAuditLog(App& app, const Document& doc, const std::string& share);

}  // namespace tarnwick
