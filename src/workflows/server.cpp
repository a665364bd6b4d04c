#include "workflows/server.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>

#include "app/app.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "workflows/client.hpp"
#include "workflows/cluster.hpp"
#include "workflows/connections.hpp"
#include "workflows/folders.hpp"
#include "workflows/health.hpp"
#include "workflows/missing_config.hpp"
#include "workflows/move_shares.hpp"
#include "workflows/permissions.hpp"
#include "workflows/reload.hpp"
#include "workflows/replay.hpp"
#include "workflows/restore.hpp"
#include "workflows/review.hpp"
#include "workflows/save.hpp"
#include "workflows/server_settings.hpp"
#include "workflows/share_settings.hpp"
#include "workflows/shares.hpp"
#include "workflows/stores.hpp"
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

// After smb.conf was written: who uses the changed shares, the reload, the
// service of a fresh install, and the deleted shares' connections.
Result<void> afterWrite(App& app, const Document& doc, const ShareChanges& changes, ChangeKept kept,
                        bool installed) {
  Result<std::optional<SmbStatus>> inUse = noteSharesInUse(app, changes);
  if (!inUse) {
    return fail(inUse.error());
  }
  TRY(offerReload(app, doc, kept));
  if (installed) {
    TRY(offerServiceFixes(app, doc));
  }
  // A deleted share stays open for the clients that have it until they
  // disconnect, reload or not.
  return *inUse ? offerCloseDeletedShares(app, **inUse, changes.deleted) : Result<void>{};
}

// The save's report, read whole before the program ends, with the way back.
Result<void> showSaveReport(App& app, std::vector<std::string> results) {
  results.emplace_back("");
  results.emplace_back("Restore a backup (r, under More… in the server menu) puts the backup back.");
  return app.showReport("Changes Written", app.configPath, results);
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

std::vector<std::string> serverMenuIntro(const ConfigDocs& docs, std::size_t most) {
  if (docs.registry == nullptr) {
    return serverMenuIntro(docs.file, most);
  }
  std::unordered_set<std::string> inRegistry;
  for (const auto& section : docs.registry->sections) {
    inRegistry.insert(toLower(section->name));
  }
  std::vector<std::string> intro{"Current shares:"};
  for (const auto& section : docs.file.sections) {
    if (intro.size() > most) {
      break;
    }
    if (isGlobalSectionName(section->name)) {
      continue;
    }
    ShareConfig share = shareFromDocument(docs.file, *section);
    const char* mark = docs.use == RegistryUse::Backend ? " (not served: config backend = registry)"
                       : inRegistry.contains(toLower(section->name)) ? " (not served: the registry's is)"
                                                                     : "";
    intro.push_back(fmt::format("  {} -> {}{}", share.name, share.path, mark));
  }
  for (const auto& section : docs.registry->sections) {
    if (intro.size() > most) {
      break;
    }
    if (isGlobalSectionName(section->name)) {
      continue;
    }
    ShareConfig share = shareFromDocument(*docs.registry, *section);
    intro.push_back(fmt::format("  {} -> {} (registry)", share.name, share.path));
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
       "connections (n), moves to the registry and back (g, f)"},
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
      {"g", "to registry", "Move shares to the registry", "From smb.conf into Samba's registry (net conf)"},
      {"f", "to file", "Move back to the file", "From Samba's registry into smb.conf"},
      {"b", "back", "Back", ""},
  };
  return rows;
}

