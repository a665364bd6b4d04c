/*
 * Reads a share folder's POSIX ACL, plans the change that brings it to a wanted ACL, describes
 * that plan in sentences and applies it with setfacl. aclOfAttributes turns the raw xattr bytes
 * and the mode into access and default entry lists. planAclChange compares those lists with
 * AclWanted to fill the set and remove lists of an AclChange. describeAclChange and
 * setfaclArguments render that one AclChange for the user and for the command, changesItem with
 * countAclInside counts the items under the folder that would change, and changeFolderAcl checks
 * names before running setfacl in the folder, locally or as root.
 */
#include "core/acl.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// Returns the first entry for the same subject, or null; the pointer stays valid only while the
// vector is unchanged.
const AclEntry* findSubject(const std::vector<AclEntry>& acl, const AclEntry& subject) {
  for (const AclEntry& e : acl) {
    if (e.sameSubject(subject)) {
      return &e;
    }
  }
  return nullptr;
}

// True when the list gives the subject exactly these rights, the mask not capping them.
bool holds(const std::vector<AclEntry>& acl, const AclEntry& wanted, unsigned perms) {
  const AclEntry* found = findSubject(acl, wanted);
  // Both the stored rights and the effective rights must equal perms, so an entry stored as 7
  // whose effective rights come out lower is not held and gets set again.
  return found != nullptr && found->perms == perms && effectivePerms(acl, *found) == perms;
}

