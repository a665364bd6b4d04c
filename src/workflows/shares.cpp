#include "workflows/shares.hpp"

#include <fmt/format.h>

#include "workflows/accounts.hpp"
#include "base/text.hpp"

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

}  // namespace

bool isReservedShareName(std::string_view name) {
  return equalFold(trimView(name), "global");
}

std::vector<tui::MenuOption> shareMenuOptions(const Document& doc) {
  std::vector<tui::MenuOption> rows;
  int number = 1;
  for (const auto& section : doc.shareSections()) {
    ShareConfig share = shareFromSection(*section);
    rows.push_back({fmt::format("{}", number++), section->name, share.name, share.path});
  }
  rows.push_back({"b", "", "Back", "Return to the previous menu."});
  return rows;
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
  return doc.findSection(*choice);
}

Result<ShareConfig> collectShareConfig(App& app, const ShareConfig& existing) {
  ShareConfig cfg;

  auto name = askField(app, "Share name", existing.name);
  if (!name) {
    return fail(name.error());
  }
  if (isBlank(*name)) {
    return fail("share name cannot be empty");
  }
  cfg.name = trim(*name);

  auto path = askField(app, "Path", existing.path);
  if (!path) {
    return fail(path.error());
  }
  if (isBlank(*path)) {
    return fail("path cannot be empty");
  }
  cfg.path = cleanPath(trim(*path));

  auto comment = askField(app, "Comment", existing.comment);
  if (!comment) {
    return fail(comment.error());
  }
  cfg.comment = trim(*comment);

  auto browseable = askField(app, "Browseable (yes/no)", defaultString(existing.browseable, "yes"));
  if (!browseable) {
    return fail(browseable.error());
  }
  cfg.browseable = *browseable;

  auto readOnly = askField(app, "Read only (yes/no)", defaultString(existing.readOnly, "no"));
  if (!readOnly) {
    return fail(readOnly.error());
  }
  cfg.readOnly = *readOnly;

  auto guestOK = askField(app, "Guest ok (yes/no)", defaultString(existing.guestOK, "no"));
  if (!guestOK) {
    return fail(guestOK.error());
  }
  cfg.guestOK = *guestOK;

  auto users = askField(app, "Valid users (comma or space separated, blank for none)",
                        join(existing.validUsers, ", "));
  if (!users) {
    return fail(users.error());
  }
  cfg.validUsers = splitUsers(*users);

  return cfg;
}

Result<void> addShare(App& app, Document& doc) {
  auto cfg = collectShareConfig(app, ShareConfig{});
  if (!cfg) {
    return fail(cfg.error());
  }
  if (doc.findSection(cfg->name)) {
    app.println("A share with that name already exists.");
    return {};
  }
  if (isReservedShareName(cfg->name)) {
    app.println(kReservedNameLine);
    return {};
  }
  TRY(ensureUsers(app, cfg->validUsers));
  doc.upsertSection(buildShareSection(nullptr, *cfg));
  app.println("Share added.");
  return {};
}

Result<void> editShare(App& app, Document& doc) {
  auto chosen = selectShare(app, doc);
  if (!chosen) {
    return fail(chosen.error());
  }
  std::shared_ptr<Section> section = *chosen;
  if (!section) {
    return {};
  }
  const std::string oldName = section->name;

  auto cfg = collectShareConfig(app, shareFromSection(*section));
  if (!cfg) {
    return fail(cfg.error());
  }
  const bool renamed = !equalFold(cfg->name, oldName);
  if (renamed && doc.findSection(cfg->name)) {
    app.println("A share with that new name already exists.");
    return {};
  }
  if (renamed && isReservedShareName(cfg->name)) {
    app.println(kReservedNameLine);
    return {};
  }
  TRY(ensureUsers(app, cfg->validUsers));

  // The chosen section stays alive through `section` after deleteSection drops it.
  Section replacement = buildShareSection(section.get(), *cfg);
  if (renamed) {
    doc.deleteSection(oldName);
  }
  doc.upsertSection(std::move(replacement));
  app.println("Share updated.");
  return {};
}

Result<void> deleteShare(App& app, Document& doc) {
  auto chosen = selectShare(app, doc);
  if (!chosen) {
    return fail(chosen.error());
  }
  std::shared_ptr<Section> section = *chosen;
  if (!section) {
    return {};
  }
  auto yes = app.confirm(fmt::format("Delete share {}", quoted(section->name)), false);
  if (!yes) {
    return fail(yes.error());
  }
  if (*yes) {
    doc.deleteSection(section->name);
    app.println("Share deleted.");
  } else {
    app.println("Delete cancelled.");
  }
  return {};
}

}  // namespace tarnwick