namespace {

// One store's part of the session: the document edited, the document as last
// read or written, and the text it was read from (null when none was read).
struct StoreState {
  Document doc;
  Document saved;
  std::shared_ptr<const std::string> readText;
};

// Samba's registry while smb.conf brings it in.
struct RegistryPart {
  explicit RegistryPart(App& app) : registry(app) {}
  DialogueRegistry registry;
  StoreState state;
};

// Reads the registry for the session; a registry that cannot be read is
// said as a warning, and the session goes on with smb.conf alone.
Result<std::unique_ptr<RegistryPart>> loadRegistry(App& app, RegistryUse use) {
  if (use == RegistryUse::None) {
    return std::unique_ptr<RegistryPart>();
  }
  auto part = std::make_unique<RegistryPart>(app);
  Result<Snapshot> read = part->registry.store.read();
  if (!read) {
    if (is(read.error(), kCancelled)) {
      return fail(read.error());
    }
    app.showMessage("warn",
                    fmt::format("smb.conf includes Samba's registry, but I cannot read it: {}. Its shares "
                                "are not listed here, and nothing of it is changed.",
                                read.error().message()));
    return std::unique_ptr<RegistryPart>();
  }
  auto text = std::make_shared<const std::string>(std::move(read->text));
  Result<Document> doc = parseConfig(text);
  if (!doc) {
    app.showMessage("warn",
                    fmt::format("I cannot read what Samba's registry holds: {}. Its shares are not listed "
                                "here, and nothing of it is changed.",
                                doc.error().message()));
    return std::unique_ptr<RegistryPart>();
  }
  part->state = StoreState{*doc, *doc, std::move(text)};
  return part;
}

}  // namespace

