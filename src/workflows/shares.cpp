#include "workflows/shares.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "core/edits.hpp"
#include "formats/samba_params.hpp"
#include "workflows/accounts.hpp"
#include "workflows/preset_dialog.hpp"
#include "workflows/protection.hpp"
#include "workflows/replay.hpp"

namespace tarnwick {

namespace {

// A section named global is Samba's server-wide settings, not a share: a share
// stored under that name would vanish from the list and its path, users and
// flags would apply to the whole server.
constexpr std::string_view kReservedNameLine =
    "The name global is reserved for Samba's server-wide settings. Choose another share name.";

// One prompt of the form: the typed answer trimmed, or the default when blank.
Result<std::string> askField(App& app, const std::string& label, const std::string& defaultValue) {
  auto answer = app.promptDefault(label, defaultValue);
  if (!answer) {
    return fail(answer.error());
  }
  std::string typed = trim(*answer);
  return typed.empty() ? defaultValue : typed;
}

// An error of the value checks as a sentence for the status frame.
std::string sentence(std::string_view text) {
  std::string line(text);
  if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') {
    line[0] = static_cast<char>(line[0] - 'a' + 'A');
  }
  if (!line.ends_with('.')) {
    line += '.';
  }
  return line;
}

// Why Samba would read the answer as something else than what was typed, or
// nothing when it reads it as typed.
using FieldCheck = std::optional<std::string> (*)(const std::string&);

std::optional<std::string> lineSafe(const std::string& value) {
  if (auto ok = checkValueText(value); !ok) {
    return sentence(ok.error().message());
  }
  return std::nullopt;
}

std::optional<std::string> shareNameSafe(const std::string& name) {
  // Samba ends the section name at the first ] and takes [sec]] as [sec]: the
  // new share would merge into another one.
  if (name.find_first_of("[]") != std::string::npos) {
    return "A share name cannot hold [ or ]: Samba would read the name differently and could merge this "
           "share into another one.";
  }
  // The header ends with ], so a backslash at the end of the name joins nothing;
  // line breaks and control characters are still refused.
  return lineSafe(name + "]");
}

std::optional<std::string> pathSafe(const std::string& path) {
  if (!path.starts_with('/')) {
    return "The path must be absolute, starting with /: Samba would not find a relative folder.";
  }
  return lineSafe(path);
}

// Asks until the answer passes `check`, showing why each refused answer was
// refused. Blank answers keep the default, which is checked the same way.
Result<std::string> askChecked(App& app, const std::string& label, const std::string& defaultValue,
                               FieldCheck check) {
  while (true) {
    auto answer = askField(app, label, defaultValue);
    if (!answer) {
      return fail(answer.error());
    }
    // Blank answers are left to the form's own checks.
    if (isBlank(*answer)) {
      return answer;
    }
    auto problem = check(*answer);
    if (!problem) {
      return answer;
    }
    app.showMessage("warn", *problem);
  }
}

// A yes/no field: Samba's boolean words in any case, and y/n, stored as yes or no.
Result<std::string> askYesNo(App& app, const std::string& label, const std::string& defaultValue) {
  while (true) {
    auto answer = askField(app, label, defaultValue);
    if (!answer) {
      return fail(answer.error());
    }
    if (equalFold(*answer, "y")) {
      return std::string("yes");
    }
    if (equalFold(*answer, "n")) {
      return std::string("no");
    }
    if (auto value = parseSambaBool(*answer)) {
      return std::string(*value ? "yes" : "no");
    }
    app.showMessage("warn", fmt::format("{} is not a yes/no answer. Type yes or no (Samba also reads true, "
                                        "false, on, off, 1 and 0).",
                                        quoted(*answer)));
  }
}

// The accounts of a valid-users list: @group, +group and &group name groups,
// which are no accounts to create.
std::vector<std::string> accountNames(const std::vector<std::string>& users) {
  std::vector<std::string> accounts;
  for (const auto& user : users) {
    if (!user.starts_with('@') && !user.starts_with('+') && !user.starts_with('&')) {
      accounts.push_back(user);
    }
  }
  return accounts;
}

// The section as the file would hold it.
std::string sectionText(const std::shared_ptr<Section>& section) {
  Document one;
  one.sections.push_back(section);
  return one.serialize();
}

}  // namespace

