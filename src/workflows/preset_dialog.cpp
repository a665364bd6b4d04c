/*
 * Lets the user start a new share from a preset: a menu of presets, the names the chosen one needs
 * (asked until `presetSettings` accepts them and the named account and groups exist), then a panel
 * of the resulting settings, folder and ACL to accept or go back from. The accepted
 * `PresetSettings` is split two ways by `isFormSetting`: `presetRecord` turns the form's own keys
 * into the form's starting record, and `presetEdits` carries every other key as an edit of the new
 * share. `offerPresetFolder` prints the same `folderLine` and `folderAclLines` text the panel
 * showed, then creates the folder and applies owner, group, mode and ACL after a yes.
 */
#include "workflows/preset_dialog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "workflows/accounts.hpp"
#include "workflows/folders.hpp"
#include "workflows/protection.hpp"

namespace tarnwick {
namespace {

// The settings the share form asks for itself.
bool isFormSetting(std::string_view key) {
  // Uses `sambaNamesEqual`, the same comparison `presetRecord` uses. A key `presetRecord` picks up
  // is therefore never also passed on by `presetEdits`. "path" is the only form key that neither
  // function copies.
  for (std::string_view field : {"path", "comment", "browseable", "read only", "guest ok", "valid users"}) {
    if (sambaNamesEqual(key, field)) {
      return true;
    }
  }
  return false;
}

// Letters, so that they never clash with the row numbers the menu also takes.
std::string presetKey(PresetKind kind) {
  // The key is what the user types; the row's value (its index, set in `choosePreset`) is what
  // `chooseMenu` returns.
  switch (kind) {
    case PresetKind::PrivateShare:
      return "p";
    case PresetKind::GroupFolder:
      return "g";
    case PresetKind::ReadOnlyShare:
      return "r";
    case PresetKind::GuestDropBox:
      return "d";
    case PresetKind::TimeMachine:
      return "t";
  }
  // Reached only for a value outside the listed enumerators; the row then has no key.
  return "";
}

// Four octal digits with leading zeros. For example, 0755 gives "0755" and 02770 gives "2770".
std::string modeText(unsigned mode) {
  return fmt::format("{:04o}", mode);
}

// Owner and group go through `defaultString` with "unchanged" as the fallback, so the line always
// names all three parts.
std::string folderLine(const PresetFolder& folder) {
  return fmt::format("Folder: owner {}, group {}, mode {}", defaultString(folder.owner, "unchanged"),
                     defaultString(folder.group, "unchanged"), modeText(folder.mode));
}

// The ACL entries the preset's folder gets, in words.
std::vector<std::string> folderAclLines(const PresetFolder& folder) {
  // Only `set` and `setDefault` are filled, so `describeAclChange` words the preset's entries as
  // additions. Each line is prefixed "ACL: " to sit under the folder line in the panel and in
  // `offerPresetFolder`.
  AclChange change;
  change.set = folder.acl;
  change.setDefault = folder.defaultAcl;
  std::vector<std::string> lines;
  for (const std::string& line : describeAclChange(change)) {
    lines.push_back("ACL: " + line);
  }
  return lines;
}

// The groups a preset's answer names: one, or (a group folder) several.
std::vector<std::string> namedGroups(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& name : splitUsers(text)) {
    names.push_back(name);
  }
  return names;
}

// The account and the group a preset names must exist before the folder is
// given to them: each missing one is offered (useradd, groupadd). False when
// one is still missing, and the names are asked again.
Result<bool> namedAccountsExist(App& app, const SharePreset& preset, const PresetInput& input) {
  // A blank account is not checked here. A domain account passes once `ensureUsers` ran, without
  // the local `userExists` test.
  if (preset.needsAccount && !input.account.empty()) {
    TRY(ensureUsers(app, {input.account}));
    if (!isDomainAccount(input.account) && !app.users().userExists(input.account)) {
      app.showMessage("warn",
                      fmt::format("The account {} does not exist, so the folder cannot be given to it. "
                                  "Type another account, or let me create it.",
                                  quoted(input.account)));
      return false;
    }
  }
  // Each comma-separated group is checked in turn. An error from `ensureGroup` aborts the
  // dialogue, while a group still missing makes the caller ask the names again.
  for (const std::string& name : namedGroups(input.group)) {
    Result<bool> group = ensureGroup(app, name);
    if (!group) {
      return fail(group.error());
    }
    if (!*group) {
      app.showMessage("warn", fmt::format("The group {} does not exist, so the folder cannot be given to it. "
                                          "Type another group, or let me create it.",
                                          quoted(name)));
      return false;
    }
  }
  return true;
}

// The names a preset needs, asked until the preset takes them.
Result<PresetSettings> askPresetInput(App& app, const SharePreset& preset) {
  // `input` lives outside the loop, so each new round offers the last account and group typed as
  // defaults. The size prompt always starts blank.
  PresetInput input;
  for (;;) {
    if (preset.needsAccount) {
      auto account = app.promptDefault("Account the share is for", input.account);
      if (!account) {
        return fail(account.error());
      }
      input.account = trim(*account);
    }
    // A read-only share is asked for a group whatever its `needsGroup` says. The label depends on
    // the kind.
    if (preset.needsGroup || preset.kind == PresetKind::ReadOnlyShare) {
      const std::string label =
          preset.kind == PresetKind::GuestDropBox ? "Group whose members may read the files"
          : preset.kind == PresetKind::ReadOnlyShare
              ? "Group whose members may write (blank for nobody)"
              : "Group whose members read and write (several: separate them with commas)";
      auto group = app.promptDefault(label, input.group);
      if (!group) {
        return fail(group.error());
      }
      input.group = trim(*group);
    }
    if (preset.kind == PresetKind::TimeMachine) {
      auto size = app.promptDefault("Space the backups may take, such as 1T (blank for no limit)", "");
      if (!size) {
        return fail(size.error());
      }
      input.maxSize = trim(*size);
    }
    // A valid answer still has to pass the existence check; `false` from it restarts the loop
    // without a message of its own.
    auto settings = presetSettings(preset.kind, input);
    if (settings) {
      Result<bool> exist = namedAccountsExist(app, preset, input);
      if (!exist) {
        return fail(exist.error());
      }
      if (*exist) {
        return settings;
      }
      continue;
    }
    // A refusal from `presetSettings` is shown as a sentence: its first letter is upper-cased and
    // a full stop is added, and then the names are asked again.
    std::string why = settings.error().message();
    if (!why.empty()) {
      why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    }
    app.showMessage("warn", why + ".");
  }
}

}  // namespace

