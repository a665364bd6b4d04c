/*
 * Turns a share's folder into a plan, a check and changes. planShareFolder reads the share from
 * the document and picks a proposal and a state. checkFolder compares an existing folder with that
 * proposal, including ACL entries, and gives a reason to leave it alone. changeFolderToProposal
 * then applies owner, group and mode through changeFolderPermissions, and afterwards the ACL
 * entries. Every change goes through localOrRoot: it is tried with the caller's own rights and
 * otherwise sent to the root route as the listed commands, which carry the shown file identity.
 */
#include "core/folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/text.hpp"
#include "formats/share.hpp"
#include "formats/share_presets.hpp"

namespace tarnwick {
namespace {

// A failed system call as its cause alone ("operation not permitted"): the
// context already names the step and the folder.
Result<void> bare(Result<void> done) {
  // Only an error with a non-zero code is rebuilt from that code alone. Success, and errors with
  // code 0, pass through with their own message.
  if (!done && done.error().code() != 0) {
    return fail(Error::fromErrno(done.error().code()));
  }
  return done;
}

// Owner, group and folder reach chown and chmod as operands.
Result<void> checkOperands(const std::string& path, const std::string& owner, const std::string& group) {
  TRY(checkPathOperand(path));
  TRY(checkAccountName(owner));
  return checkAccountName(group);
}

}  // namespace

// A blank path stops at once with state NoPath and a default proposal. Every later path is checked
// as an operand before it reaches pathKind or any command.
Result<FolderPlan> planShareFolder(const Document& doc, const Section& section) {
  const ShareConfig cfg = shareFromDocument(doc, section);
  FolderPlan plan;
  plan.share = cfg.name;
  plan.path = cfg.path;
  if (isBlank(cfg.path)) {
    return plan;
  }
  if (auto valid = checkPathOperand(cfg.path); !valid) {
    return fail(Error::wrap(fmt::format("share {}", quoted(cfg.name)), valid.error()));
  }
  // A share made from a preset keeps the folder that preset needs.
  plan.proposal = withPrimaryGroup(presetPermissions(section).value_or(recommendSharePermissions(cfg)));
  // A path named at sign-in is not one folder, so it is never looked up. Only the proposal is
  // kept.
  if (pathNamedAtSignIn(cfg.path)) {
    plan.state = FolderPlan::State::NamedAtSignIn;
    return plan;
  }
  Result<PathKind> kind = pathKind(cfg.path);
  if (!kind) {
    return fail(Error::wrap(fmt::format("check share {} path {}", quoted(cfg.name), cfg.path), kind.error()));
  }
  // Any kind besides Missing and Folder counts as NotAFolder.
  plan.state = *kind == PathKind::Missing  ? FolderPlan::State::Missing
               : *kind == PathKind::Folder ? FolderPlan::State::Folder
                                           : FolderPlan::State::NotAFolder;
  return plan;
}

PermissionRecommendation withPrimaryGroup(PermissionRecommendation proposal) {
  // Only "owner:owner" changes. For example, owner "ana" with group "ana" becomes "ana" with ana's
  // primary group, such as "users". A failed lookup keeps "ana", and an empty owner is left as it
  // is.
  if (!proposal.owner.empty() && proposal.group == proposal.owner) {
    if (Result<std::string> group = primaryGroupOf(proposal.owner)) {
      proposal.group = *group;
    }
  }
  return proposal;
}

AclWanted proposedAcl(const PermissionRecommendation& proposal) {
  AclWanted wanted;
  wanted.addOnly = true;
  // Empty lists leave access and defaults unset, so wanted.any() can be false and checkFolder then
  // skips the ACL entirely.
  if (!proposal.acl.empty()) {
    wanted.access = proposal.acl;
  }
  if (!proposal.defaultAcl.empty()) {
    wanted.defaults = proposal.defaultAcl;
  }
  return wanted;
}

Result<FolderCheck> checkFolder(const std::string& path, const PermissionRecommendation& proposal,
                                bool sharedFolderToo, const LookPathFunc& lookPath) {
  Result<FolderFacts> facts = inspectFolder(path);
  if (!facts) {
    return fail(facts.error());
  }
  FolderCheck check{*facts, "", false};
  // State holds the resolved path, so the comparison and the protection checks look at the real
  // folder, not at the link.
  const FolderState state{facts->resolved, static_cast<unsigned>(facts->mode), facts->owner, facts->group};
  check.differs = permissionsDiffer(proposal, state);
  if (const AclWanted wanted = proposedAcl(proposal); wanted.any()) {
    // The ACL is read only when the proposal asks for entries, so a folder without ACL tools is
    // not an error for a plain owner and mode proposal.
    Result<FolderAcl> acl = readShareFolderAcl(*facts, lookPath);
    if (!acl) {
      return fail(acl.error());
    }
    check.aclChange = planAclChange(acl->acl, wanted);
    if (acl->support != AclSupport::Yes && !check.aclChange.empty()) {
      check.aclUnavailable = aclSupportLine(acl->support, facts->resolved);
    }
    // ACL entries count toward differs only when they can actually be set. An unavailable line
    // keeps them out.
    check.differs = check.differs || (!check.aclChange.empty() && check.aclUnavailable.empty());
  }
  // Only the first reason is kept: the link, then a protected folder, then an unsafe parent.
  // sharedFolderToo skips only the protected-folder reason.
  if (auto link = untrustedLinkOn(path)) {
    check.leftAlone = fmt::format(
        "I left {} as it is: it is reached through the link {}, which {} owns and may point elsewhere at any "
        "moment; the folder it names now is {}.",
        path, link->link, link->owner, facts->resolved);
  } else if (std::string why = protectedFolderReason(state); !why.empty() && !sharedFolderToo) {
    check.leftAlone = why;
  } else if (std::string parent = unsafeParent(facts->resolved); !parent.empty()) {
    check.leftAlone = fmt::format(
        "I left {} as it is: another account may change {}, so the folder could be swapped for a link.",
        facts->resolved, parent);
  }
  return check;
}

Result<void> createFolder(const std::string& path, RootRoute& root, bool isRoot) {
  // The operand is checked before either route runs, so neither mkdirAll nor the sudo mkdir ever
  // sees it unchecked.
  if (auto valid = checkPathOperand(path); !valid) {
    return fail(Error::wrap("create folder " + path, valid.error()));
  }
  return localOrRoot(
      isRoot, [&] { return mkdirAll(path); }, "create folder " + path, root,
      RootAsk{"Creating that folder needs administrator permission.", "Retry folder creation with sudo"},
      {{{"mkdir", "-p", path}, "create folder " + path + " with sudo"},
       {{"chmod", "755", path}, "set permissions on folder " + path + " with sudo"}});
}

Result<void> changeFolderPermissions(const std::string& path, const FileIdentity& shown,
                                     const std::string& owner, const std::string& group,
                                     const std::string& mode, RootRoute& root, bool isRoot) {
  // Everything is checked before anything changes: a group that does not
  // exist must not leave the folder with a new mode and its old owner.
  TRY(checkOperands(path, owner, group));
  // One to four octal digits, so "2775" passes while "" and "08" fail. This also keeps std::stoul
  // from throwing and caps the value at 07777.
  if (mode.empty() || mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos) {
    return fail(fmt::format("chmod {} {}: not an octal mode", mode, path));
  }
  const auto bits = static_cast<mode_t>(std::stoul(mode, nullptr, 8));
  const std::string chmodLine = "chmod " + mode + " " + path;
  // Target takes the form "ana:staff", ":staff", "ana" or "". An empty target skips chown
  // entirely.
  std::string target;
  if (!owner.empty() && !group.empty()) {
    target = owner + ":" + group;
  } else if (!group.empty()) {
    target = ":" + group;
  } else {
    target = owner;
  }
  const std::string chownLine = "chown " + target + " " + path;
  FolderChange change;
  // Both names are resolved to ids before stat or any change, so an unknown group fails while the
  // folder is still untouched.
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
  // The old uid and gid are kept here to be put back if the mode step fails.
  struct stat before{};
  if (::stat(path.c_str(), &before) != 0) {
    return fail(Error::system("stat", path, errno));
  }

  // The owner first, then the mode: the mode is the one asked for whatever
  // chown does to the set-id bits, and a mode that cannot be set puts the
  // old owner back.
  if (!target.empty()) {
    TRY(localOrRoot(isRoot, [&] { return bare(changeFolder(path, shown, change)); }, chownLine, root,
                    RootAsk{"Changing folder ownership needs administrator permission.", "Retry with sudo"},
                    {{changeFolderCommand(path, shown, "", target), chownLine + " with sudo"}}));
  }
  // The mode step runs whether or not chown ran, with a change that carries only the mode.
  Result<void> moded = localOrRoot(
      isRoot, [&] { return bare(changeFolder(path, shown, FolderChange{.mode = bits})); }, chmodLine, root,
      RootAsk{"Changing folder permissions needs administrator permission.", "Retry with sudo"},
      {{changeFolderCommand(path, shown, mode, ""), chmodLine + " with sudo"}});
  // Success, or a failure with no owner change to undo, ends here.
  if (moded || target.empty()) {
    return moded;
  }
  // The restore sets uid and gid only and leaves the mode unchanged.
  const FolderChange back{.mode = std::nullopt, .uid = before.st_uid, .gid = before.st_gid};
  Result<void> restored = changeFolder(path, shown, back);
  // The restore is tried locally first. Only a permission failure for a non-root caller goes to
  // root, with numeric ids such as "1000:1000", since the names may differ from the old owner.
  if (!restored && !isRoot && isPermission(restored.error())) {
    Result<std::string> ran = root.run(changeFolderCommand(
        path, shown, "",
        fmt::format("{}:{}", static_cast<unsigned>(before.st_uid), static_cast<unsigned>(before.st_gid))));
    restored = ran ? Result<void>{} : fail(ran.error());
  }
  if (!restored) {
    return fail(Error::withCause(fmt::format("{}; putting the old owner and group back failed too: {}",
                                             moded.error().message(), restored.error().message()),
                                 moded.error()));
  }
  // The chmod failure is still returned, with a note that the old owner and group came back.
  return fail(
      Error::withCause(moded.error().message() + "; the old owner and group were put back", moded.error()));
}

Result<void> changeFolderToProposal(const FolderCheck& check, const PermissionRecommendation& proposal,
                                    AclScope& scope) {
  const FolderFacts& facts = check.facts;
  TRY(changeFolderPermissions(facts.resolved, facts.identity, proposal.owner, proposal.group, proposal.mode,
                              scope.root, scope.isRoot));
  // Nothing is done when no entries are missing or they cannot be set here.
  if (check.aclChange.empty() || !check.aclUnavailable.empty()) {
    return {};
  }
  // The ACL is read again after chmod and planned afresh, since the mode changed the mask. An
  // empty plan means nothing is left to add.
  Result<AclAttributes> now = readFolderAcl(facts.resolved, facts.identity);
  if (!now) {
    return fail(now.error());
  }
  const AclChange change = planAclChange(aclOfAttributes(*now), proposedAcl(proposal));
  if (change.empty()) {
    return {};
  }
  return changeFolderAcl(scope, facts.resolved, facts.identity, change, false);
}

}  // namespace tarnwick
