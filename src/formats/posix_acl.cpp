/*
 * Translates POSIX ACLs between three forms. The first is comma-separated entries in setfacl's
 * short syntax, which parseAclEntries checks and splits into AclEntry values through parseEntry,
 * nameProblem and parsePerms. The second is the little-endian attribute bytes that parseAclXattr
 * reads and aclXattr writes, as RawAclEntry values that carry numeric ids instead of names. The
 * third is English sentences that describeAcl builds from a PosixAcl's access and default lists.
 * Text goes back out through tagWord and aclPermsText, and effectivePerms applies the mask
 * wherever the words must say what an entry really allows.
 */
#include "formats/posix_acl.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// Every refusal of a single entry reads the same way, with the entry quoted so that it can be
// found in a longer list.
Error refused(std::string_view entry, std::string_view why) {
  return Error(fmt::format("refusing the ACL entry {}: {}", quoted(entry), why));
}

// Why setfacl's syntax cannot carry a name, or nothing when it can.
std::string_view nameProblem(std::string_view name) {
  if (name.empty()) {
    return "it names no account or group";
  }
  // The checks run in this order, so a name holding both a blank and a leading dash is reported
  // for the blank.
  for (unsigned char c : name) {
    if (c == '\n' || c == '\r') {
      return "a name cannot hold a line break";
    }
    if (c < 0x20 || c == 0x7f) {
      return "a name cannot hold a control character";
    }
    if (c == ' ' || c == '\t') {
      return "setfacl cannot read a name that holds a blank";
    }
  }
  if (name.front() == '-') {
    return "a name cannot begin with \"-\"";
  }
  // A name made only of digits, such as "1000", is refused whole; "u1000" passes.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "setfacl would read a number as an account's id: write the account's name";
  }
  // An empty view means no problem; callers test the result with empty().
  return {};
}

// Rights are either one octal digit taken as it is ("5" gives 5) or a run of r, w, x, X and - in
// any order and count: "rw" gives 6, "r-x" gives 5 and a lone "-" gives 0. An 8, a 9 or any other
// character refuses the whole entry; entry only names it in the message.
Result<unsigned> parsePerms(std::string_view entry, std::string_view text) {
  if (text.empty()) {
    return fail(refused(entry, "it needs its rights, such as rwx or r-x"));
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') {
    return static_cast<unsigned>(text[0] - '0');
  }
  unsigned perms = 0;
  for (char c : text) {
    unsigned bit = 0;
    switch (c) {
      case 'r':
        bit = kAclRead;
        break;
      case 'w':
        bit = kAclWrite;
        break;
      case 'x':
      case 'X':
        bit = kAclExecute;
        break;
      case '-':
        // A dash adds no bit, so where it stands does not matter.
        continue;
      default:
        return fail(refused(
            entry, fmt::format("{} are no rights: write r, w, x and - (such as rwx or r-x)", quoted(text))));
    }
    perms |= bit;
  }
  return perms;
}

