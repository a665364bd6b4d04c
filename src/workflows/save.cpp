#include "workflows/save.hpp"

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "workflows/folders.hpp"

namespace tarnwick {
namespace {

// The store of a file, asking through the dialogues when root is needed.
struct DialogueStore {
  DialogueStore(App& app, const std::string& path, FileWords words)
      : root(app),
        store(
            path, std::move(words), root, [&app] { return app.isRoot(); },
            [] { return std::time(nullptr); }) {}
  DialogueRoot root;
  FileStore store;
};

// The store's refusals in the dialogues' words.
Error saveError(App& app, const std::string& path, const Error& err) {
  if (is(err, kChangedMeanwhile)) {
    return Error::withCause(
        fmt::format("I did not write {}: another program changed it after I read it", path), err);
  }
  (void)app;
  return err;
}

// What a save says when it went through: the file and its backup, or only the backup.
enum class Report { Nothing, Backup, FileAndBackup };

Result<void> save(App& app, const std::string& path, FileWords words, const std::string& text,
                  const std::optional<std::string>& readText, Report report,
                  const std::optional<std::string>& rootBackup = std::nullopt) {
  DialogueStore target(app, path, std::move(words));
  std::optional<Snapshot> base;
  if (readText) {
    base = Snapshot{*readText};
  }
  Result<Saved> saved =
      rootBackup ? target.store.writeAsRoot(base, text, *rootBackup) : target.store.write(base, text);
  if (!saved) {
    return fail(saveError(app, path, saved.error()));
  }
  if (report == Report::FileAndBackup) {
    app.printResult(fmt::format("Config written to {}", path));
  }
  if (report != Report::Nothing) {
    app.printResult(fmt::format("Backup saved to {}", saved->backup));
  }
  return {};
}

// Samba must be able to load what is saved: a text testparm rejects is not
// written over a file it accepts. When the file on disk is rejected already,
// the user decides (default No). Without testparm the text is saved unchecked.
Result<void> testparmGate(App& app, const std::string& text, const std::optional<std::string>& readText) {
  std::optional<std::string> onDisk = readText;
  if (!onDisk) {
    if (Result<std::string> now = readRegularFile(app.configPath)) {
      onDisk = std::move(*now);
    }
  }
  // A clustered configuration, or one that includes a registry only root may
  // open, is loaded by Samba for root alone: testparm then runs through sudo.
  DialogueRoot root(app);
  TestparmAccess access{app.runner(), app.lookPathFunc(), &root, app.isRoot()};
  Result<Verdict> verdict = judgeChange(access, onDisk, text);
  if (!verdict) {
    return fail(verdict.error());
  }
  switch (verdict->kind) {
    case Verdict::Kind::Accepted:
      return {};
    case Verdict::Kind::Unchecked:
      app.println("testparm is not installed, so I couldn't check the new settings before saving.");
      return {};
    case Verdict::Kind::RejectedAlready: {
      app.showMessage("warn", fmt::format("testparm rejects the new settings ({}), but it already rejects {} "
                                          "as it is now.",
                                          verdict->complaint, app.configPath));
      Result<bool> anyway = app.confirm("Save anyway", false);
      if (!anyway) {
        return fail(anyway.error());
      }
      if (!*anyway) {
        return fail(Error::withCause("you chose not to save settings testparm rejects", kSambaRejects));
      }
      return {};
    }
    case Verdict::Kind::Rejected:
      break;
  }
  return fail(Error::withCause(
      fmt::format("testparm rejects the new settings, so Samba could not load them ({})", verdict->complaint),
      kSambaRejects));
}

}  // namespace

Result<void> writeConfigWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return save(app, app.configPath, configWords(), text, std::nullopt, Report::FileAndBackup, backupPath);
}

Result<void> writeFstabWithPrivilegeRetry(App& app, const std::string& text, const std::string& backupPath) {
  return save(app, app.fstabPath, fstabWords(), text, std::nullopt, Report::Nothing, backupPath);
}

Result<void> writeConfig(App& app, const Document& doc, std::optional<std::string> readText) {
  const std::string text = doc.serialize();
  // Before the folders: nothing is made for settings that will not be saved.
  TRY(testparmGate(app, text, readText));
  TRY(ensureShareDirectories(app, doc));
  return save(app, app.configPath, configWords(), text, readText, Report::FileAndBackup);
}

Result<void> writeConfigText(App& app, const std::string& text, std::optional<std::string> readText) {
  TRY(testparmGate(app, text, readText));
  return save(app, app.configPath, configWords(), text, readText, Report::FileAndBackup);
}

Result<void> checkConfigText(App& app, const std::string& text, const std::optional<std::string>& readText) {
  return testparmGate(app, text, readText);
}

Result<void> saveConfigText(App& app, const std::string& text, const std::optional<std::string>& readText) {
  return save(app, app.configPath, configWords(), text, readText, Report::FileAndBackup);
}

Result<void> writeFstabContents(App& app, const std::string& text, bool reportBackup) {
  // An edit that changed nothing writes nothing: no backup, no new file.
  if (Result<std::string> now = readRegularFile(app.fstabPath); now && *now == text) {
    return {};
  }
  return save(app, app.fstabPath, fstabWords(), text, std::nullopt,
              reportBackup ? Report::Backup : Report::Nothing);
}

}  // namespace tarnwick
