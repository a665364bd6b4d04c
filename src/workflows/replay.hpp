#pragma once
// The session's edits of smb.conf kept as plans: each edit a dialogue confirms
// is applied through here and kept, so that when another program changes the
// file before "Write and exit", the same edits can be applied again on the
// file's new text instead of the session being lost.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/error.hpp"
#include "core/edits.hpp"
#include "formats/samba_params.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// Applies plan to doc and, when the document takes it, keeps replayed (the
// plan itself when not given) in app.configPlans: what is applied again on a
// newer text. A dialogue gives a narrower plan to keep when its plan restates
// values the user left as they were, which would undo another program's
// change of them.
[[nodiscard]] Result<Applied> applySessionPlan(App& app, Document& doc, const Plan& plan,
                                               const ParameterTable& table,
                                               std::optional<Plan> replayed = std::nullopt);

// The file read again with the session's edits applied on it.
struct ReappliedConfig {
  std::shared_ptr<const std::string> text;  // the file's text now
  Document read;                            // that text, unchanged
  Document edited;                          // with this session's plans applied
};

// Told that another program changed the file after readText was read and
// before the save: says so once and offers to read the file again and apply
// this session's plans on it. On yes, names the plans the new text no longer
// takes (and drops them from app.configPlans), shows what the other program
// changed and what "Write and exit" would change now, and returns the new
// state; on no (or a file that cannot be read again, said as a warning),
// nothing.
[[nodiscard]] Result<std::optional<ReappliedConfig>> offerReapply(App& app, const std::string& readText,
                                                                  const ParameterTable& table);

// The store another program changed: its name on the screen and its text now.
struct ReapplyTarget {
  StoreKind store = StoreKind::File;
  std::string name;
  std::function<Result<std::string>()> reread;
};
// The same for either store: only the session's plans for that store are
// applied again (and dropped from app.configPlans when the new text refuses
// them); the other store's plans stay as they were.
[[nodiscard]] Result<std::optional<ReappliedConfig>> offerReapply(App& app, const std::string& readText,
                                                                  const ParameterTable& table,
                                                                  const ReapplyTarget& target);

}  // namespace tarnwick
