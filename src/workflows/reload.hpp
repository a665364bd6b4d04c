#pragma once

#include "app/app.hpp"
#include "base/error.hpp"

namespace tarnwick {

// After smb.conf was written: when smbd runs, offers to reload it so the new
// settings take effect now, and says whether that worked; when it does not
// run, says so and names the command that starts it here. A failed reload is
// reported and leaves the written file as it is; only a cancel is an error.
[[nodiscard]] Result<void> offerReload(App& app);

}  // namespace tarnwick
