/*
 * Lists, adds, changes and removes the settings of one section, either [global] or a share, and
 * checks names and values before anything is written. editSectionSettings loops: each pass
 * re-reads the section, builds numbered rows from effectiveSettings, and hands the choice to
 * askKey, actOnSetting or the protection and permissions screens. Every write is a one-edit Plan
 * passed to applySessionPlan. Values are asked for until checkValue passes. Names typed in
 * inverted form are written as the opposite yes or no, and values that run commands need a
 * separate confirmation. loadParameterTable warns when testparm's list is unavailable and returns
 * the table it got, which may be empty.
 */
#include "workflows/share_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "core/checks.hpp"
#include "core/edits.hpp"
#include "formats/security_review.hpp"
#include "workflows/permissions.hpp"
#include "workflows/protection.hpp"
#include "workflows/replay.hpp"
#include "workflows/shares.hpp"

namespace tarnwick {
namespace {

// An error of the checks as a sentence for the status frame.
std::string sentence(std::string_view text) {
  // Capitalises an ASCII lowercase first letter and adds a period unless the text ends in "." or
  // "?": "the path must be absolute…folder" becomes "The path must be absolute…folder.".
  std::string line(text);
  if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') {
    line[0] = static_cast<char>(line[0] - 'a' + 'A');
  }
  if (!line.ends_with('.') && !line.ends_with('?')) {
    line += '.';
  }
  return line;
}

// The section the screen works on: [global] (or [globals]) for the server,
// the first section of that name for a share.
std::shared_ptr<Section> findTarget(const Document& doc, const std::string& name, ParameterScope scope) {
  // For the server the name argument is ignored, and the first section that isGlobalSectionName
  // accepts is used, whether [global] or [globals].
  if (scope == ParameterScope::Global) {
    for (const auto& section : doc.sections) {
      if (isGlobalSectionName(section->name)) {
        return section;
      }
    }
    return nullptr;
  }
  return doc.findSection(name);
}

// Sets or removes one setting of the section through the core's plan.
Result<void> applySetting(App& app, Document& doc, const std::string& sectionName, ParameterScope scope,
                          const ParameterTable& table, SettingEdit edit) {
  // The plan holds exactly one edit: a GlobalEdit for the server, or a ShareEdit naming the
  // section for a share.
  Plan plan;
  if (scope == ParameterScope::Global) {
    plan.edits.emplace_back(GlobalEdit{{std::move(edit)}});
  } else {
    plan.edits.emplace_back(ShareEdit{sectionName, {std::move(edit)}, std::nullopt, false, true});
  }
  // Only success matters here; the Applied value is dropped.
  Result<Applied> applied = applySessionPlan(app, doc, plan, table);
  if (!applied) {
    return fail(applied.error());
  }
  return {};
}

// The section as it is now, or an empty one of that name.
Section currentSection(const Document& doc, const std::string& name, ParameterScope scope) {
  auto found = findTarget(doc, name, scope);
  // Returns a copy, so later edits of doc do not change it. A missing section gives an empty one,
  // which lists as "No settings yet."; for the server it is named "global".
  return found ? *found : Section(scope == ParameterScope::Global ? "global" : name);
}

std::string sectionTitle(const std::string& name, ParameterScope scope) {
  return scope == ParameterScope::Global ? "[global]" : "[" + name + "]";
}

// What to tell about a setting in its row: several lines, deprecated, a
// server-wide setting Samba ignores in a share, a name Samba does not know.
std::string rowNote(const EffectiveSetting& s, const ParameterTable& table, ParameterScope scope) {
  std::vector<std::string> notes;
  // For example, path set on three lines gives the note "set on 3 lines; Samba reads the last".
  if (s.lineIndexes.size() > 1) {
    notes.push_back(fmt::format("set on {} lines; Samba reads the last", s.lineIndexes.size()));
  }
  if (s.parameter != nullptr) {
    if (s.parameter->deprecated) {
      notes.emplace_back("deprecated");
    }
    if (scope == ParameterScope::Share && s.parameter->scope == ParameterScope::Global) {
      notes.emplace_back("server-wide: Samba ignores it in a share");
    }
  } else if (!table.empty() && s.name.find(':') == std::string::npos) {
    notes.emplace_back("Samba does not know this name");
  }
  // Notes are joined with "; ", and the result is an empty string when there is nothing to tell.
  return join(notes, "; ");
}

// The check of a setting already in the section: by its parameter, or as text.
KeyCheck existingKey(const EffectiveSetting& s) {
  // Built straight from the existing setting rather than through checkShareKey or checkGlobalKey,
  // so a setting whose name the table does not know can still be changed.
  KeyCheck key;
  key.name = s.name;
  key.spelling = s.name;
  key.parameter = s.parameter;
  key.moduleOption = s.parameter == nullptr;
  return key;
}

// Asks for a value until it passes the checks of its parameter. A blank answer
// keeps the shown default.
Result<std::string> askValue(App& app, const KeyCheck& key, const std::string& defaultValue,
                             ParameterScope scope) {
  for (;;) {
    // The answer is trimmed, and a blank answer takes defaultValue; for a setting not yet set,
    // that default is empty.
    auto answer = app.promptDefault(fmt::format("Value for {}", key.spelling), defaultValue);
    if (!answer) {
      return fail(answer.error());
    }
    std::string value = trim(*answer);
    if (value.empty()) {
      value = defaultValue;
    }
    auto ok = checkValue(key, value);
    // An extra rule applies only to a share's path: "srv/data" is refused and "/srv/data" passes.
    // A relative current value offered as the default is refused too.
    if (ok && scope == ParameterScope::Share && sambaNamesEqual(key.name, "path") &&
        !value.starts_with('/')) {
      ok = fail("the path must be absolute, starting with /: Samba would not find a relative folder");
    }
    if (ok) {
      // Example: an answer of "yes" is written as "no". If parseSambaBool cannot read the value,
      // "yes" is written.
      if (key.inverted) {
        // The name typed says the opposite of the parameter written.
        auto b = parseSambaBool(value);
        return std::string(b && *b ? "no" : "yes");
      }
      return value;
    }
    // After the warning the loop asks again; only an error from the prompt, cancel included,
    // leaves it.
    app.showMessage("warn", sentence(ok.error().message()));
  }
}

Result<void> askAndWrite(App& app, Document& doc, const std::string& sectionName, const ParameterTable& table,
                         ParameterScope scope, const KeyCheck& key) {
  // The loop does not break, so current holds the last matching effective setting, or stays empty
  // when the setting is not set.
  Section section = currentSection(doc, sectionName, scope);
  std::string current;
  for (const auto& s : effectiveSettings(section, table)) {
    if (sambaNamesEqual(s.name, key.name)) {
      current = s.value;
    }
  }
  // An inverted name shows the opposite of the stored boolean; a value that does not parse is
  // shown unchanged.
  if (key.inverted && !current.empty()) {
    // Shown in the words of the name typed.
    auto b = parseSambaBool(current);
    current = b ? (*b ? "no" : "yes") : current;
  }
  auto value = askValue(app, key, current, scope);
  if (!value) {
    return fail(value.error());
  }
  // The command warning appears only for a non-blank value that differs from the current one, so
  // entering the same command again writes it without asking. The confirmation defaults to no.
  if (runsCommands(key.name, *value) && !isBlank(*value) && *value != current) {
    app.printf("Samba runs the value of {} as a command on the server, often as root: {}\n", key.name,
               *value);
    app.println("Write it only if you wrote that command and know what it does.");
    Result<bool> write = app.confirm("Write this command setting", false);
    if (!write) {
      return fail(write.error());
    }
    if (!*write) {
      app.printf("Left {} as it was.\n", key.name);
      return {};
    }
  }
  // The setting is written under key.name, which can differ from key.spelling, the name typed and
  // shown in the prompt.
  TRY(applySetting(app, doc, sectionName, scope, table, SettingEdit{key.name, *value}));
  app.printf("Set {} = {} in {}.\n", key.name, *value, sectionTitle(sectionName, scope));
  return {};
}

// Asks for a setting's name until the table takes it; blank goes back.
Result<std::optional<KeyCheck>> askKey(App& app, const ParameterTable& table, ParameterScope scope) {
  const std::string label = scope == ParameterScope::Share
                                ? "Setting name, such as vfs objects or fruit:time machine (blank to go back)"
                                : "Setting name, such as workgroup or server min protocol (blank to go back)";
  for (;;) {
    auto answer = app.promptDefault(label, "");
    if (!answer) {
      return fail(answer.error());
    }
    if (isBlank(*answer)) {
      // A blank name is not an error: an empty optional tells the list to return without asking
      // for a value.
      return std::optional<KeyCheck>();
    }
    // The check follows the scope. On failure the reason is shown and the name is asked for again.
    auto key =
        scope == ParameterScope::Share ? checkShareKey(table, *answer) : checkGlobalKey(table, *answer);
    if (key) {
      // Without the table the one warning already said names go unchecked.
      if (!table.empty()) {
        for (const auto& note : key->notes) {
          app.showMessage("info", sentence(note));
        }
      }
      return std::optional<KeyCheck>(std::move(*key));
    }
    app.showMessage("warn", sentence(key.error().message()));
  }
}

// Change or remove one setting of the list.
Result<void> actOnSetting(App& app, Document& doc, const std::string& sectionName,
                          const ParameterTable& table, ParameterScope scope,
                          const EffectiveSetting& setting) {
  // Back returns an empty choice, which matches neither branch and returns success. Errors from
  // the menu, cancel included, are passed up to the list.
  auto choice = app.chooseMenu(fmt::format("{} = {}", setting.name, setting.value),
                               fmt::format("A setting of {}", sectionTitle(sectionName, scope)), {},
                               {{"c", "change", "Change the value", ""},
                                {"r", "remove", "Remove this setting", "Samba then uses its default."},
                                {"b", "", "Back", "Return to the list of settings."}});
  if (!choice) {
    return fail(choice.error());
  }
  if (*choice == "change") {
    return askAndWrite(app, doc, sectionName, table, scope, existingKey(setting));
  }
  if (*choice == "remove") {
    // A value of nullopt tells the edit to remove the setting rather than set it.
    TRY(applySetting(app, doc, sectionName, scope, table, SettingEdit{setting.name, std::nullopt}));
    {
      app.printf("Removed {} from {}.\n", setting.name, sectionTitle(sectionName, scope));
    }
  }
  return {};
}

}  // namespace

