#include "workflows/server.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "workflows/client.hpp"
#include "workflows/health.hpp"
#include "workflows/missing_config.hpp"
#include "workflows/reload.hpp"
#include "workflows/restore.hpp"
#include "workflows/save.hpp"
#include "workflows/shares.hpp"
#include "workflows/users_menu.hpp"
#include "formats/share.hpp"

namespace tarnwick {

namespace {

// Reads the configuration; a missing file leads to the offer to install Samba.
Result<Document> loadConfig(App& app) {
  auto doc = parseConfigFile(app.configPath);
  if (doc) {
    return doc;
  }
  if (!isNotExist(doc.error())) {
    return fail(Error::wrap("read config", doc.error()));
  }
  auto installed = handleMissingConfig(app);
  if (!installed) {
    return fail(Error::wrap("read config", installed.error()));
  }
  return installed;
}

}  // namespace

std::vector<std::string> serverMenuIntro(const Document& doc) {
  std::vector<std::string> intro{"Current shares:"};
  for (const auto& section : doc.shareSections()) {
    ShareConfig share = shareFromSection(*section);
    intro.push_back(fmt::format("  {} -> {}", share.name, share.path));
  }
  if (intro.size() == 1) {
    intro.push_back("  none yet");
  }
  return intro;
}

const std::vector<tui::MenuOption>& serverMenuOptions() {
  static const std::vector<tui::MenuOption> rows{
      {"a", "add", "Add share", ""},       {"e", "edit", "Edit share", ""},
      {"d", "delete", "Delete share", ""}, {"m", "mount", "Client mounts", ""},
      {"u", "users", "Users", ""},         {"r", "restore", "Restore a backup", ""},
      {"h", "health", "Health check", ""}, {"w", "write", "Write and exit", ""},
      {"q", "quit", "Quit", ""},
  };
  return rows;
}

Result<void> runServerWorkflow(App& app) {
  auto loaded = loadConfig(app);
  if (!loaded) {
    return fail(loaded.error());
  }
  Document doc = std::move(*loaded);

  for (;;) {
    auto choice = app.chooseMenu("Server Share Editor", fmt::format("Working against {}", app.configPath),
                                 serverMenuIntro(doc), serverMenuOptions());
    if (!choice) {
      if (is(choice.error(), kCancelled)) {
        return {};
      }
      return fail(choice.error());
    }

    Result<void> done;
    if (*choice == "add") {
      done = addShare(app, doc);
    } else if (*choice == "edit") {
      done = editShare(app, doc);
    } else if (*choice == "delete") {
      done = deleteShare(app, doc);
    } else if (*choice == "mount") {
      done = setupClientMount(app);
    } else if (*choice == "users") {
      done = manageUsers(app, doc);
    } else if (*choice == "restore") {
      done = restoreBackup(app, doc);
    } else if (*choice == "health") {
      done = runHealthCheck(app, doc);
    } else if (*choice == "write") {
      TRY(writeConfig(app, doc));
      return offerReload(app);
    } else if (*choice == "quit") {
      return {};
    }
    if (!done) {
      return done;
    }
  }
}

}  // namespace tarnwick