bool isReservedShareName(std::string_view name) {
  return equalFold(trimView(name), "global");
}

std::vector<tui::MenuOption> shareMenuOptions(const Document& doc) {
  std::vector<tui::MenuOption> rows;
  int number = 1;
  for (const auto& section : doc.shareSections()) {
    ShareConfig share = shareFromDocument(doc, *section);
    rows.push_back({fmt::format("{}", number++), section->name, share.name, share.path});
  }
  rows.push_back({"b", "", "Back", "Return to the previous menu."});
  return rows;
}

std::vector<tui::MenuOption> shareMenuOptions(const ConfigDocs& docs) {
  if (docs.registry == nullptr) {
    return shareMenuOptions(docs.file);
  }
  std::vector<tui::MenuOption> rows;
  int number = 1;
  for (const auto& section : docs.file.shareSections()) {
    ShareConfig share = shareFromDocument(docs.file, *section);
    const bool served = docs.use != RegistryUse::Backend && !docs.registry->findSection(section->name);
    rows.push_back({fmt::format("{}", number++), "file:" + section->name,
                    served ? share.name : share.name + " (not served)", share.path});
  }
  for (const auto& section : docs.registry->shareSections()) {
    ShareConfig share = shareFromDocument(*docs.registry, *section);
    rows.push_back(
        {fmt::format("{}", number++), "registry:" + section->name, share.name + " (registry)", share.path});
  }
  rows.push_back({"b", "", "Back", "Return to the previous menu."});
  return rows;
}

Result<ChosenShare> selectShare(App& app, const ConfigDocs& docs) {
  if (docs.registry == nullptr) {
    Result<std::shared_ptr<Section>> chosen = selectShare(app, docs.file);
    if (!chosen) {
      return fail(chosen.error());
    }
    return ChosenShare{StoreKind::File, *chosen};
  }
  if (docs.file.shareCount() == 0 && docs.registry->shareCount() == 0) {
    app.showMessage("info", "There are no shares to select.");
    return ChosenShare{};
  }
  auto choice =
      app.chooseMenu("Choose A Share", "Select the share you want to work with.", {}, shareMenuOptions(docs));
  if (!choice) {
    return fail(choice.error());
  }
  if (choice->empty()) {
    return ChosenShare{};
  }
  const bool inRegistry = choice->starts_with("registry:");
  const StoreKind store = inRegistry ? StoreKind::Registry : StoreKind::File;
  const std::string name = choice->substr(choice->find(':') + 1);
  const Document& doc = docs.of(store);
  if (const std::size_t count = doc.sectionCount(name); count > 1) {
    app.showMessage("warn",
                    fmt::format("Share {} appears {} times in {}; Samba merges them, so I do not pick "
                                "one: join them by hand first.",
                                quoted(name), count, storeName(store, app.configPath)));
    return ChosenShare{};
  }
  return ChosenShare{store, doc.findSection(name)};
}

Result<std::optional<StoreKind>> chooseNewShareStore(App& app, const ConfigDocs& docs) {
  if (docs.registry == nullptr) {
    return std::optional(StoreKind::File);
  }
  if (docs.use == RegistryUse::Backend) {
    app.println("smb.conf says config backend = registry, so the new share goes into Samba's registry.");
    return std::optional(StoreKind::Registry);
  }
  auto choice = app.chooseMenu(
      "Where To Keep The Share", "smb.conf includes Samba's registry: a share can live in either.", {},
      {{"f", "file", "In " + app.configPath, "Kept in the file, with its comments"},
       {"r", "registry", "In Samba's registry", "Changed through net conf; what a cluster's nodes share"},
       {"b", "", "Back", "Return to the server menu without adding the share."}});
  if (!choice) {
    return fail(choice.error());
  }
  if (choice->empty()) {
    return std::optional<StoreKind>();
  }
  return std::optional(*choice == "registry" ? StoreKind::Registry : StoreKind::File);
}

