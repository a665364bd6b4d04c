#pragma once
// Moving shares between smb.conf and Samba's registry, so that neither is
// ever left without them or half-written: to the registry, the shares are
// imported first (the registry's backup kept), the registry is read again and
// must hold exactly what it held and the shares moved, and only then do they
// leave smb.conf (with its backup), which gets include = registry when it
// lacks it. Back to the file, the file takes them first, then they leave the
// registry. A step that fails puts back what the steps before it changed.

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/registry.hpp"
#include "core/store.hpp"
#include "formats/samba_params.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// Which way shares move.
enum class MoveWay { ToRegistry, ToFile };

// What a move will do, planned on one reading of both stores.
struct MovePlan {
  MoveWay way = MoveWay::ToRegistry;
  std::vector<std::string> shares;  // as the store they leave names them
  Snapshot file;                    // both stores as read
  Snapshot registry;
  std::string fileText;  // both texts after the move
  std::string registryText;
  bool includeAdded = false;  // smb.conf gets include = registry
  bool commentsLeft = false;  // comment lines of the shares moved stay only in smb.conf's backup
};

// Plans the move of the named shares. Refuses a name that is not a share of
// the store it leaves, one the other store already has, a share smb.conf
// holds twice, and a move back to the file when smb.conf says config backend
// = registry (Samba would then serve none of them).
[[nodiscard]] Result<MovePlan> planMove(MoveWay way, const Snapshot& file, const Snapshot& registry,
                                        const std::vector<std::string>& shares);

// What a move did.
struct Moved {
  std::string fileBackup;
  std::string registryBackup;
};

// Carries a plan out on the stores (each refuses with kChangedMeanwhile when
// it no longer holds what the plan read). Shares read back from the registry
// are compared as Samba reads them, through table.
[[nodiscard]] Result<Moved> moveShares(const MovePlan& plan, ConfigStore& file, RegistryStore& registry,
                                       const ParameterTable& table);

}  // namespace tarnwick