ParameterTable loadParameterTable(App& app) {
  constexpr std::string_view kUnchecked = "so I take setting names and values as typed.";
  // The tarnwick:: qualified call picks the loader that takes the runner, the path lookup and the
  // cache directory, not this App overload.
  LoadedTable loaded = tarnwick::loadParameterTable(app.runner(), app.lookPathFunc(), app.cacheDir);
  switch (loaded.problem) {
    case LoadedTable::Problem::None:
      break;
    case LoadedTable::Problem::Missing:
      app.showMessage("warn", fmt::format("testparm is not installed, {}", kUnchecked));
      break;
    case LoadedTable::Problem::Failed:
      app.showMessage("warn", fmt::format("testparm did not list Samba's settings, {}", kUnchecked));
      break;
    case LoadedTable::Problem::Unreadable:
      app.showMessage("warn", fmt::format("I couldn't read testparm's list of settings ({}), {}",
                                          loaded.detail, kUnchecked));
      break;
  }
  // The table is returned whatever the problem; an empty table makes askKey and rowNote skip their
  // name checks.
  return std::move(loaded.table);
}

Result<void> editSectionSettings(App& app, Document& doc, const std::string& sectionName,
                                 const ParameterTable& table, ParameterScope scope) {
  for (;;) {
    const Section section = currentSection(doc, sectionName, scope);
    const std::vector<EffectiveSetting> settings = effectiveSettings(section, table);
    std::vector<tui::MenuOption> rows;
    // Row keys are numbered from 1 and values carry the index from 0: the third setting has key
    // "3" and value "setting:2".
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const auto& s = settings[i];
      rows.push_back({fmt::format("{}", i + 1), fmt::format("setting:{}", i),
                      fmt::format("{} = {}", s.name, s.value), rowNote(s, table, scope)});
    }
    // Protection and Permissions rows are offered only for a share, never for [global].
    if (scope == ParameterScope::Share) {
      rows.push_back({"p", "protection", "Protection", "Previous versions, recycle bin, audit log."});
      rows.push_back({"f", "permissions", "Permissions",
                      "Folder permissions and ACL, Windows permissions, share access."});
    }
    rows.push_back({"a", "add", "Add a setting", "Any setting Samba reads here."});
    rows.push_back({"b", "", "Back", "Return to the previous menu."});
    std::vector<std::string> intro;
    if (settings.empty()) {
      intro.emplace_back("No settings yet.");
    }
    const std::string title = scope == ParameterScope::Global
                                  ? "All Server Settings"
                                  : fmt::format("Settings Of Share {}", sectionName);
    auto choice = app.chooseMenu(
        title, fmt::format("Every setting of {} as Samba reads it", sectionTitle(sectionName, scope)), intro,
        rows);
    if (!choice) {
      // Esc at this list leaves it, like Back.
      return is(choice.error(), kCancelled) ? Result<void>{} : fail(choice.error());
    }
    if (choice->empty()) {
      return {};
    }
    // After each sub-screen the loop runs again, so the rows show what it changed.
    if (*choice == "protection") {
      TRY(editProtection(app, doc, sectionName, table));
      continue;
    }
    if (*choice == "permissions") {
      TRY(editPermissions(app, doc, sectionName, table));
      continue;
    }
    if (*choice == "add") {
      // An error from askKey, cancel included, leaves the list with that error.
      auto key = askKey(app, table, scope);
      if (!key) {
        return fail(key.error());
      }
      if (*key) {
        TRY(askAndWrite(app, doc, sectionName, table, scope, **key));
      }
      continue;
    }
    if (choice->starts_with("setting:")) {
      // substr(8) skips "setting:". The index is checked against this pass's settings, the same
      // vector the rows were built from.
      std::size_t index = std::stoul(choice->substr(8));
      if (index < settings.size()) {
        TRY(actOnSetting(app, doc, sectionName, table, scope, settings[index]));
      }
    }
  }
}

