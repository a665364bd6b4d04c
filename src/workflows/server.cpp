#include "workflows/server.hpp"

#include <fmt/format.h>

#include <optional>

#include "app/app.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "workflows/client.hpp"
#include "workflows/connections.hpp"
#include "workflows/health.hpp"
#include "workflows/missing_config.hpp"
#include "workflows/reload.hpp"
#include "workflows/replay.hpp"
#include "workflows/restore.hpp"
#include "workflows/review.hpp"
#include "workflows/save.hpp"
#include "workflows/server_settings.hpp"
#include "workflows/share_settings.hpp"
#include "workflows/shares.hpp"
#include "workflows/users_menu.hpp"

namespace tarnwick {

namespace {

// The document and the text it was read from.
struct LoadedConfig {
  Document doc;
  // The text as read, for the lost-update check when saving; the document
  // views the same bytes, so a large file is held once. Null when none was read.
  std::shared_ptr<const std::string> text;
  // Samba was installed just now: its service and the firewall are checked
  // after the first save.
  bool installed = false;
};

// Reads the configuration; a missing file leads to the offer to install Samba.
Result<LoadedConfig> loadConfig(App& app) {
  Result<std::string> text = readRegularFile(app.configPath);
  if (text) {
    auto kept = std::make_shared<const std::string>(std::move(*text));
    Result<Document> doc = parseConfig(kept);
    if (!doc) {
      return fail(Error::wrap("read config", doc.error()));
    }
    return LoadedConfig{std::move(*doc), std::move(kept)};
  }
  if (!isNotExist(text.error())) {
    return fail(Error::wrap("read config", text.error()));
  }
  auto installed = handleMissingConfig(app);
  if (!installed) {
    return fail(Error::wrap("read config", installed.error()));
  }
  // What the installation left on disk is what a save must still find there.
  Result<std::string> after = readRegularFile(app.configPath);
  return LoadedConfig{std::move(*installed),
                      after ? std::make_shared<const std::string>(std::move(*after)) : nullptr, true};
}

// Leaving with changes that were never written asks first; anything but Yes
// (a cancel too) stays.
bool leaveWithoutSaving(App& app, int unsaved) {
  if (unsaved == 0) {
    return true;
  }
  Result<bool> leave = app.confirm("Quit without saving your changes", false);
  return leave && *leave;
}

// An error's text as a sentence of a status frame.
std::string sentenceOf(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::vector<std::string> serverMenuIntro(const Document& doc, std::size_t most) {
  std::vector<std::string> intro{"Current shares:"};
  for (const auto& section : doc.sections) {
    if (intro.size() > most) {
      break;
    }
    if (isGlobalSectionName(section->name)) {
      continue;
    }
    ShareConfig share = shareFromDocument(doc, *section);
    intro.push_back(fmt::format("  {} -> {}", share.name, share.path));
  }
  if (intro.size() == 1) {
    intro.push_back("  none yet");
  }
  return intro;
}

// Nine rows at most, so that every row keeps a digit of its own: the rarer
// screens live in a submenu.
const std::vector<tui::MenuOption>& serverMenuOptions() {
  static const std::vector<tui::MenuOption> rows{
      {"a", "add", "Add share", ""},
      {"p", "preset", "New share from a preset", ""},
      {"e", "edit", "Edit share", ""},
      {"d", "delete", "Delete share", ""},
      {"m", "mount", "Client mounts", ""},
      {"u", "users", "Users", ""},
      {"o", "more", "More…",
       "Review changes (v), share settings (t), server settings (s), health check (h), restore (r), "
       "connections (n)"},
      {"w", "write", "Write and exit", ""},
      {"q", "quit", "Quit", ""},
  };
  return rows;
}

const std::vector<tui::MenuOption>& moreMenuOptions() {
  static const std::vector<tui::MenuOption> rows{
      {"v", "review", "Review changes", "What Write would change in the file"},
      {"t", "settings", "Share settings", "Any Samba setting of one share"},
      {"s", "server", "Server settings", "The [global] settings and the security review"},
      {"h", "health", "Health check", "Folders, accounts and settings that would fail"},
      {"r", "restore", "Restore a backup", "Put an earlier copy of the file back"},
      {"n", "connections", "Connections", "Who is connected now"},
      {"b", "back", "Back", ""},
  };
  return rows;
}

Result<void> runServerWorkflow(App& app) {
  auto loaded = loadConfig(app);
  if (!loaded) {
    return fail(loaded.error());
  }
  Document doc = std::move(loaded->doc);
  std::shared_ptr<const std::string> readText = std::move(loaded->text);
  const bool installed = loaded->installed;
  Document savedDoc = doc;  // shares the sections, which edits replace rather than change
  app.configPlans.clear();
  // Samba's table of settings, asked of testparm once, when a settings screen
  // first needs it.
  std::optional<ParameterTable> table;
  const auto parameters = [&]() -> const ParameterTable& {
    if (!table) {
      table = loadParameterTable(app);
    }
    return *table;
  };

  for (;;) {
    // No screen shows more than a few hundred lines: the rest of a long list
    // of shares is only counted.
    constexpr std::size_t kSharesShown = 300;
    const std::size_t shares = doc.shareCount();
    auto choice = app.chooseMenu("Server Share Editor",
                                 serverMenuSubtitle(app.configPath, unsavedChanges(savedDoc, doc)),
                                 serverMenuIntro(doc, kSharesShown), serverMenuOptions(), "shares",
                                 shares > kSharesShown ? shares - kSharesShown : 0, moreMenuOptions());
    if (choice && *choice == "more") {
      choice = app.chooseMenu("More", "The rarer screens of the share editor.", {}, moreMenuOptions());
      // Leaving the submenu, by Back or Esc, is going back to the server menu.
      if ((choice && *choice == "back") || (!choice && is(choice.error(), kCancelled))) {
        continue;
      }
    }
    if (!choice) {
      if (is(choice.error(), kCancelled)) {
        if (leaveWithoutSaving(app, unsavedChanges(savedDoc, doc))) {
          return {};
        }
        continue;
      }
      return fail(choice.error());
    }

    Result<void> done;
    if (*choice == "add") {
      done = addShare(app, doc);
    } else if (*choice == "preset") {
      done = addShareFromPreset(app, doc);
    } else if (*choice == "edit") {
      done = editShare(app, doc);
    } else if (*choice == "delete") {
      done = deleteShare(app, doc);
    } else if (*choice == "settings") {
      done = editShareSettings(app, doc, parameters());
    } else if (*choice == "server") {
      done = runServerSettings(app, doc, parameters());
    } else if (*choice == "mount") {
      done = setupClientMount(app);
    } else if (*choice == "users") {
      done = manageUsers(app, doc);
    } else if (*choice == "restore") {
      Result<std::optional<std::string>> restored =
          restoreBackup(app, doc, unsavedChanges(savedDoc, doc) > 0);
      if (restored && *restored) {
        // The file on disk now holds the backup's bytes, whatever their form
        // (the next save checks against them), and nothing is unsaved.
        readText = std::make_shared<const std::string>(std::move(**restored));
        savedDoc = doc;
        app.configPlans.clear();
      }
      done = restored ? Result<void>{} : fail(restored.error());
    } else if (*choice == "connections") {
      done = showConnections(app);
    } else if (*choice == "health") {
      done = runHealthCheck(app, doc);
    } else if (*choice == "review") {
      done = reviewConfigChanges(app, doc);
    } else if (*choice == "write") {
      Result<void> written = writeConfig(app, doc, readText ? std::optional(*readText) : std::nullopt);
      if (written) {
        const ShareChanges changes = shareChanges(savedDoc, doc);
        Result<std::optional<SmbStatus>> inUse = noteSharesInUse(app, changes);
        if (!inUse) {
          return fail(inUse.error());
        }
        TRY(offerReload(app));
        if (installed) {
          TRY(offerServiceFixes(app, doc));
        }
        // A deleted share stays open for the clients that have it until they
        // disconnect, reload or not.
        return *inUse ? offerCloseDeletedShares(app, **inUse, changes.deleted) : Result<void>{};
      }
      if (is(written.error(), kChangedMeanwhile) && readText) {
        const ParameterTable none;
        Result<std::optional<ReappliedConfig>> again = offerReapply(app, *readText, table ? *table : none);
        if (!again) {
          return fail(again.error());
        }
        if (*again) {
          readText = std::move((*again)->text);
          savedDoc = std::move((*again)->read);
          doc = std::move((*again)->edited);
        }
        continue;
      }
      // A failed save keeps every edit: the user can fix the cause and write again.
      if (is(written.error(), kCancelled)) {
        app.showMessage("info", "Nothing was saved. Your changes are kept.");
      } else {
        app.showMessage("warn", fmt::format("Nothing was saved: {}. Your changes are kept; fix the cause and "
                                            "choose \"Write and exit\" again.",
                                            written.error().message()));
      }
      continue;
    } else if (*choice == "quit") {
      if (leaveWithoutSaving(app, unsavedChanges(savedDoc, doc))) {
        return {};
      }
      continue;
    }
    if (!done) {
      // A cancel inside an operation leaves the program, but does not drop the
      // session's edits without asking; No comes back to this menu with them.
      if (is(done.error(), kCancelled) && !leaveWithoutSaving(app, unsavedChanges(savedDoc, doc))) {
        continue;
      }
      // Any other failure (an empty path in the form, a refused account)
      // would drop the unsaved edits with the program: say why and stay.
      if (!is(done.error(), kCancelled) && unsavedChanges(savedDoc, doc) > 0) {
        app.showMessage(
            "warn", fmt::format("{}. Your unsaved changes are kept.", sentenceOf(done.error().message())));
        continue;
      }
      return done;
    }
  }
}

}  // namespace tarnwick
