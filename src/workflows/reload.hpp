#pragma once

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/cluster.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// After smb.conf was written: when smbd runs, offers to reload it so the new
// settings take effect now, and says whether that worked; when it does not
// run, says so and names the command that starts it here. A failed reload is
// reported and leaves the written file as it is; only a cancel is an error.
[[nodiscard]] Result<void> offerReload(App& app);

// The same after a change of this configuration; on a cluster (clustering =
// yes) the reload reaches Samba on every node through CTDB's messaging, with
// a line per node saying whether it reloaded, and a node that is down named.
[[nodiscard]] Result<void> offerReload(App& app, const Document& doc, ChangeKept kept = ChangeKept::File);

}  // namespace tarnwick
