#pragma once

#include "app/app.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// The configuration file is missing: explain, offer to install Samba with the
// system's package manager, and read the file the package created. Errors are
// the not-exist error (no manager, or the user said No), the cancel, a failed
// installation, or a file still unreadable afterwards.
[[nodiscard]] Result<Document> handleMissingConfig(App& app);

}  // namespace tarnwick