Result<void> changeSetting(App& app, Document& doc, const std::string& sectionName,
                           const ParameterTable& table, ParameterScope scope, std::string_view key) {
  // The given name is checked by scope; a name the check refuses fails at once, without any
  // prompt.
  auto check = scope == ParameterScope::Share ? checkShareKey(table, key) : checkGlobalKey(table, key);
  if (!check) {
    return fail(check.error());
  }
  return askAndWrite(app, doc, sectionName, table, scope, *check);
}

Result<void> editShareSettings(App& app, Document& doc, const ParameterTable& table) {
  auto chosen = selectShare(app, doc);
  if (!chosen) {
    return fail(chosen.error());
  }
  // No share chosen means the user went back, which is success.
  if (!*chosen) {
    return {};
  }
  // Only the name is passed on, and the list finds the section by that name again on each pass.
  const std::string name = (*chosen)->name;
  return editSectionSettings(app, doc, name, table, ParameterScope::Share);
}

Result<void> editShareSettings(App& app, ConfigDocs& docs, const ParameterTable& table) {
  auto chosen = selectShare(app, docs);
  if (!chosen) {
    return fail(chosen.error());
  }
  if (!chosen->section) {
    return {};
  }
  const std::string name = chosen->section->name;
  // The settings are edited in the store that holds the chosen share, smb.conf or the registry.
  return editSectionSettings(app, docs.of(chosen->store), name, table, ParameterScope::Share);
}

}  // namespace tarnwick