// With no xattr, the access list comes from the mode bits (0750 gives owner 7, group 5, other 0)
// and the default list stays empty; bytes that cannot be parsed give an empty list, not an error.
std::vector<AclEntry> entriesOf(const std::optional<std::string>& bytes, mode_t mode, bool fromMode) {
  std::vector<AclEntry> out;
  if (!bytes) {
    if (fromMode) {
      out.push_back({AclTag::Owner, "", static_cast<unsigned>((mode >> 6) & 7)});
      out.push_back({AclTag::OwningGroup, "", static_cast<unsigned>((mode >> 3) & 7)});
      out.push_back({AclTag::Other, "", static_cast<unsigned>(mode & 7)});
    }
    return out;
  }
  Result<std::vector<RawAclEntry>> raw = parseAclXattr(*bytes);
  if (!raw) {
    return out;
  }
  for (const RawAclEntry& e : *raw) {
    AclEntry entry{e.tag, "", e.perms};
    if (e.tag == AclTag::User) {
      entry.name = userNameOf(e.id);
    } else if (e.tag == AclTag::Group) {
      entry.name = groupNameOf(e.id);
    }
    // An id with no account keeps its number as its name, e.g. uid 1234 becomes "1234";
    // changeFolderAcl lets such all-digit names through for removals.
    if (entry.named() && entry.name.empty()) {
      entry.name = std::to_string(e.id);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string joined(const std::vector<AclEntry>& entries, AclList list, bool withPerms, bool conditional) {
  std::vector<std::string> parts;
  for (const AclEntry& e : entries) {
    std::string text = setfaclEntry(e, list, withPerms);
    // The capital X makes setfacl give execute only to folders and to files that already have an
    // execute bit, which is the rule changesItem uses when it counts.
    if (conditional && withPerms && text.ends_with('x')) {
      text.back() = 'X';
    }
    parts.push_back(std::move(text));
  }
  return join(parts, ",");
}

// Named tags get an empty string; only unnamed default entries reach this function.
std::string baseWho(AclTag tag) {
  switch (tag) {
    case AclTag::Owner:
      return "the owner";
    case AclTag::OwningGroup:
      return "the folder's group";
    case AclTag::Other:
      return "everyone else";
    default:
      return "";
  }
}

}  // namespace

PosixAcl aclOfAttributes(const AclAttributes& attrs) {
  PosixAcl acl;
  acl.access = entriesOf(attrs.access, attrs.mode, true);
  acl.defaults = entriesOf(attrs.defaults, attrs.mode, false);
  return acl;
}

Result<FolderAcl> readShareFolderAcl(const FolderFacts& facts, const LookPathFunc& lookPath) {
  Result<AclAttributes> attrs = readFolderAcl(facts.resolved, facts.identity);
  if (!attrs) {
    return fail(attrs.error());
  }
  FolderAcl folder;
  folder.acl = aclOfAttributes(*attrs);
  // A file system without ACLs takes precedence over missing tools; a null lookPath counts as
  // missing tools.
  if (!attrs->supported) {
    folder.support = AclSupport::NoFileSystem;
  } else if (!lookPath || !lookPath("setfacl")) {
    folder.support = AclSupport::NoTools;
  }
  return folder;
}

std::string aclSupportLine(AclSupport support, const std::string& folder) {
  switch (support) {
    case AclSupport::Yes:
      return "";
    case AclSupport::NoTools:
      return fmt::format(
          "The acl tools are not installed (Debian's acl package), so I can show the ACL of {} but not "
          "change "
          "it; its owner, group and mode can still be set.",
          visibleText(folder));
    case AclSupport::NoFileSystem:
      return fmt::format(
          "The file system of {} keeps no ACLs, so only its owner, group and mode decide: one group and the "
          "owner can be given rights of their own, everyone else shares the rest.",
          visibleText(folder));
  }
  return "";
}

// Only wanted entries that are not already held go into set, and only named current entries
// missing from the wanted list are removed, never the base entries; addOnly skips every removal.
AclChange planAclChange(const PosixAcl& current, const AclWanted& wanted) {
  AclChange change;
  if (wanted.access) {
    for (const AclEntry& w : *wanted.access) {
      if (!holds(current.access, w, w.perms)) {
        change.set.push_back(w);
      }
    }
    if (!wanted.addOnly) {
      for (const AclEntry& e : current.access) {
        if (e.named() && findSubject(*wanted.access, e) == nullptr) {
          change.remove.push_back(e);
        }
      }
    }
  }
  if (wanted.defaults) {
    // An empty wanted default list means dropping the whole default ACL, so the function returns
    // at once and dropDefault is true only when there is something to drop.
    if (wanted.defaults->empty() && !wanted.addOnly) {
      change.dropDefault = !current.defaults.empty();
      return change;
    }
    for (const AclEntry& w : *wanted.defaults) {
      if (!holds(current.defaults, w, w.perms)) {
        change.setDefault.push_back(w);
      }
    }
    if (!wanted.addOnly) {
      for (const AclEntry& e : current.defaults) {
        if (e.named() && findSubject(*wanted.defaults, e) == nullptr) {
          change.removeDefault.push_back(e);
        }
      }
    }
  }
  return change;
}

std::vector<std::string> describeAclChange(const AclChange& change) {
  std::vector<std::string> lines;
  // Capitalises an ASCII first letter and adds the full stop.
  const auto sentence = [](std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
      text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text + ".";
  };
  for (const AclEntry& e : change.set) {
    // An access entry that also has a default counterpart is described in one combined sentence,
    // and the default loop below skips it.
    const AclEntry* inherited = findSubject(change.setDefault, e);
    lines.push_back(sentence(describeNamedEntry(&e, inherited)));
  }
  for (const AclEntry& e : change.setDefault) {
    if (findSubject(change.set, e) != nullptr) {
      continue;
    }
    if (e.named()) {
      lines.push_back(
          sentence(fmt::format("new files: {} {} may {}", e.tag == AclTag::User ? "user" : "group",
                               visibleText(e.name), aclRightsWords(e.perms))));
    } else {
      lines.push_back(sentence(fmt::format("new files: {} may {}", baseWho(e.tag), aclRightsWords(e.perms))));
    }
  }
  for (const AclEntry& e : change.remove) {
    lines.push_back(sentence(fmt::format("{} {} loses its entry on the folder",
                                         e.tag == AclTag::User ? "user" : "group", visibleText(e.name))));
  }
  for (const AclEntry& e : change.removeDefault) {
    lines.push_back(sentence(fmt::format("new files no longer get an entry for {} {}",
                                         e.tag == AclTag::User ? "user" : "group", visibleText(e.name))));
  }
  if (change.dropDefault) {
    lines.emplace_back("The default ACL goes: new files get the mode of the program that makes them again.");
  }
  return lines;
}

// The flags come in a fixed order: -R -P for the contents, -x with removals written without
// rights, -m with the sets, -k to drop the default ACL, then "--" and "." because the command runs
// inside the folder.
std::vector<std::string> setfaclArguments(const AclChange& change, bool inside) {
  std::vector<std::string> args;
  if (inside) {
    args.insert(args.end(), {"-R", "-P"});
  }
  std::vector<std::string> removals;
  if (!change.remove.empty()) {
    removals.push_back(joined(change.remove, AclList::Access, false, false));
  }
  if (!change.removeDefault.empty()) {
    removals.push_back(joined(change.removeDefault, AclList::Default, false, false));
  }
  if (!removals.empty()) {
    args.push_back("-x");
    args.push_back(join(removals, ","));
  }
  std::vector<std::string> sets;
  if (!change.set.empty()) {
    // Only access entries that are applied recursively get the conditional X; default entries keep
    // a plain x.
    sets.push_back(joined(change.set, AclList::Access, true, inside));
  }
  if (!change.setDefault.empty()) {
    sets.push_back(joined(change.setDefault, AclList::Default, true, false));
  }
  if (!sets.empty()) {
    args.push_back("-m");
    args.push_back(join(sets, ","));
  }
  if (change.dropDefault) {
    args.push_back("-k");
  }
  args.insert(args.end(), {"--", "."});
  return args;
}

// Every named entry must pass checkAccountName and resolve to an id; the first failure stops the
// check and quotes the entry as setfacl would see it.
Result<void> checkAclAccounts(const std::vector<AclEntry>& entries) {
  for (const AclEntry& e : entries) {
    if (!e.named()) {
      continue;
    }
    if (auto ok = checkAccountName(e.name); !ok) {
      return fail(ok.error());
    }
    const std::string entry = setfaclEntry(e, AclList::Access);
    if (e.tag == AclTag::User) {
      if (Result<uid_t> uid = userIdOf(e.name); !uid) {
        return fail(Error::wrap(fmt::format("refusing the ACL entry {}", quoted(entry)), uid.error()));
      }
    } else if (Result<gid_t> gid = groupIdOf(e.name); !gid) {
      return fail(Error::wrap(fmt::format("refusing the ACL entry {}", quoted(entry)), gid.error()));
    }
  }
  return {};
}

// Checks whether applying the change would alter this one item; default lists count only for
// folders.
bool changesItem(const AclChange& change, const AclAttributes& item) {
  const bool folder = S_ISDIR(item.mode);
  const PosixAcl acl = aclOfAttributes(item);
  // On a file with no execute bit, e.g. mode 0644, a wanted 7 is compared as 6, matching what the
  // capital X leaves.
  const bool anyExecute = folder || (item.mode & 0111) != 0;
  for (const AclEntry& e : change.set) {
    const unsigned perms = anyExecute ? e.perms : e.perms & ~kAclExecute;
    if (!holds(acl.access, e, perms)) {
      return true;
    }
  }
  for (const AclEntry& e : change.remove) {
    if (findSubject(acl.access, e) != nullptr) {
      return true;
    }
  }
  if (!folder) {
    return false;
  }
  for (const AclEntry& e : change.setDefault) {
    if (!holds(acl.defaults, e, e.perms)) {
      return true;
    }
  }
  for (const AclEntry& e : change.removeDefault) {
    if (findSubject(acl.defaults, e) != nullptr) {
      return true;
    }
  }
  return change.dropDefault && !acl.defaults.empty();
}

Result<std::size_t> countAclInside(const std::string& resolved, const FileIdentity& shown,
                                   const AclChange& change) {
  // Hands changesItem to countInside as the test for each item under the folder.
  return countInside(resolved, shown, [&](const AclAttributes& item) { return changesItem(change, item); });
}

Result<void> changeFolderAcl(AclScope& scope, const std::string& resolved, const FileIdentity& shown,
                             const AclChange& change, bool inside) {
  TRY(checkPathOperand(resolved));
  // Names may come from smb.conf (a preset's groups): within setfacl's one
  // argument, a comma or colon would start another entry. An entry taken
  // out may name an account that is gone by its id, as the folder holds it.
  for (const std::vector<AclEntry>* list : {&change.set, &change.setDefault}) {
    for (const AclEntry& e : *list) {
      if (e.named()) {
        TRY(checkAclName(e.name));
      }
    }
    TRY(checkAclAccounts(*list));
  }
  for (const std::vector<AclEntry>* list : {&change.remove, &change.removeDefault}) {
    for (const AclEntry& e : *list) {
      // An all-digit name is treated as an id and skips checkAclName, e.g. "1234" passes while
      // "bob" is checked.
      const bool id = !e.name.empty() && e.name.find_first_not_of("0123456789") == std::string::npos;
      if (e.named() && !id) {
        TRY(checkAclName(e.name));
      }
    }
  }
  std::vector<std::string> setfacl = setfaclArguments(change, inside);
  setfacl.insert(setfacl.begin(), "setfacl");
  // Prepends "setfacl", then wraps the line so it runs with the folder at resolved as its working
  // directory.
  const std::vector<std::string> argv = inFolderCommand(resolved, shown, setfacl);
  // The context leaves out "setfacl" and the trailing "--" and ".", and names the folder's real
  // path for messages.
  const std::string context = fmt::format(
      "setfacl {} {}", join(std::vector<std::string>(setfacl.begin() + 1, setfacl.end() - 2), " "), resolved);
  // The same argv serves the local run and the sudo retry that localOrRoot offers through the
  // RootAsk prompt.
  return localOrRoot(
      scope.isRoot,
      [&]() -> Result<void> {
        return scope.runner.run(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
      },
      context, scope.root,
      RootAsk{"Changing the folder's ACL needs administrator permission.", "Retry with sudo"},
      {{argv, context + " with sudo"}}, true);
}

}  // namespace tarnwick