// Always yields at least one part: an empty text gives one empty part, and "a,,b" or a trailing
// "a," gives empty parts that callers refuse.
std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// Example: "d:g:staff:r-x" for the Default list splits into d, g, staff and r-x, and dropping the
// prefix leaves a Group entry named staff with rights 5. A Default-list entry may also come
// without the prefix.
Result<AclEntry> parseEntry(std::string_view text, AclList list) {
  std::vector<std::string_view> fields = splitOn(text, ':');
  const bool prefixed = !fields.empty() && (fields[0] == "d" || fields[0] == "default");
  if (prefixed) {
    if (list == AclList::Access) {
      return fail(refused(text, "it is a default entry: give it as a default ACL entry"));
    }
    fields.erase(fields.begin());
  }
  // Fewer than two fields is a bare word such as "alice", or the part of a name the caller's comma
  // split off.
  if (fields.size() < 2) {
    return fail(
        refused(text, "write it as u:NAME:rwx or g:NAME:rwx (a comma ends an entry, so no name holds one)"));
  }
  AclEntry entry;
  const std::string_view tag = fields[0];
  if (tag == "u" || tag == "user") {
    entry.tag = AclTag::User;
  } else if (tag == "g" || tag == "group") {
    entry.tag = AclTag::Group;
  } else if (tag == "o" || tag == "other") {
    entry.tag = AclTag::Other;
  } else if (tag == "m" || tag == "mask") {
    return fail(refused(text, "the mask is worked out from the other entries: leave it out"));
  } else {
    return fail(
        refused(text, fmt::format("{} is no kind of entry: write u (a user) or g (a group)", quoted(tag))));
  }
  // other::rwx and other:rwx both read as the others' entry.
  if (entry.tag == AclTag::Other && fields.size() == 2) {
    // Inserting an empty name lets "o:rwx" take the same path as "o::rwx" below; "u:alice" is not
    // padded and is refused for lacking rights.
    fields.insert(fields.begin() + 1, std::string_view());
  }
  // More than three fields after the prefix means a colon inside the name, since the tag and the
  // rights hold none.
  if (fields.size() > 3) {
    return fail(refused(text, "it has too many parts: a name cannot hold a colon"));
  }
  if (fields.size() < 3) {
    return fail(
        refused(text,
                "it needs its rights after a second colon, such as u:NAME:rwx (a comma ends an entry, so "
                "no name holds one)"));
  }
  const std::string_view name = fields[1];
  if (entry.tag == AclTag::Other && !name.empty()) {
    return fail(refused(text, "the others' entry names no one: write o::r-x"));
  }
  // An empty user or group name in the default list is the owner's or owning group's entry (u:: or
  // g::); the access list refuses it because the mode already carries those rights.
  if (name.empty() && entry.tag != AclTag::Other) {
    if (list == AclList::Access) {
      return fail(refused(text,
                          "the folder's own owner and group are its mode, set with the folder's permissions; "
                          "an entry names another account or group"));
    }
    entry.tag = entry.tag == AclTag::User ? AclTag::Owner : AclTag::OwningGroup;
  } else if (entry.tag == AclTag::Other && list == AclList::Access) {
    return fail(refused(text, "the others' rights are the folder's mode, set with the folder's permissions"));
  } else if (entry.named()) {
    if (std::string_view why = nameProblem(name); !why.empty()) {
      return fail(refused(text, why));
    }
    entry.name = std::string(name);
  }
  // Rights are checked last, so an entry with both a bad name and bad rights is reported for the
  // name.
  auto perms = parsePerms(text, fields[2]);
  if (!perms) {
    return fail(perms.error());
  }
  entry.perms = *perms;
  return entry;
}

// The first letter of each word is the short tag that setfacl reads (u, g, m, o), and setfaclEntry
// relies on it.
std::string_view tagWord(AclTag tag) {
  switch (tag) {
    case AclTag::Owner:
    case AclTag::User:
      return "user";
    case AclTag::OwningGroup:
    case AclTag::Group:
      return "group";
    case AclTag::Mask:
      return "mask";
    case AclTag::Other:
      return "other";
  }
  return "";
}

