// The ACL, share access and Windows permissions of `shares set` and `shares
// apply`, and what `shares list --json` reports of them. The core reads,
// plans and changes them; here they are asked for, said and reported.
#include <fmt/format.h>

#include "base/text.hpp"
#include "commands/share_command.hpp"
#include "core/windows_acl.hpp"
#include "formats/share.hpp"

namespace tarnwick::cli {

// Turns the raw ACL, default ACL, share access and Windows permissions values into one
// AccessRequest, checking all of them before any step runs; an absent optional leaves that part
// unset, and the first parse or lookup failure comes back wrapped in the flag or field name.
Result<AccessRequest> accessRequest(const std::optional<std::string>& acl,
                                    const std::optional<std::string>& defaultAcl, bool inside,
                                    const std::optional<std::string>& shareAccess,
                                    const std::optional<std::string>& windows, bool document) {
  // The flags of set, or the fields of a document for apply.
  const std::string aclName = document ? "acl" : "--acl";
  const std::string defaultName = document ? "default_acl" : "--default-acl";
  const std::string accessName = document ? "share_access" : "--share-access";
  AccessRequest request;
  request.inside = inside;
  if (acl) {
    // Every account named in the entries must also be known here, so a misspelt user fails now
    // rather than when the ACL is written.
    auto entries = parseAclEntries(*acl, AclList::Access);
    if (!entries) {
      return fail(Error::wrap(aclName, entries.error()));
    }
    if (auto known = checkAclAccounts(*entries); !known) {
      return fail(Error::wrap(aclName, known.error()));
    }
    request.acl.access = std::move(*entries);
  }
  if (defaultAcl) {
    auto entries = parseAclEntries(*defaultAcl, AclList::Default);
    if (!entries) {
      return fail(Error::wrap(defaultName, entries.error()));
    }
    if (auto known = checkAclAccounts(*entries); !known) {
      return fail(Error::wrap(defaultName, known.error()));
    }
    request.acl.defaults = std::move(*entries);
  }
  // Checked only after both lists are parsed, because either one of them is enough to allow the
  // inside flag.
  if (inside && !request.acl.any()) {
    return fail(
        Error::withCause(document ? "acl_inside needs acl or default_acl: it gives what is inside the same "
                                    "entries"
                                  : "--acl-inside needs --acl or --default-acl: it gives what is inside the "
                                    "same entries",
                         kUsage));
  }
  if (shareAccess) {
    auto entries = parseShareAccess(*shareAccess);
    if (!entries) {
      return fail(Error::wrap(accessName, entries.error()));
    }
    // Each entry must resolve to a SID now; only the check matters here, and the SID itself is
    // dropped.
    for (const ShareAccessEntry& e : *entries) {
      if (auto sid = shareAccessSid(e); !sid) {
        return fail(Error::wrap(accessName, sid.error()));
      }
    }
    request.shareAccess = std::move(*entries);
  }
  if (windows) {
    // Trimmed and lower-cased first, so " On " is taken as on; the error still quotes the value as
    // it was given.
    const std::string v = toLower(trim(*windows));
    if (v != "on" && v != "off") {
      return fail(fmt::format("--windows-permissions takes on or off, not {}", quoted(*windows)));
    }
    request.windowsPermissions = v == "on";
  }
  return request;
}

Result<void> Command::aclStep(const Document& doc, const Section& share, const AccessRequest& request,
                              Outcome& outcome) {
  // When no ACL is asked for, no folder is planned or read at all.
  if (!request.acl.any()) {
    return {};
  }
  Result<FolderPlan> plan = planShareFolder(doc, share);
  if (!plan) {
    return fail(plan.error());
  }
  const std::string context = fmt::format("the ACL of share {}", quoted(plan->share));
  // Only a plain folder goes on to be read; the other states either fail with the context or, for
  // Missing, report what would be set.
  switch (plan->state) {
    case FolderPlan::State::NoPath:
      return fail(fmt::format("{}: the share names no folder", context));
    case FolderPlan::State::NamedAtSignIn:
      return fail(
          fmt::format("{}: the folder {} is named by Samba at sign-in, so no one folder is the share's",
                      context, plan->path));
    case FolderPlan::State::NotAFolder:
      return fail(fmt::format("{}: {} is not a folder", context, plan->path));
    case FolderPlan::State::Missing:
      // Only --check gets here: the folder steps would create it first.
      outcome.changed = true;
      outcome.messages.push_back(fmt::format("Would set the ACL of {}:", plan->path));
      // A missing folder has no entries yet, so the change is planned against an empty PosixAcl
      // and every requested entry is listed.
      for (const std::string& line : describeAclChange(planAclChange(PosixAcl{}, request.acl))) {
        outcome.messages.push_back("  " + line);
      }
      return {};
    case FolderPlan::State::Folder:
      break;
  }
  Result<FolderCheck> check = checkFolder(plan->path, PermissionRecommendation{}, false, sv_.lookPath);
  if (!check) {
    return fail(Error::wrap(context, check.error()));
  }
  // Anything the folder check reports in leftAlone stops the step, with that text as the reason.
  if (!check->leftAlone.empty()) {
    return fail(fmt::format("{}: {}", context, check->leftAlone));
  }
  const FolderFacts& facts = check->facts;
  Result<FolderAcl> acl = readShareFolderAcl(facts, sv_.lookPath);
  if (!acl) {
    return fail(Error::wrap(context, acl.error()));
  }
  // Any support value other than Yes stops the step, with a line explaining that value for the
  // resolved path.
  if (acl->support != AclSupport::Yes) {
    return fail(fmt::format("{}: {}", context, aclSupportLine(acl->support, facts.resolved)));
  }
  // change holds only what the folder lacks compared with the request; insideChange below starts
  // as a copy and then takes the full lists.
  const AclChange change = planAclChange(acl->acl, request.acl);
  // What is inside gets the whole of the entries asked for, not only what the
  // folder itself lacked.
  AclChange insideChange = change;
  if (request.acl.access) {
    insideChange.set = *request.acl.access;
  }
  if (request.acl.defaults) {
    insideChange.setDefault = *request.acl.defaults;
    // An empty default list that was asked for means the inner items' default ACL is dropped.
    insideChange.dropDefault = request.acl.defaults->empty();
  }
  std::size_t inside = 0;
  if (request.inside) {
    // Counting runs only with the inside flag, and the count decides below whether the inner items
    // are touched at all.
    Result<std::size_t> counted = countAclInside(facts.resolved, facts.identity, insideChange);
    if (!counted) {
      return fail(Error::wrap(context, counted.error()));
    }
    inside = *counted;
  }
  // With nothing to change on the folder and nothing counted inside, the outcome stays unchanged
  // and no message is added.
  if (change.empty() && inside == 0) {
    return {};
  }
  outcome.changed = true;
  if (!change.empty()) {
    outcome.messages.push_back(
        fmt::format("{} the ACL of {}:", req_.check ? "Would set" : "Setting", plan->path));
    for (const std::string& line : describeAclChange(change)) {
      outcome.messages.push_back("  " + line);
    }
  }
  // The plural follows the count: 1 gives "1 file and folder", 3 gives "3 files and folders".
  const std::string items =
      fmt::format("{} file{} and folder{}", inside, inside == 1 ? "" : "s", inside == 1 ? "" : "s");
  // In check mode the messages are all that happens; no ACL is written.
  if (req_.check) {
    if (inside > 0) {
      outcome.messages.push_back(fmt::format("Would change the ACL of {} inside {}", items, plan->path));
    }
    return {};
  }
  AclScope scope{runner_, root_, sv_.isRoot()};
  if (!change.empty()) {
    // The folder itself is changed first, then the inner items with the full request; a failure of
    // either returns at once, so a failed first call leaves the inner items untouched.
    if (auto done = changeFolderAcl(scope, facts.resolved, facts.identity, change, false); !done) {
      return fail(Error::wrap(context, done.error()));
    }
  }
  if (inside > 0) {
    if (auto done = changeFolderAcl(scope, facts.resolved, facts.identity, insideChange, true); !done) {
      return fail(Error::wrap(context, done.error()));
    }
    outcome.messages.push_back(fmt::format("Changed the ACL of {} inside {}", items, plan->path));
  }
  return {};
}

Result<void> Command::shareAccessStep(const Document& doc, const std::string& share, bool savedBefore,
                                      const AccessRequest& request, Outcome& outcome) {
  if (!request.shareAccess) {
    return {};
  }
  // Without sharesec the step fails, but only when share access was asked for, because the check
  // above returns first.
  if (!sv_.lookPath("sharesec")) {
    return fail("sharesec is not installed (Debian's samba package): the share access cannot be set");
  }
  const std::vector<ShareAccessEntry>& entries = *request.shareAccess;
  ShareAccessScope scope{runner_, root_, sv_.isRoot(), path_, shareInfoPath(doc), clusteringEnabled(doc)};
  // A share the file does not hold yet has none: sharesec knows only the
  // shares of the file.
  if (savedBefore || !req_.check) {
    // The current list is read for a share already saved and whenever this is not check mode; an
    // equal list means nothing changes.
    Result<SecurityDescriptor> now = readShareAccess(scope, share);
    if (!now) {
      return fail(now.error());
    }
    if (sameShareAccess(*now, entries)) {
      return {};
    }
  } else if (entries.empty()) {
    // In check mode a share not yet saved has no list, so asking for an empty one changes nothing.
    return {};
  }
  outcome.changed = true;
  std::vector<std::string> said;
  for (const ShareAccessEntry& e : entries) {
    said.push_back(shareAccessText(e));
  }
  // An empty entries list is reported as everyone rather than as an empty join.
  const std::string list = entries.empty() ? "everyone (no list of its own)" : join(said, ", ");
  if (req_.check) {
    outcome.messages.push_back(fmt::format("Would set the share access of {} to {}", quoted(share), list));
    return {};
  }
  // TRY returns the write's failure unchanged, before the success message is added.
  TRY(writeShareAccess(scope, share, entries));
  outcome.messages.push_back(fmt::format("Share access of {} set to {}", quoted(share), list));
  return {};
}

void Command::readGoneAccess(const Document& doc, const std::vector<std::string>& shares) {
  // Cleared first, so a list read for an earlier plan never carries over into this one; on each
  // early return the list stays empty and goneAccessStep does nothing.
  goneAccess_.clear();
  // Without sharesec no list can be read or removed; Samba's own tools are
  // all missing then.
  if (shares.empty() || !sv_.lookPath("sharesec")) {
    return;
  }
  ShareAccessScope scope{runner_, root_, sv_.isRoot(), path_, shareInfoPath(doc)};
  Result<std::vector<OwnShareAccess>> own = ownShareAccess(scope, doc, shares);
  // A failed read only warns: the shares are still removed, and their lists stay in share_info.tdb
  // as the warning says. The subject is "share X" for one share and "the shares removed" for
  // several.
  if (!own) {
    warn(fmt::format(
        "I couldn't read the share access of {} ({}): a list of its own would stay in "
        "share_info.tdb, for a later share of that name",
        shares.size() == 1 ? "share " + quoted(shares.front()) : std::string("the shares removed"),
        own.error().message()));
    return;
  }
  goneAccess_ = std::move(*own);
}

Result<void> Command::goneAccessStep(Outcome& outcome) {
  ShareAccessScope scope{runner_, root_, sv_.isRoot(), path_, ""};
  for (const OwnShareAccess& gone : goneAccess_) {
    const std::string list = join(shareAccessLines(gone.sd), ", ");
    // Each remembered list marks the outcome changed, in check mode too.
    outcome.changed = true;
    if (req_.check) {
      outcome.messages.push_back(
          fmt::format("Would remove the share access of {} with the share ({})", quoted(gone.share), list));
      continue;
    }
    // A failure stops at that share with instructions for removing the list by hand; the lists
    // stay in goneAccess_, since the clear below is skipped.
    if (auto done = removeShareAccess(scope, gone.share); !done) {
      return fail(Error::wrap(fmt::format("share {} was removed, but not its share access ({}), which a "
                                          "later share of that name would get: sharesec --delete --force "
                                          "removes it",
                                          quoted(gone.share), list),
                              done.error()));
    }
    outcome.messages.push_back(
        fmt::format("Share access of {} removed with the share (it was {})", quoted(gone.share), list));
  }
  // Cleared only after a full pass, so a later call does not repeat the removals.
  goneAccess_.clear();
  return {};
}

std::optional<std::unordered_map<std::string, SecurityDescriptor>> Command::readListAccess(
    const Document& doc) {
  // nullopt, not an empty map, tells listAccess that share access could not be read, so every
  // share reports null.
  if (!sv_.lookPath("sharesec")) {
    return std::nullopt;
  }
  ShareAccessScope scope{runner_, root_, sv_.isRoot(), path_, shareInfoPath(doc), clusteringEnabled(doc)};
  Result<std::map<std::string, SecurityDescriptor>> all = readAllShareAccess(scope, doc);
  if (!all) {
    warn("the share access is not reported: " + all.error().message());
    return std::nullopt;
  }
  // By name without case, as Samba finds a share: one look-up per share.
  std::unordered_map<std::string, SecurityDescriptor> byName;
  for (auto& [name, sd] : *all) {
    // Keys are lower-cased; try_emplace keeps the first of the names that fold together, and
    // std::map visits them in byte order, so "Data" wins over "data".
    byName.try_emplace(toLower(name), std::move(sd));
  }
  return byName;
}

void Command::listAccess(const std::string& path, JsonWriter& json, const Section& section,
                         const std::unordered_map<std::string, SecurityDescriptor>* access) {
  // Read straight from the folder: a report of thousands of shares names no
  // owner and looks up no preset.
  std::optional<PosixAcl> acl;
  // A blank path, or one Samba names at sign-in, has no single folder to read; an unreadable or
  // unsupported ACL also leaves acl empty, and both lists are then reported as null.
  if (!isBlank(path) && !pathNamedAtSignIn(path)) {
    if (Result<AclAttributes> read = readFolderAclOf(path); read && read->supported) {
      acl = aclOfAttributes(*read);
    }
  }
  // Writes one key: null when there is no list, otherwise the entries as text with the mask left
  // out and, when named is set, only the entries whose named() holds.
  const auto entries = [&](std::string_view key, const std::vector<AclEntry>* list, bool named) {
    json.key(key);
    if (list == nullptr) {
      json.null();
      return;
    }
    json.beginArray();
    for (const AclEntry& e : *list) {
      if (e.tag != AclTag::Mask && (!named || e.named())) {
        json.value(aclEntryText(e));
      }
    }
    json.endArray();
  };
  // The access list keeps only named entries; the default list keeps every entry but the mask.
  entries("acl", acl ? &acl->access : nullptr, true);
  entries("default_acl", acl ? &acl->defaults : nullptr, false);
  json.key("windows_permissions").value(windowsPermissionsOn(section));
  json.key("share_access");
  const SecurityDescriptor* sd = nullptr;
  if (access != nullptr) {
    // Looked up by the lower-cased name, matching the keys readListAccess builds.
    if (auto found = access->find(toLower(section.name)); found != access->end()) {
      sd = &found->second;
    }
  }
  // Share access is null both when it could not be read at all and when the share has no entry.
  if (sd == nullptr) {
    json.null();
    return;
  }
  json.beginArray();
  for (const std::string& line : shareAccessLines(*sd)) {
    json.value(line);
  }
  json.endArray();
}

}  // namespace tarnwick::cli
