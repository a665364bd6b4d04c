#pragma once
// Kinds of share people make, each a few settings an experienced Samba
// administrator would write for it, and the folder it needs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "formats/permissions.hpp"
#include "formats/posix_acl.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

enum class PresetKind { PrivateShare, GroupFolder, ReadOnlyShare, GuestDropBox, TimeMachine };

struct SharePreset {
  PresetKind kind;
  std::string_view name;         // "Private share"
  std::string_view description;  // one line
  bool needsAccount = false;     // PresetInput::account must be given
  bool needsGroup = false;       // PresetInput::group must be given
};

// Every preset, in the order they are offered.
[[nodiscard]] const std::vector<SharePreset>& sharePresets();
[[nodiscard]] const SharePreset& sharePreset(PresetKind kind);

struct PresetInput {
  std::string account;  // the owner (private share, Time Machine)
  // The members (group folder: one group, or several separated by commas or
  // blanks), the readers (drop box) or the one group that may write (the
  // read-only share; empty: nobody).
  std::string group;
  std::string maxSize;  // Time Machine: the space backups may take, such as 1T; empty for no limit
};

struct PresetSetting {
  std::string key;
  std::string value;

  friend bool operator==(const PresetSetting&, const PresetSetting&) = default;
};

// The share folder a preset works with. An empty owner or group leaves it as it is.
struct PresetFolder {
  std::string owner;
  std::string group;
  unsigned mode = 0;
  // ACL entries besides the mode: where more than one group needs rights of
  // its own, or new files must keep a group's rights whatever made them.
  std::vector<AclEntry> acl{};
  std::vector<AclEntry> defaultAcl{};
};

struct PresetSettings {
  std::vector<PresetSetting> settings;  // in the order to write them
  PresetFolder folder;
};

// The settings of a preset for the given account and group; refused when a
// needed name is missing or is no name Samba could read in a list.
[[nodiscard]] Result<PresetSettings> presetSettings(PresetKind kind, const PresetInput& input);

// The preset a section was made from, known by the settings Samba reads in it,
// and the folder that preset needs. The drop box's readers are named only by
// the folder's group, which the file does not hold: that group is left empty.
// The read-only preset is told apart from any other read-only share only
// with its group that may write.
struct RecognisedPreset {
  PresetKind kind;
  PresetFolder folder;
};
[[nodiscard]] std::optional<RecognisedPreset> recognisePreset(const Section& section);

// The protection switches that suit a kind of share, each with the answer
// offered first; a switch left absent (or false) is not offered.
struct PresetProtection {
  bool previousVersions = false;   // offered (yes first) when the folder has snapshots
  std::optional<int> recycleDays;  // a recycle bin offered, with these days (0: for ever)
  std::optional<bool> audit;       // the audit log offered, with this answer first
};
[[nodiscard]] PresetProtection presetProtection(PresetKind kind);

// The folder permissions a section made from a preset needs, with why; nothing
// for a section that is no preset's.
[[nodiscard]] std::optional<PermissionRecommendation> presetPermissions(const Section& section);

}  // namespace tarnwick
