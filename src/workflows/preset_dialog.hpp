#pragma once
// The optional first question of a new share: a kind of share (a preset),
// its names asked for, its settings shown before they are used.

#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/edits.hpp"
#include "formats/share.hpp"
#include "formats/share_presets.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

struct ChosenPreset {
  PresetKind kind;
  PresetSettings settings;
};

// Offers the presets; for a preset, asks the names it needs, shows its
// settings and the folder it wants, and asks to use them (No goes back to the
// choice). Absent for "Back".
[[nodiscard]] Result<std::optional<ChosenPreset>> choosePreset(App& app);

// The share form's starting record for a preset: its read only, guest ok and
// valid users, so that the form shows them as defaults.
[[nodiscard]] ShareConfig presetRecord(const PresetSettings& preset);

// The preset's settings that the share form does not ask for, as edits of
// the new share.
[[nodiscard]] std::vector<SettingEdit> presetEdits(const PresetSettings& preset);

// Offers to create the share's folder now and give it the owner, group and
// mode the preset needs. A failure is shown and is no error: the save offers
// the folder again.
[[nodiscard]] Result<void> offerPresetFolder(App& app, const std::string& path, const PresetFolder& folder);

}  // namespace tarnwick
