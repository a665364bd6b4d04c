#pragma once
// The share's protection screen: previous versions, the recycle bin and its
// retention rule, the audit log and its viewer.

#include <string>

#include "app/app.hpp"
#include "formats/samba_params.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// The submenu of one share. Settings change the document in memory, saved
// with "Write and exit"; the retention rule is a file of its own, written (or
// removed) at once after it was shown and the user agreed.
[[nodiscard]] Result<void> editProtection(App& app, Document& doc, const std::string& sectionName,
                                          const ParameterTable& table);

// The audit lines of the share, filtered by user, file or operation, newest
// first, in the viewer.
[[nodiscard]] Result<void> viewAuditLog(App& app, const std::string& share);

}  // namespace tarnwick
