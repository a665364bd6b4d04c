#pragma once
// A whole desired state of the shares, made into one plan: every share of the
// document checked as `shares set` checks its flags, then one ShareEdit per
// share and, when pruning, one ShareRemoval per share the document does not
// name. Either every share is taken or none is.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/edits.hpp"
#include "core/protection.hpp"
#include "formats/samba_params.hpp"
#include "formats/share_document.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// Sections a prune leaves alone unless the document names them: Samba's
// special shares.
[[nodiscard]] bool keptFromPrune(std::string_view sectionName);

// What the plan does to one share.
struct DesiredResult {
  enum class Kind { Added, Changed, Unchanged, Removed } kind = Kind::Unchanged;
  std::string name;  // as the file names it (as the document does for a new share)
};
[[nodiscard]] std::string_view resultWord(DesiredResult::Kind kind);

struct DesiredApplied {
  std::vector<DesiredResult> results;  // the document's shares in its order, then the removed ones
  // The recycle bins' retention rules to write or remove, each with the
  // index of its share in results: those of the shares' switches, and the
  // rule of every share removed.
  std::vector<std::pair<std::size_t, TmpfilesRule>> rules;
  std::vector<std::string> notes;  // what the switches mean: "Samba will offer 2 previous versions ..."
};

// The settings of one share of the document, each checked against Samba's
// table (or taken as typed when it is empty): what `shares set` would write
// for the same flags. Refusals name the share and the field.
[[nodiscard]] Result<std::vector<SettingEdit>> desiredEdits(const DesiredShare& share,
                                                            const ParameterTable& table);

// Applies the document to doc: every share checked first, then one plan (the
// protection switches' settings and the [global] log level they need
// included). A refusal leaves doc unchanged. A prune also keeps the shares
// named in keep (those the document puts into another store).
[[nodiscard]] Result<DesiredApplied> applyDesiredShares(Document& doc, const DesiredShares& desired,
                                                        const ParameterTable& table, bool prune,
                                                        const std::vector<std::string>& keep = {});

}  // namespace tarnwick