Result<std::shared_ptr<Section>> selectShare(App& app, const Document& doc) {
  if (doc.shareSections().empty()) {
    app.showMessage("info", "There are no shares to select.");
    return nullptr;
  }
  auto choice =
      app.chooseMenu("Choose A Share", "Select the share you want to work with.", {}, shareMenuOptions(doc));
  if (!choice) {
    return fail(choice.error());
  }
  if (choice->empty()) {
    return nullptr;
  }
  // Samba merges sections of one name: changing the first would leave a
  // later one deciding what Samba serves, and a row chosen further down
  // would change the first.
  if (const std::size_t count = doc.sectionCount(*choice); count > 1) {
    app.showMessage("warn",
                    fmt::format("Share {} appears {} times in {}; Samba merges them, so I do not pick "
                                "one: join them by hand first.",
                                quoted(*choice), count, app.configPath));
    return nullptr;
  }
  return doc.findSection(*choice);
}

Result<ShareConfig> collectShareConfig(App& app, const ShareConfig& existing) {
  ShareConfig cfg;

  auto name = askChecked(app, "Share name", existing.name, shareNameSafe);
  if (!name) {
    return fail(name.error());
  }
  if (isBlank(*name)) {
    return fail("share name cannot be empty");
  }
  cfg.name = trim(*name);

  auto path = askChecked(app, "Path", existing.path, pathSafe);
  if (!path) {
    return fail(path.error());
  }
  if (isBlank(*path)) {
    return fail("path cannot be empty");
  }
  cfg.path = cleanPath(trim(*path));

  auto comment = askChecked(app, "Comment", existing.comment, lineSafe);
  if (!comment) {
    return fail(comment.error());
  }
  cfg.comment = trim(*comment);

  auto browseable = askYesNo(app, "Browseable (yes/no)", defaultString(existing.browseable, "yes"));
  if (!browseable) {
    return fail(browseable.error());
  }
  cfg.browseable = *browseable;

  auto readOnly = askYesNo(app, "Read only (yes/no)", defaultString(existing.readOnly, "no"));
  if (!readOnly) {
    return fail(readOnly.error());
  }
  cfg.readOnly = *readOnly;

  auto guestOK = askYesNo(app, "Guest ok (yes/no)", defaultString(existing.guestOK, "no"));
  if (!guestOK) {
    return fail(guestOK.error());
  }
  cfg.guestOK = *guestOK;

  auto users = askChecked(app, "Valid users (comma or space separated, blank for none)",
                          joinUsers(existing.validUsers), lineSafe);
  if (!users) {
    return fail(users.error());
  }
  cfg.validUsers = splitUsers(*users);

  return cfg;
}

namespace {

// Adds the share the form gives, starting from `preset`'s values when one was chosen.
Result<void> addShareWith(App& app, ConfigDocs& docs, const std::optional<ChosenPreset>& preset) {
  auto cfg = collectShareConfig(app, preset ? presetRecord(preset->settings) : ShareConfig{});
  if (!cfg) {
    return fail(cfg.error());
  }
  // A name the other store has would be two shares Samba reads as one.
  if (docs.storeOf(cfg->name)) {
    app.println("A share with that name already exists.");
    return {};
  }
  if (isReservedShareName(cfg->name)) {
    app.println(kReservedNameLine);
    return {};
  }
  // The form comes first, as without a registry; where the share is kept
  // is asked once it is known to be a new share.
  Result<std::optional<StoreKind>> where = chooseNewShareStore(app, docs);
  if (!where) {
    return fail(where.error());
  }
  if (!*where) {
    app.println("The share was not added.");
    return {};
  }
  Document& doc = docs.of(**where);
  TRY(ensureUsers(app, accountNames(cfg->validUsers)));
  ShareEdit add{cfg->name, recordEdits(*cfg), std::nullopt, true, false};
  if (preset) {
    for (SettingEdit& extra : presetEdits(preset->settings)) {
      add.settings.push_back(std::move(extra));
    }
  }
  TRY(applySessionPlan(app, doc, Plan{{std::move(add)}, **where}, ParameterTable()));
  app.println(**where == StoreKind::Registry ? "Share added to Samba's registry." : "Share added.");
  if (preset) {
    TRY(offerPresetFolder(app, cfg->path, preset->settings.folder));
    return offerPresetProtection(app, doc, cfg->name, preset->kind);
  }
  return {};
}

}  // namespace