// A "No" at the end returns to the preset menu, and `askPresetInput` then starts from empty
// answers again.
Result<std::optional<ChosenPreset>> choosePreset(App& app) {
  std::vector<tui::MenuOption> rows;
  // Each row's value is its index in `sharePresets()`, which the choice is parsed back into.
  for (std::size_t i = 0; i < sharePresets().size(); ++i) {
    const SharePreset& preset = sharePresets()[i];
    rows.push_back({presetKey(preset.kind), fmt::format("{}", i), std::string(preset.name),
                    std::string(preset.description)});
  }
  rows.push_back({"b", "", "Back", "Return to the server menu."});
  for (;;) {
    auto choice = app.chooseMenu(
        "Kind Of Share", "Start from a preset: the share form then shows its values as defaults.", {}, rows);
    if (!choice) {
      return fail(choice.error());
    }
    // Only the Back row has an empty value.
    if (choice->empty()) {
      return std::optional<ChosenPreset>();
    }
    // `std::stoul` turns the row's value back into the index, and `at()` bounds-checks it.
    const SharePreset& preset = sharePresets().at(std::stoul(*choice));
    auto settings = askPresetInput(app, preset);
    if (!settings) {
      return fail(settings.error());
    }
    // Panel order: "key = value" for every setting, then a blank line, the folder line, its ACL
    // lines, and the protection offer when the preset has one.
    std::vector<std::string> lines;
    for (const auto& s : settings->settings) {
      lines.push_back(fmt::format("{} = {}", s.key, s.value));
    }
    lines.emplace_back("");
    lines.push_back(folderLine(settings->folder));
    for (const std::string& line : folderAclLines(settings->folder)) {
      lines.push_back(line);
    }
    if (std::string offered = presetProtectionLine(preset.kind); !offered.empty()) {
      lines.push_back(std::move(offered));
    }
    app.showPanel(std::string(preset.name), std::string(preset.description), lines);
    auto use = app.confirm("Use these settings", true);
    if (!use) {
      return fail(use.error());
    }
    if (*use) {
      return std::optional<ChosenPreset>(ChosenPreset{preset.kind, std::move(*settings)});
    }
  }
}

// Reads only read only, guest ok, browseable, valid users and comment. When a key appears twice
// the later value wins, and every other key is left for `presetEdits`.
ShareConfig presetRecord(const PresetSettings& preset) {
  ShareConfig cfg;
  for (const auto& s : preset.settings) {
    if (sambaNamesEqual(s.key, "read only")) {
      cfg.readOnly = s.value;
    } else if (sambaNamesEqual(s.key, "guest ok")) {
      cfg.guestOK = s.value;
    } else if (sambaNamesEqual(s.key, "browseable")) {
      cfg.browseable = s.value;
    } else if (sambaNamesEqual(s.key, "valid users")) {
      cfg.validUsers = splitUsers(s.value);
    } else if (sambaNamesEqual(s.key, "comment")) {
      cfg.comment = s.value;
    }
  }
  return cfg;
}

// Keeps the settings' order and skips exactly what `isFormSetting` matches.
std::vector<SettingEdit> presetEdits(const PresetSettings& preset) {
  std::vector<SettingEdit> edits;
  for (const auto& s : preset.settings) {
    if (!isFormSetting(s.key)) {
      edits.push_back({s.key, s.value});
    }
  }
  return edits;
}

// "No" returns success and leaves the folder untouched.
Result<void> offerPresetFolder(App& app, const std::string& path, const PresetFolder& folder) {
  app.println("");
  app.printf("This kind of share needs its folder {} set up as follows.\n", path);
  app.println(folderLine(folder));
  for (const std::string& line : folderAclLines(folder)) {
    app.println(line);
  }
  auto prepare = app.confirm("Prepare this folder now", true);
  if (!prepare) {
    return fail(prepare.error());
  }
  if (!*prepare) {
    return {};
  }
  // Permissions are applied only when the folder could be created.
  Result<void> done = createDirectory(app, path);
  if (done) {
    PermissionRecommendation acl;
    acl.acl = folder.acl;
    acl.defaultAcl = folder.defaultAcl;
    done = applyFolderPermissions(app, path, folder.owner, folder.group, modeText(folder.mode), false, acl);
  }
  if (!done) {
    // A cancel ends the dialogue. Any other failure is only a warning, so adding the share goes
    // on.
    if (is(done.error(), kCancelled)) {
      return done;
    }
    app.showMessage("warn", fmt::format("I couldn't prepare the folder: {}. Saving offers it again.",
                                        done.error().message()));
    return {};
  }
  app.printf("Prepared folder {}\n", path);
  return {};
}

}  // namespace tarnwick