Result<void> runServerWorkflow(App& app) {
  auto loaded = loadConfig(app);
  if (!loaded) {
    return fail(loaded.error());
  }
  StoreState file{std::move(loaded->doc), Document{}, std::move(loaded->text)};
  file.saved = file.doc;  // shares the sections, which edits replace rather than change
  const bool installed = loaded->installed;
  RegistryUse use = registryUse(file.doc);
  Result<std::unique_ptr<RegistryPart>> registryRead = loadRegistry(app, use);
  if (!registryRead) {
    return fail(registryRead.error());
  }
  std::unique_ptr<RegistryPart> registry = std::move(*registryRead);
  app.configPlans.clear();
  // The registry's document is known to the screens of one section by its place.
  struct Forget {
    App& app;
    ~Forget() { app.registryDocument = nullptr; }
  } forget{app};
  const auto docs = [&]() {
    app.registryDocument = registry ? &registry->state.doc : nullptr;
    return ConfigDocs{file.doc, registry ? &registry->state.doc : nullptr, use};
  };
  const auto unsaved = [&]() {
    return unsavedChanges(file.saved, file.doc) +
           (registry ? unsavedChanges(registry->state.saved, registry->state.doc) : 0);
  };
  // After a move or a restore, what the stores hold now is the session's start.
  const auto readAgain = [&]() -> Result<void> {
    Result<std::string> text = readRegularFile(app.configPath);
    if (!text) {
      return fail(Error::wrap("read config", text.error()));
    }
    auto kept = std::make_shared<const std::string>(std::move(*text));
    Result<Document> doc = parseConfig(kept);
    if (!doc) {
      return fail(Error::wrap("read config", doc.error()));
    }
    file = StoreState{*doc, *doc, std::move(kept)};
    use = registryUse(file.doc);
    Result<std::unique_ptr<RegistryPart>> again = loadRegistry(app, use);
    if (!again) {
      return fail(again.error());
    }
    registry = std::move(*again);
    app.configPlans.clear();
    return {};
  };
  // Samba's table of settings, read once, when a settings screen first needs
  // it: from the account's cache, or from testparm when it changed.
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
    ConfigDocs current = docs();
    const std::size_t shares = file.doc.shareCount() + (registry ? registry->state.doc.shareCount() : 0);
    std::vector<std::string> intro = serverMenuIntro(current, kSharesShown);
    // Read again at every pass: a node may have gone down meanwhile. Samba
    // takes clustering and ctdbd's socket from the file, before it opens the
    // registry.
    if (std::optional<std::string> cluster = clusterStatusLine(app, file.doc)) {
      intro.insert(intro.begin(), *cluster);
    }
    auto choice = app.chooseMenu(
        "Server Share Editor",
        serverMenuSubtitle(registry ? app.configPath + " and Samba's registry" : app.configPath, unsaved()),
        intro, serverMenuOptions(), "shares", shares > kSharesShown ? shares - kSharesShown : 0,
        moreMenuOptions());
    if (choice && *choice == "more") {
      choice = app.chooseMenu("More", "The rarer screens of the share editor.", {}, moreMenuOptions());
      // Leaving the submenu, by Back or Esc, is going back to the server menu.
      if ((choice && *choice == "back") || (!choice && is(choice.error(), kCancelled))) {
        continue;
      }
    }
    if (!choice) {
      if (is(choice.error(), kCancelled)) {
        if (leaveWithoutSaving(app, unsaved())) {
          return {};
        }
        continue;
      }
      return fail(choice.error());
    }

    Result<void> done;
    if (*choice == "add") {
      done = addShare(app, current);
    } else if (*choice == "preset") {
      done = addShareFromPreset(app, current);
    } else if (*choice == "edit") {
      done = editShare(app, current);
    } else if (*choice == "delete") {
      done = deleteShare(app, current);
    } else if (*choice == "settings") {
      done = editShareSettings(app, current, parameters());
    } else if (*choice == "server") {
      done = runServerSettings(app, current, parameters());
    } else if (*choice == "mount") {
      done = setupClientMount(app);
    } else if (*choice == "users") {
      done = manageUsers(app, current.served());
    } else if (*choice == "restore") {
      Result<std::optional<ServerRestored>> restored =
          restoreServerBackup(app, file.doc, registry ? &registry->registry.store : nullptr,
                              registry ? &registry->state.doc : nullptr, unsaved() > 0);
      if (restored && *restored) {
        // The restored store holds the restored text now, byte for byte
        // whatever its form (read again, so the next save checks against
        // it), and this session's changes went with the question.
        done = readAgain();
      } else {
        done = restored ? Result<void>{} : fail(restored.error());
      }
    } else if (*choice == "to registry" || *choice == "to file") {
      Result<bool> moved = runMoveShares(
          app, *choice == "to registry" ? MoveWay::ToRegistry : MoveWay::ToFile, parameters(), unsaved() > 0);
      done = !moved ? fail(moved.error()) : *moved ? readAgain() : Result<void>{};
    } else if (*choice == "connections") {
      done = showConnections(app);
    } else if (*choice == "health") {
      done = runHealthCheck(app, current);
      // Its fix may have brought the registry in: its shares are listed now.
      if (done && !registry && registryUse(file.doc) != use) {
        use = registryUse(file.doc);
        Result<std::unique_ptr<RegistryPart>> read = loadRegistry(app, use);
        done = read ? Result<void>{} : fail(read.error());
        if (read) {
          registry = std::move(*read);
        }
      }
    } else if (*choice == "review") {
      done = registry ? reviewConfigChanges(app, file.doc, registry->state.doc, *registry->state.readText)
                      : reviewConfigChanges(app, file.doc);
    } else if (*choice == "write") {
      // What the save does, from the folders it makes to the reload, is
      // printed as it happens and then read whole in its report.
      app.collectResults();
      // The registry is saved first, so that a file that names a share of
      // the registry never comes before it; a file the session did not
      // change is saved only when no registry takes part, as ever.
      const bool registryChanged = registry && unsavedChanges(registry->state.saved, registry->state.doc) > 0;
      const bool fileChanged = !registryChanged || unsavedChanges(file.saved, file.doc) > 0;
      const std::optional<std::string> fileBase =
          file.readText ? std::optional(*file.readText) : std::optional<std::string>();
      // The shares this write takes out of what Samba serves lose their own
      // access lists after it; sharesec reads them only while the file on
      // disk still holds them.
      const Document servedBefore =
          servedConfiguration(file.saved, registry ? &registry->state.saved : nullptr, use);
      Result<std::vector<OwnShareAccess>> goneAccess =
          readGoneShareAccess(app, file.saved, shareChanges(servedBefore, current.served()).deleted);
      Result<void> written;
      StoreKind failedStore = StoreKind::File;
      bool registrySaved = false;
      if (!goneAccess) {
        written = fail(goneAccess.error());
      } else if (!registryChanged) {
        written = writeConfig(app, file.doc, fileBase);
      } else {
        const std::string fileText = file.doc.serialize();
        written = fileChanged ? checkConfigText(app, fileText, fileBase) : Result<void>{};
        if (written) {
          written = ensureShareDirectories(app, current.served());
        }
        if (written) {
          failedStore = StoreKind::Registry;
          RegistryStore& store = registry->registry.store;
          Result<Saved> saved = store.write(Snapshot{*registry->state.readText},
                                            registry->state.doc.serializeKeeping(*registry->state.readText));
          if (saved) {
            app.printResult("Samba's registry changed through net conf.");
            if (!saved->backup.empty()) {
              app.printResult(fmt::format("Backup saved to {}", saved->backup));
            }
            // Saved: what the registry holds now is what a later save starts from.
            registry->state.saved = registry->state.doc;
            if (Result<Snapshot> now = store.read()) {
              registry->state.readText = std::make_shared<const std::string>(std::move(now->text));
            }
            std::erase_if(app.configPlans, [](const Plan& p) { return p.store == StoreKind::Registry; });
            registrySaved = true;
            failedStore = StoreKind::File;
            written = fileChanged ? saveConfigText(app, fileText, fileBase) : Result<void>{};
          } else {
            written = fail(saved.error());
          }
        }
      }
      if (written) {
        removeGoneShareAccess(app, *goneAccess);
        ShareChanges changes = shareChanges(file.saved, file.doc);
        if (registryChanged) {
          const ShareChanges theirs = shareChanges(registry->state.saved, registry->state.doc);
          changes.touched.insert(changes.touched.end(), theirs.touched.begin(), theirs.touched.end());
          changes.deleted.insert(changes.deleted.end(), theirs.deleted.begin(), theirs.deleted.end());
        }
        const ChangeKept kept = !registryChanged ? ChangeKept::File
                                : fileChanged    ? ChangeKept::Both
                                                 : ChangeKept::Registry;
        TRY(afterWrite(app, file.doc, changes, kept, installed));
        return showSaveReport(app, app.takeResults());
      }
      // Nothing was written: what was done on the way (a folder made) stays
      // printed, and the menu comes back with the edits.
      (void)app.takeResults();
      StoreState& changedMeanwhile = failedStore == StoreKind::Registry ? registry->state : file;
      if (is(written.error(), kChangedMeanwhile) && changedMeanwhile.readText) {
        const ParameterTable none;
        const ReapplyTarget target =
            failedStore == StoreKind::Registry
                ? ReapplyTarget{StoreKind::Registry, "Samba's registry",
                                [&]() -> Result<std::string> {
                                  Result<Snapshot> now = registry->registry.store.read();
                                  return now ? Result<std::string>(std::move(now->text)) : fail(now.error());
                                }}
                : ReapplyTarget{StoreKind::File, app.configPath,
                                [&app]() -> Result<std::string> { return readRegularFile(app.configPath); }};
        Result<std::optional<ReappliedConfig>> again =
            offerReapply(app, *changedMeanwhile.readText, table ? *table : none, target);
        if (!again) {
          return fail(again.error());
        }
        if (*again) {
          changedMeanwhile.readText = std::move((*again)->text);
          changedMeanwhile.saved = std::move((*again)->read);
          changedMeanwhile.doc = std::move((*again)->edited);
        }
        continue;
      }
      // A failed save keeps every edit: the user can fix the cause and write again.
      if (is(written.error(), kCancelled)) {
        app.showMessage("info", "Nothing was saved. Your changes are kept.");
      } else if (registrySaved) {
        app.showMessage("warn",
                        fmt::format("Samba's registry was saved, but {} was not: {}. Your changes to it are "
                                    "kept; fix the cause and choose \"Write and exit\" again.",
                                    app.configPath, written.error().message()));
      } else {
        app.showMessage("warn", fmt::format("Nothing was saved: {}. Your changes are kept; fix the cause and "
                                            "choose \"Write and exit\" again.",
                                            written.error().message()));
      }
      continue;
    } else if (*choice == "quit") {
      if (leaveWithoutSaving(app, unsaved())) {
        return {};
      }
      continue;
    }
    if (!done) {
      // A cancel inside an operation leaves the program, but does not drop the
      // session's edits without asking; No comes back to this menu with them.
      if (is(done.error(), kCancelled) && !leaveWithoutSaving(app, unsaved())) {
        continue;
      }
      // Any other failure (an empty path in the form, a refused account)
      // would drop the unsaved edits with the program: say why and stay.
      if (!is(done.error(), kCancelled) && unsaved() > 0) {
        app.showMessage(
            "warn", fmt::format("{}. Your unsaved changes are kept.", sentenceOf(done.error().message())));
        continue;
      }
      return done;
    }
  }
}

}  // namespace tarnwick
