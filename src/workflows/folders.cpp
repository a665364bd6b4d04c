#include "workflows/folders.hpp"

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "formats/share.hpp"
#include "formats/share_presets.hpp"
#include "system/files.hpp"

namespace tarnwick {
namespace {

// Owner, group and folder reach chown and chmod as operands.
Result<void> checkOperands(const std::string& path, const std::string& owner, const std::string& group) {
  TRY(checkPathOperand(path));
  TRY(checkAccountName(owner));
  return checkAccountName(group);
}

// Offers the recommended permissions only where they would change something,
// and never for a folder the whole system shares or one another account could
// swap for a link before the change lands.
Result<void> offerForFolder(App& app, const ShareConfig& cfg, const PermissionRecommendation& rec,
                            bool created) {
  Result<FolderFacts> facts = inspectFolder(cfg.path);
  if (!facts) {
    return fail(
        Error::wrap(fmt::format("check share {} path {}", quoted(cfg.name), cfg.path), facts.error()));
  }
  const FolderState state{facts->resolved, static_cast<unsigned>(facts->mode), facts->owner, facts->group};
  if (std::string why = protectedFolderReason(state); !why.empty()) {
    app.println(why);
    return {};
  }
  if (!permissionsDiffer(rec, state)) {
    return {};
  }
  if (std::string parent = unsafeParent(facts->resolved); !parent.empty()) {
    app.printf(
        "I left {} as it is: another account may change {}, so the folder could be swapped for a "
        "link.\n",
        facts->resolved, parent);
    return {};
  }
  return offerAdjustDirectoryPermissions(app, cfg,
                                         FolderOffer{.created = created,
                                                     .resolved = facts->resolved,
                                                     .identity = facts->identity,
                                                     .recommendation = rec});
}

// A failed system call as its cause alone ("operation not permitted"): the
// context already names the step and the folder.
Result<void> bare(Result<void> done) {
  if (!done && done.error().code() != 0) {
    return fail(Error::fromErrno(done.error().code()));
  }
  return done;
}

}  // namespace

Result<void> ensureShareDirectories(App& app, const Document& doc) {
  for (const std::shared_ptr<Section>& section : doc.shareSections()) {
    const ShareConfig cfg = shareFromDocument(doc, *section);
    if (isBlank(cfg.path)) {
      continue;
    }
    if (auto valid = checkPathOperand(cfg.path); !valid) {
      return fail(Error::wrap(fmt::format("share {}", quoted(cfg.name)), valid.error()));
    }
    if (pathNamedAtSignIn(cfg.path)) {
      // Creating "/srv/profiles/%U" as it is written would make a folder no
      // one signs in to, and declining it would stop the save.
      app.printf(
          "The folder of share {} ({}) is named by Samba at sign-in, so it is neither checked nor "
          "created here.\n",
          quoted(cfg.name), cfg.path);
      continue;
    }
    bool created = false;
    Result<PathKind> kind = pathKind(cfg.path);
    if (!kind) {
      return fail(
          Error::wrap(fmt::format("check share {} path {}", quoted(cfg.name), cfg.path), kind.error()));
    }
    if (*kind == PathKind::Missing) {
      app.println("");
      app.printf("The folder for share {} does not exist yet.\n", quoted(cfg.name));
      app.printf("Missing folder: {}\n", cfg.path);
      app.println("I can create it now so the share is ready to use.");
      Result<bool> create = app.confirm("Create this folder now", true);
      if (!create) {
        return fail(create.error());
      }
      if (!*create) {
        return fail(fmt::format("share {} needs an existing folder before saving", quoted(cfg.name)));
      }
      if (auto made = createDirectory(app, cfg.path); !made) {
        return fail(Error::wrap(fmt::format("create folder for share {}", quoted(cfg.name)), made.error()));
      }
      app.printf("Created folder {}\n", cfg.path);
      created = true;
    } else if (*kind != PathKind::Folder) {
      return fail(fmt::format("share {} path exists but is not a directory: {}", quoted(cfg.name), cfg.path));
    }
    // A share made from a preset keeps the folder that preset needs.
    const PermissionRecommendation rec = presetPermissions(*section).value_or(recommendSharePermissions(cfg));
    TRY(offerForFolder(app, cfg, rec, created));
  }
  return {};
}

Result<void> createDirectory(App& app, const std::string& path) {
  if (auto valid = checkPathOperand(path); !valid) {
    return fail(Error::wrap("create folder " + path, valid.error()));
  }
  return runLocalOrSudo(
      app, [&] { return mkdirAll(path); }, "create folder " + path,
      SudoRetry{
          .reason = "Creating that folder needs administrator permission.",
          .label = "Retry folder creation with sudo",
          .commands = {{{"mkdir", "-p", path}, "create folder " + path + " with sudo"},
                       {{"chmod", "755", path}, "set permissions on folder " + path + " with sudo"}},
          .fallback = Error(""),
      });
}

Result<void> offerAdjustDirectoryPermissions(App& app, const ShareConfig& cfg, FolderOffer offer) {
  const PermissionRecommendation rec = offer.recommendation.value_or(recommendSharePermissions(cfg));
  const std::string context = fmt::format("adjust permissions for share {}", quoted(cfg.name));
  // Refused before the offer: there would be nothing the user could say yes to.
  if (auto valid = checkOperands(cfg.path, rec.owner, rec.group); !valid) {
    return fail(Error::wrap(context, valid.error()));
  }
  if (offer.resolved.empty()) {
    Result<FolderFacts> facts = inspectFolder(cfg.path);
    if (!facts) {
      return fail(Error::wrap(context, facts.error()));
    }
    offer.resolved = facts->resolved;
    offer.identity = facts->identity;
  }
  const std::string& folder = offer.resolved;
  app.println("");
  app.printf("The share folder {} may need permissions adjusted for file operations.\n", cfg.path);
  if (folder != cfg.path) {
    app.printf("That folder is {} once links are followed.\n", folder);
  }
  app.println(rec.explanation);
  if (!rec.owner.empty() || !rec.group.empty()) {
    app.printf("Suggested owner/group: {}:{}\n", defaultString(rec.owner, "unchanged"),
               defaultString(rec.group, "unchanged"));
  }
  app.printf("Suggested permissions: {}\n", rec.mode);
  app.println("I can apply these recommended permissions now.");
  Result<bool> adjust = app.confirm("Adjust this folder now", offer.created);
  if (!adjust) {
    return fail(adjust.error());
  }
  if (!*adjust) {
    return {};
  }
  if (auto applied = applyDirectoryPermissions(app, folder, offer.identity, rec.owner, rec.group, rec.mode);
      !applied) {
    return fail(Error::wrap(context, applied.error()));
  }
  app.printf("Updated permissions for {}\n", folder);
  return {};
}

Result<void> applyFolderPermissions(App& app, const std::string& path, const std::string& owner,
                                    const std::string& group, const std::string& mode, bool sharedFolderToo) {
  Result<FolderFacts> facts = inspectFolder(path);
  if (!facts) {
    return fail(Error::wrap("check folder " + path, facts.error()));
  }
  const FolderState state{facts->resolved, static_cast<unsigned>(facts->mode), facts->owner, facts->group};
  if (std::string why = protectedFolderReason(state); !why.empty() && !sharedFolderToo) {
    return fail(why);
  }
  if (std::string parent = unsafeParent(facts->resolved); !parent.empty()) {
    return fail(fmt::format("another account may change {}, so {} could be swapped for a link", parent,
                            facts->resolved));
  }
  return applyDirectoryPermissions(app, facts->resolved, facts->identity, owner, group, mode);
}

Result<void> applyDirectoryPermissions(App& app, const std::string& path, const FileIdentity& shown,
                                       const std::string& owner, const std::string& group,
                                       const std::string& mode) {
  TRY(checkOperands(path, owner, group));
  std::string target;
  if (!owner.empty() && !group.empty()) {
    target = owner + ":" + group;
  } else if (!group.empty()) {
    target = ":" + group;
  } else {
    target = owner;
  }
  mode_t bits = 0;
  if (mode.empty() || mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos) {
    return fail(fmt::format("chmod {} {}: not an octal mode", mode, path));
  }
  bits = static_cast<mode_t>(std::stoul(mode, nullptr, 8));

  const std::string chmodLine = "chmod " + mode + " " + path;
  TRY(runLocalOrSudo(
      app, [&] { return bare(changeFolder(path, shown, FolderChange{.mode = bits})); }, chmodLine,
      SudoRetry{
          .reason = "Changing folder permissions needs administrator permission.",
          .label = "Retry with sudo",
          .commands = {{changeFolderCommand(path, shown, mode, ""), chmodLine + " with sudo"}},
          .fallback = Error(""),
      }));
  if (target.empty()) {
    return {};
  }
  const std::string chownLine = "chown " + target + " " + path;
  FolderChange change;
  if (!owner.empty()) {
    Result<uid_t> uid = userIdOf(owner);
    if (!uid) {
      return fail(Error::wrap(chownLine, uid.error()));
    }
    change.uid = *uid;
  }
  if (!group.empty()) {
    Result<gid_t> gid = groupIdOf(group);
    if (!gid) {
      return fail(Error::wrap(chownLine, gid.error()));
    }
    change.gid = *gid;
  }
  return runLocalOrSudo(
      app, [&] { return bare(changeFolder(path, shown, change)); }, chownLine,
      SudoRetry{
          .reason = "Changing folder ownership needs administrator permission.",
          .label = "Retry with sudo",
          .commands = {{changeFolderCommand(path, shown, "", target), chownLine + " with sudo"}},
          .fallback = Error(""),
      });
}

}  // namespace tarnwick