Result<void> addShare(App& app, Document& doc) {
  ConfigDocs docs{doc};
  return addShare(app, docs);
}

Result<void> addShareFromPreset(App& app, Document& doc) {
  ConfigDocs docs{doc};
  return addShareFromPreset(app, docs);
}

Result<void> editShare(App& app, Document& doc) {
  ConfigDocs docs{doc};
  return editShare(app, docs);
}

Result<void> deleteShare(App& app, Document& doc) {
  ConfigDocs docs{doc};
  return deleteShare(app, docs);
}

Result<void> addShare(App& app, ConfigDocs& docs) {
  return addShareWith(app, docs, std::nullopt);
}

Result<void> addShareFromPreset(App& app, ConfigDocs& docs) {
  auto preset = choosePreset(app);
  if (!preset) {
    return fail(preset.error());
  }
  if (!*preset) {
    return {};
  }
  return addShareWith(app, docs, *preset);
}

Result<void> editShare(App& app, ConfigDocs& docs) {
  auto chosen = selectShare(app, docs);
  if (!chosen) {
    return fail(chosen.error());
  }
  std::shared_ptr<Section> section = chosen->section;
  if (!section) {
    return {};
  }
  const StoreKind store = chosen->store;
  Document& doc = docs.of(store);
  const std::string oldName = section->name;

  auto cfg = collectShareConfig(app, shareFromDocument(doc, *section));
  if (!cfg) {
    return fail(cfg.error());
  }
  const bool renamed = !equalFold(cfg->name, oldName);
  if (renamed && docs.storeOf(cfg->name)) {
    app.println("A share with that new name already exists.");
    return {};
  }
  if (renamed && isReservedShareName(cfg->name)) {
    app.println(kReservedNameLine);
    return {};
  }
  TRY(ensureUsers(app, accountNames(cfg->validUsers)));

  const std::string before = sectionText(section);
  // Applied again on a file another program changed meanwhile, only the fields
  // the user changed are set: the form restates the others as they were read,
  // which would undo the other program's change of them.
  const std::vector<SettingEdit> shown = recordEdits(shareFromDocument(doc, *section));
  std::vector<SettingEdit> changed;
  for (const SettingEdit& field : recordEdits(*cfg)) {
    if (std::ranges::find(shown, field) == shown.end()) {
      changed.push_back(field);
    }
  }
  TRY(applySessionPlan(app, doc, Plan{{ShareEdit{oldName, recordEdits(*cfg), cfg->name, false, true}}, store},
                       ParameterTable(), Plan{{ShareEdit{oldName, changed, cfg->name, false, true}}, store}));
  std::shared_ptr<Section> after = doc.findSection(cfg->name);
  if (after && after->name == oldName && sectionText(after) == before) {
    app.println("Nothing changed: the share already had these settings.");
    return {};
  }
  app.println("Share updated.");
  return {};
}

Result<void> deleteShare(App& app, ConfigDocs& docs) {
  auto chosen = selectShare(app, docs);
  if (!chosen) {
    return fail(chosen.error());
  }
  std::shared_ptr<Section> section = chosen->section;
  if (!section) {
    return {};
  }
  Document& doc = docs.of(chosen->store);
  auto yes = app.confirm(fmt::format("Delete share {}", quoted(section->name)), false);
  if (!yes) {
    return fail(yes.error());
  }
  if (*yes) {
    TRY(applySessionPlan(app, doc, Plan{{ShareRemoval{section->name}}, chosen->store}, ParameterTable()));
    app.println("Share deleted.");
  } else {
    app.println("Delete cancelled.");
  }
  return {};
}

}  // namespace tarnwick
