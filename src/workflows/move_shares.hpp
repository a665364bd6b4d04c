#pragma once
// "Move shares to the registry" and "Move back to the file": the shares to
// move are marked in a list, what moves (and what smb.conf gains) is shown,
// and on Yes both stores are saved at once, each with its backup; the
// registry is read back before the shares leave smb.conf.

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/move.hpp"
#include "formats/samba_params.hpp"

namespace tarnwick {

// The rows the user marks shares in: one per share that can move ("[x]" when
// marked), then mark all, move and Back.
[[nodiscard]] std::vector<tui::MenuOption> moveMenuOptions(const std::vector<std::string>& shares,
                                                           const std::vector<bool>& marked);

// Runs the move. With unsavedEdits the question says that this session's
// edits go (both stores are read again afterwards). True when the stores may
// have changed: the caller reads them again.
[[nodiscard]] Result<bool> runMoveShares(App& app, MoveWay way, const ParameterTable& table,
                                         bool unsavedEdits);

}  // namespace tarnwick
