/*
 * Makes sure each share's folder exists and offers to bring its owner, group, mode and ACL entries
 * to what the share's kind needs. ensureShareDirectories first plans every share, counting missing
 * folders and folders whose permissions differ, so AnswerForAll can offer one answer for many. It
 * then walks the plans in document order, creates folders on request, and passes each to
 * offerForFolder. offerForFolder checks the folder and hands a FolderOffer to
 * offerAdjustDirectoryPermissions. Changes are made by changeFolderToProposal or
 * changeFolderPermissions, with a DialogueRoot built from the App.
 */
#include "workflows/folders.hpp"

#include "app/privilege.hpp"
#include "base/text.hpp"
#include "core/folders.hpp"
#include "formats/share.hpp"
#include "workflows/for_all.hpp"

namespace tarnwick {
namespace {

// Offers the proposal only where it would change something, and never for a
// folder the whole system shares or one another account could swap for a
// link before the change lands.
Result<void> offerForFolder(App& app, const ShareConfig& cfg, const PermissionRecommendation& rec,
                            bool created, AnswerForAll& adjustAll) {
  // checkFolder compares the folder as it is now with rec. A failure is wrapped with the share's
  // quoted name and its path.
  Result<FolderCheck> check = checkFolder(cfg.path, rec);
  if (!check) {
    return fail(
        Error::wrap(fmt::format("check share {} path {}", quoted(cfg.name), cfg.path), check.error()));
  }
  // A non-empty leftAlone means the folder must not be changed here. Its text is printed as the
  // result, and neither adjustAll nor the user is asked.
  if (!check->leftAlone.empty()) {
    app.printResult(check->leftAlone);
    return {};
  }
  if (!check->differs) {
    // Entries the share needs that cannot be set here are said, not offered.
    if (!check->aclUnavailable.empty()) {
      app.println(check->aclUnavailable);
    }
    return {};
  }
  // decide shows its menu only the first time and only when at least two folders differ. Otherwise
  // it returns the stored answer, or nullopt, which means ask for this folder.
  Result<std::optional<bool>> all = adjustAll.decide(app);
  if (!all) {
    return fail(all.error());
  }
  // The resolved path and identity the check saw are handed on, so the change is aimed at the
  // folder that was checked.
  return offerAdjustDirectoryPermissions(app, cfg,
                                         FolderOffer{.created = created,
                                                     .resolved = check->facts.resolved,
                                                     .identity = check->facts.identity,
                                                     .recommendation = rec,
                                                     .answer = *all,
                                                     .aclChange = check->aclChange,
                                                     .aclUnavailable = check->aclUnavailable});
}

}  // namespace

Result<void> ensureShareDirectories(App& app, const Document& doc) {
  // What would be asked, counted first, so that a file of many shares asks
  // once for all of them.
  std::vector<std::pair<std::shared_ptr<Section>, FolderPlan>> plans;
  // missing sizes createAll's question, and differing sizes adjustAll's.
  std::size_t missing = 0;
  std::size_t differing = 0;
  for (const std::shared_ptr<Section>& section : doc.shareSections()) {
    Result<FolderPlan> plan = planShareFolder(doc, *section);
    if (!plan) {
      return fail(plan.error());
    }
    if (plan->state == FolderPlan::State::Missing) {
      ++missing;
      // A folder this save will create is also counted as differing, because offerForFolder offers
      // it the share's permissions afterwards.
      ++differing;  // a new folder is offered the share's permissions
    } else if (plan->state == FolderPlan::State::Folder) {
      Result<FolderCheck> check = checkFolder(shareFromDocument(doc, *section).path, plan->proposal);
      // This repeats the check offerForFolder makes later, so a failed check or a left-alone
      // folder is not counted. For example, with three shares, one missing and one whose mode
      // differs, missing is 1 and differing is 2. createAll then asks per folder, while adjustAll
      // offers one answer for both.
      differing += check && check->leftAlone.empty() && check->differs ? 1 : 0;
    }
    // The section pointer is kept so shareFromDocument can rebuild the share in the second pass.
    plans.emplace_back(section, std::move(*plan));
  }
  AnswerForAll createAll("Create this folder now", "missing folders", missing);
  AnswerForAll adjustAll("Adjust this folder now", "folders whose permissions differ", differing);
  for (auto& [section, planned] : plans) {
    const FolderPlan* plan = &planned;
    const ShareConfig cfg = shareFromDocument(doc, *section);
    bool created = false;
    switch (plan->state) {
      case FolderPlan::State::NoPath:
        continue;
      case FolderPlan::State::NamedAtSignIn:
        // Creating "/srv/profiles/%U" as it is written would make a folder no
        // one signs in to, and declining it would stop the save.
        app.printf(
            "The folder of share {} ({}) is named by Samba at sign-in, so it is neither checked nor "
            "created here.\n",
            quoted(cfg.name), cfg.path);
        continue;
      // The first path that is not a folder stops the whole loop, even after folders of earlier
      // shares have been created.
      case FolderPlan::State::NotAFolder:
        return fail(
            fmt::format("share {} path exists but is not a directory: {}", quoted(cfg.name), cfg.path));
      case FolderPlan::State::Missing: {
        Result<bool> create = createAll.answer(app, [&] {
          app.println("");
          app.printf("The folder for share {} does not exist yet.\n", quoted(cfg.name));
          app.printf("Missing folder: {}\n", cfg.path);
          app.println("I can create it now so the share is ready to use.");
          return app.confirm("Create this folder now", true);
        });
        if (!create) {
          return fail(create.error());
        }
        // Declining is an error, so the save stops. With "No to all", the first missing folder
        // stops it.
        if (!*create) {
          return fail(fmt::format("share {} needs an existing folder before saving", quoted(cfg.name)));
        }
        if (auto made = createDirectory(app, cfg.path); !made) {
          return fail(Error::wrap(fmt::format("create folder for share {}", quoted(cfg.name)), made.error()));
        }
        app.printResult(fmt::format("Created folder {}", cfg.path));
        created = true;
        break;
      }
      case FolderPlan::State::Folder:
        break;
    }
    // TRY returns the first error at once, and later shares are not visited.
    TRY(offerForFolder(app, cfg, plan->proposal, created, adjustAll));
  }
  return {};
}

Result<void> createDirectory(App& app, const std::string& path) {
  DialogueRoot root(app);
  return createFolder(path, root, app.isRoot());
}

void printAclProposal(App& app, const AclChange& change, const std::string& unavailable) {
  // An empty change prints nothing, even when unavailable holds text. When both are set, the
  // unavailable line replaces the proposal.
  if (change.empty()) {
    return;
  }
  if (!unavailable.empty()) {
    app.println(unavailable);
    return;
  }
  app.println("Suggested ACL:");
  for (const std::string& line : describeAclChange(change)) {
    app.println("  " + line);
  }
}

namespace {

// The mode and owner, then the ACL entries the folder lacks (the core's one step).
Result<void> applyOffer(App& app, const std::string& folder, const FileIdentity& identity,
                        const PermissionRecommendation& rec, const FolderOffer& offer) {
  // The check is rebuilt from the offer. Only the resolved path, identity and ACL fields are
  // filled in, and every other FolderFacts field keeps its default.
  FolderCheck check;
  check.facts.resolved = folder;
  check.facts.identity = identity;
  check.aclChange = offer.aclChange;
  check.aclUnavailable = offer.aclUnavailable;
  DialogueRoot root(app);
  AclScope scope{app.runner(), root, app.isRoot()};
  return changeFolderToProposal(check, rec, scope);
}

}  // namespace

Result<void> offerAdjustDirectoryPermissions(App& app, const ShareConfig& cfg, FolderOffer offer) {
  // With no recommendation given, the share's own recommendation is used, with the primary group
  // filled in by withPrimaryGroup.
  const PermissionRecommendation rec =
      offer.recommendation.value_or(withPrimaryGroup(recommendSharePermissions(cfg)));
  const std::string context = fmt::format("adjust permissions for share {}", quoted(cfg.name));
  // Refused before the offer: there would be nothing the user could say yes to.
  for (auto valid : {checkPathOperand(cfg.path), checkAccountName(rec.owner), checkAccountName(rec.group)}) {
    if (!valid) {
      return fail(Error::wrap(context, valid.error()));
    }
  }
  // Callers that skip offerForFolder leave resolved empty, so the folder is inspected here
  // instead.
  if (offer.resolved.empty()) {
    Result<FolderFacts> facts = inspectFolder(cfg.path);
    if (!facts) {
      return fail(Error::wrap(context, facts.error()));
    }
    offer.resolved = facts->resolved;
    offer.identity = facts->identity;
  }
  const std::string& folder = offer.resolved;
  // "No to all" returns quietly. "Yes to all" applies without showing the proposal. With no stored
  // answer, the proposal is printed and then asked.
  if (offer.answer && !*offer.answer) {
    return {};
  }
  if (offer.answer) {
    if (auto applied = applyOffer(app, folder, offer.identity, rec, offer); !applied) {
      return fail(Error::wrap(context, applied.error()));
    }
    app.printResult(fmt::format("Updated permissions for {}: {}", folder, rec.mode));
    return {};
  }
  app.println("");
  app.printf("The share folder {} may need permissions adjusted for file operations.\n", cfg.path);
  // Shown only when following links led to a different folder, which is the one that gets changed.
  if (folder != cfg.path) {
    app.printf("That folder is {} once links are followed.\n", folder);
  }
  app.println(rec.explanation);
  if (!rec.owner.empty() || !rec.group.empty()) {
    app.printf("Suggested owner/group: {}:{}\n", defaultString(rec.owner, "unchanged"),
               defaultString(rec.group, "unchanged"));
  }
  app.printf("Suggested permissions: {}\n", rec.mode);
  printAclProposal(app, offer.aclChange, offer.aclUnavailable);
  app.println("I can apply these recommended permissions now.");
  // The default answer is Yes only for a folder this save created. An existing folder defaults to
  // No.
  Result<bool> adjust = app.confirm("Adjust this folder now", offer.created);
  if (!adjust) {
    return fail(adjust.error());
  }
  if (!*adjust) {
    return {};
  }
  if (auto applied = applyOffer(app, folder, offer.identity, rec, offer); !applied) {
    return fail(Error::wrap(context, applied.error()));
  }
  app.printResult(fmt::format("Updated permissions for {}", folder));
  return {};
}

Result<void> applyFolderPermissions(App& app, const std::string& path, const std::string& owner,
                                    const std::string& group, const std::string& mode, bool sharedFolderToo,
                                    const PermissionRecommendation& acl) {
  // The explanation is empty, and only the acl and defaultAcl fields are taken from acl.
  const PermissionRecommendation rec{mode, owner, group, "", acl.acl, acl.defaultAcl};
  Result<FolderCheck> check = checkFolder(path, rec, sharedFolderToo, app.lookPathFunc());
  if (!check) {
    return fail(Error::wrap("check folder " + path, check.error()));
  }
  if (!check->leftAlone.empty()) {
    // A folder left alone is refused. With an unsafe parent the error names that parent. Otherwise
    // the leftAlone text itself becomes the error.
    if (std::string parent = unsafeParent(check->facts.resolved); !parent.empty()) {
      return fail(fmt::format("another account may change {}, so {} could be swapped for a link", parent,
                              check->facts.resolved));
    }
    return fail(check->leftAlone);
  }
  // A line saying the ACL entries cannot be set is printed, but the mode and owner change still
  // goes ahead.
  if (!check->aclUnavailable.empty()) {
    app.println(check->aclUnavailable);
  }
  DialogueRoot root(app);
  AclScope scope{app.runner(), root, app.isRoot()};
  return changeFolderToProposal(*check, rec, scope);
}

Result<void> applyDirectoryPermissions(App& app, const std::string& path, const FileIdentity& shown,
                                       const std::string& owner, const std::string& group,
                                       const std::string& mode) {
  DialogueRoot root(app);
  return changeFolderPermissions(path, shown, owner, group, mode, root, app.isRoot());
}

}  // namespace tarnwick