// Parallel tables in AclTag's declared order: an AclTag cast to int indexes kTagBits, and the
// position of a code found in kTagBits indexes kTags. Reordering the enum breaks both directions.
constexpr std::uint16_t kTagBits[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
constexpr AclTag kTags[] = {AclTag::Owner, AclTag::User, AclTag::OwningGroup,
                            AclTag::Group, AclTag::Mask, AclTag::Other};

// Reads width bytes starting at at, low byte first; the caller keeps at + width within bytes.
// Example: the bytes 02 00 00 00 give 2.
std::uint32_t readLE(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Appends the low width bytes of value, low byte first; any higher bytes are dropped.
void writeLE(std::string& out, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// Returns the first entry with this tag and name. The empty default name matches the unnamed
// owner, owning group, mask and other entries, while a named entry needs its own name.
const AclEntry* findEntry(const std::vector<AclEntry>& acl, AclTag tag, const std::string& name = "") {
  for (const AclEntry& e : acl) {
    if (e.tag == tag && e.name == name) {
      return &e;
    }
  }
  return nullptr;
}

// "; new files: the same" and its kin, for a subject of the folder's ACL.
std::string inheritedWords(const PosixAcl& acl, const AclEntry* now, const AclEntry* inherited) {
  // With no default list at all, new files follow the mode and umask, so nothing is said about
  // them.
  if (acl.defaults.empty()) {
    return "";
  }
  if (inherited == nullptr) {
    return "; new files: no entry of their own";
  }
  const unsigned later = effectivePerms(acl.defaults, *inherited);
  // Each side is capped by its own list's mask before comparing, so equal raw rights under
  // different masks do not read "the same".
  if (now != nullptr && later == effectivePerms(acl.access, *now)) {
    return "; new files: the same";
  }
  return "; new files: " + aclRightsWords(later);
}

std::string mayWords(unsigned perms) {
  return perms == 0 ? "may do nothing" : "may " + aclRightsWords(perms);
}

// Example: an entry of rwx (7) under a mask of r-x (5) is capped to 5 and reads "may read (the
// mask keeps it from read and write)".
std::string cappedWords(const std::vector<AclEntry>& acl, const AclEntry& entry) {
  const unsigned effective = effectivePerms(acl, entry);
  std::string words = mayWords(effective);
  if (effective != entry.perms) {
    words += fmt::format(" (the mask keeps it from {})", aclRightsWords(entry.perms));
  }
  return words;
}

}  // namespace

Result<void> checkAclName(std::string_view name) {
  std::string_view why = nameProblem(name);
  // Commas and colons are checked only here, because parseEntry's splitting already removes them
  // from every name it sees. Only the first problem found is reported.
  if (why.empty() && name.find(',') != std::string_view::npos) {
    why = "a name cannot hold a comma: setfacl reads it as the end of the entry";
  }
  if (why.empty() && name.find(':') != std::string_view::npos) {
    why = "a name cannot hold a colon: setfacl reads it as the end of the name";
  }
  if (!why.empty()) {
    return fail(Error(fmt::format("refusing the name {}: {}", quoted(name), why)));
  }
  return {};
}

Result<std::vector<AclEntry>> parseAclEntries(std::string_view text, AclList list) {
  std::vector<AclEntry> entries;
  // A blank text is an empty list and not an error. Any other text needs every piece between
  // commas to be non-empty, so a trailing comma is refused.
  if (isBlank(text)) {
    return entries;
  }
  for (std::string_view piece : splitOn(text, ',')) {
    const std::string_view one = trimView(piece);
    if (one.empty()) {
      return fail(
          Error(fmt::format("refusing the ACL {}: an entry between two commas is empty", quoted(text))));
    }
    auto entry = parseEntry(one, list);
    if (!entry) {
      return fail(entry.error());
    }
    // Duplicates are compared by tag and name after parsing, so "u:alice:r" and "user:alice:rw"
    // collide, and so does a second u:: in the default list.
    for (const AclEntry& earlier : entries) {
      if (earlier.sameSubject(*entry)) {
        return fail(refused(one, "it names an account or group that an earlier entry names"));
      }
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Only the three low bits are shown; higher bits are ignored.
std::string aclPermsText(unsigned perms) {
  std::string out = "---";
  if ((perms & kAclRead) != 0) {
    out[0] = 'r';
  }
  if ((perms & kAclWrite) != 0) {
    out[1] = 'w';
  }
  if ((perms & kAclExecute) != 0) {
    out[2] = 'x';
  }
  return out;
}

std::string aclEntryText(const AclEntry& entry) {
  return fmt::format("{}:{}:{}", tagWord(entry.tag), entry.name, aclPermsText(entry.perms));
}

std::string setfaclEntry(const AclEntry& entry, AclList list, bool withPerms) {
  std::string out = list == AclList::Default ? "d:" : "";
  // The first letter of the tag word is setfacl's short tag, so a Mask entry writes "m:".
  out += tagWord(entry.tag).front();
  out += ":" + entry.name;
  if (withPerms) {
    out += ":" + aclPermsText(entry.perms);
  }
  return out;
}

Result<std::vector<RawAclEntry>> parseAclXattr(std::string_view bytes) {
  // Layout: a four-byte version that must be 2, then eight bytes per entry, made of a two-byte tag
  // code, two-byte rights and a four-byte id. Example: 20 bytes hold the version and two entries,
  // and exactly 4 bytes is a valid empty list.
  if (bytes.size() < 4 || readLE(bytes, 0, 4) != 2) {
    return fail("not a POSIX ACL of version 2");
  }
  if ((bytes.size() - 4) % 8 != 0) {
    return fail("a POSIX ACL whose length is not whole entries");
  }
  std::vector<RawAclEntry> entries;
  for (std::size_t at = 4; at < bytes.size(); at += 8) {
    const std::uint32_t tagBits = readLE(bytes, at, 2);
    const std::uint32_t perms = readLE(bytes, at + 2, 2);
    const std::uint32_t id = readLE(bytes, at + 4, 4);
    const auto* found = std::find(std::begin(kTagBits), std::end(kTagBits), tagBits);
    // One unknown tag, or rights above 7, rejects the whole attribute instead of skipping that
    // entry.
    if (found == std::end(kTagBits) || perms > 7) {
      return fail(fmt::format("a POSIX ACL entry of unknown tag {:#x} or rights {:#x}", tagBits, perms));
    }
    const AclTag tag = kTags[found - std::begin(kTagBits)];
    const bool named = tag == AclTag::User || tag == AclTag::Group;
    // Only User and Group entries keep their id and the others get 0, so a list written by
    // aclXattr with zero ids reads back equal.
    entries.push_back({tag, perms, named ? id : 0});
  }
  return entries;
}

std::string aclXattr(const std::vector<RawAclEntry>& entries) {
  std::string out;
  writeLE(out, 2, 4);
  for (const RawAclEntry& e : entries) {
    // Indexing by the enum's value relies on kTagBits following AclTag's order.
    writeLE(out, kTagBits[static_cast<int>(e.tag)], 2);
    writeLE(out, e.perms, 2);
    const bool named = e.tag == AclTag::User || e.tag == AclTag::Group;
    // Unnamed entries get an all-ones id, which parseAclXattr then ignores.
    writeLE(out, named ? e.id : 0xffffffffU, 4);
  }
  return out;
}

std::string aclRightsWords(unsigned perms) {
  // Only the low three bits count. Without x a folder cannot be entered, so 6 and 2 read as doing
  // nothing, while 3 and 1 still let an account in.
  switch (perms & 7) {
    case 7:
      return "read and write";
    case 5:
      return "read";
    case 3:
      return "add files without seeing the others";
    case 1:
      return "only pass through";
    case 4:
      return "only see the names";
    case 6:
    case 2:
      return "do nothing (without x a folder cannot be entered)";
    default:
      return "do nothing";
  }
}

unsigned effectivePerms(const std::vector<AclEntry>& acl, const AclEntry& entry) {
  // Only named users, the owning group and named groups are capped. The first Mask entry found
  // caps them, and a list without one caps nothing.
  if (entry.tag == AclTag::Owner || entry.tag == AclTag::Other || entry.tag == AclTag::Mask) {
    return entry.perms;
  }
  const AclEntry* mask = findEntry(acl, AclTag::Mask);
  return mask == nullptr ? entry.perms : entry.perms & mask->perms;
}

std::string namedEntryRights(const AclEntry* access, const AclEntry* inherited) {
  // Unlike describeAcl, these words use the raw rights and apply no mask.
  std::string line = access != nullptr ? mayWords(access->perms) : "has no entry on the folder";
  if (inherited != nullptr) {
    line += access != nullptr && access->perms == inherited->perms
                ? "; new files: the same"
                : "; new files: " + aclRightsWords(inherited->perms);
  }
  return line;
}

std::string describeNamedEntry(const AclEntry* access, const AclEntry* inherited) {
  // At least one of the two pointers must be non-null; when there is no access entry, the subject
  // comes from the inherited one.
  const AclEntry& subject = access != nullptr ? *access : *inherited;
  return fmt::format("{} {} {}", subject.tag == AclTag::User ? "user" : "group", visibleText(subject.name),
                     namedEntryRights(access, inherited));
}

std::vector<std::string> describeAcl(const PosixAcl& acl, const std::string& owner,
                                     const std::string& group) {
  std::vector<std::string> lines;
  // Capitalizes an ASCII lowercase first letter and adds the full stop that every line ends with.
  const auto sentence = [](std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
      text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text + ".";
  };
  // Lines come in a fixed order: owner, owning group, named entries, named entries that only new
  // files get, then everyone else. A Mask entry only caps rights and gets no line of its own.
  const AclEntry* ownerEntry = findEntry(acl.access, AclTag::Owner);
  if (ownerEntry != nullptr) {
    lines.push_back(
        sentence(fmt::format("the owner, {}, {}{}", visibleText(owner), mayWords(ownerEntry->perms),
                             inheritedWords(acl, ownerEntry, findEntry(acl.defaults, AclTag::Owner)))));
  }
  const AclEntry* groupEntry = findEntry(acl.access, AclTag::OwningGroup);
  if (groupEntry != nullptr) {
    lines.push_back(sentence(fmt::format(
        "group {}, the folder's group, {}{}", visibleText(group), cappedWords(acl.access, *groupEntry),
        inheritedWords(acl, groupEntry, findEntry(acl.defaults, AclTag::OwningGroup)))));
  }
  // Named entries in the order the folder holds them, then those only new files get.
  for (const AclEntry& e : acl.access) {
    if (e.named()) {
      lines.push_back(sentence(fmt::format("{} {} {}{}", e.tag == AclTag::User ? "user" : "group",
                                           visibleText(e.name), cappedWords(acl.access, e),
                                           inheritedWords(acl, &e, findEntry(acl.defaults, e.tag, e.name)))));
    }
  }
  // Named default entries with no counterpart on the folder get a line of their own, capped by the
  // default list's mask.
  for (const AclEntry& e : acl.defaults) {
    if (e.named() && findEntry(acl.access, e.tag, e.name) == nullptr) {
      lines.push_back(sentence(fmt::format("{} {} has no entry on the folder; new files: {}",
                                           e.tag == AclTag::User ? "user" : "group", visibleText(e.name),
                                           aclRightsWords(effectivePerms(acl.defaults, e)))));
    }
  }
  const AclEntry* otherEntry = findEntry(acl.access, AclTag::Other);
  if (otherEntry != nullptr) {
    lines.push_back(
        sentence(fmt::format("everyone else {}{}", mayWords(otherEntry->perms),
                             inheritedWords(acl, otherEntry, findEntry(acl.defaults, AclTag::Other)))));
  }
  return lines;
}

}  // namespace tarnwick
