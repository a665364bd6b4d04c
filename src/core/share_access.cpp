/*
 * Reads and writes the share-level access lists Samba keeps apart from smb.conf. User text such as
 * "alice:READ,@staff:FULL" is parsed into entries, each turned into a SID and written with
 * sharesec. Stored descriptors are read back through sharesec and shown as NAME:RIGHT text when
 * plain. Every sharesec call goes through runSharesec, which tries the user's own rights and then
 * the root route. When the stored file is absent, each share reads as open to Everyone with FULL,
 * without running sharesec.
 */
#include "core/share_access.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "system/acls.hpp"
#include "system/files.hpp"

namespace tarnwick {
namespace {

constexpr std::string_view kEveryoneSid = "S-1-1-0";

Error refused(std::string_view entry, std::string_view why) {
  return Error(fmt::format("refusing the share access entry {}: {}", quoted(entry), why));
}

// "S-1-5-21" passes, while "S-1-", "S-1-5-" and "S-1-5--3" fail: every dash must follow a digit,
// and the text must end on one.
bool isSid(std::string_view text) {
  if (!text.starts_with("S-1-") || text.size() <= 4) {
    return false;
  }
  bool digit = false;
  for (char c : text.substr(4)) {
    if (c == '-') {
      if (!digit) {
        return false;
      }
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Why the name cannot be carried, or nothing.
std::string_view nameProblem(std::string_view name) {
  // The line-break test comes before the wider control-character test so that a line break gets
  // its own message.
  if (name.empty()) {
    return "it names no one";
  }
  for (unsigned char c : name) {
    if (c == '\n' || c == '\r') {
      return "a name cannot hold a line break";
    }
    if (c < 0x20 || c == 0x7f) {
      return "a name cannot hold a control character";
    }
    if (c == ' ' || c == '\t') {
      return "a name cannot hold a blank here: give an account of a domain by its SID";
    }
    if (c == '/') {
      return "a name cannot hold a slash";
    }
  }
  // Checked after the loop. For a group the caller has already dropped the "@", so "@-x" is
  // refused too.
  if (name.front() == '-') {
    return "a name cannot begin with \"-\"";
  }
  return {};
}

// Any mask other than the full or change one is worded READ.
std::string_view maskName(std::uint32_t mask) {
  return mask == kNtFull ? "FULL" : mask == kNtChange ? "CHANGE" : "READ";
}

// The trustee as this system names it: Everyone, an account, @group, or the SID.
std::string nameOfSid(const std::string& sid) {
  // Names are found through the uid or gid the SID maps to. A mapped id whose name lookup gives
  // nothing, or an unmapped SID, stays the SID.
  if (sid == kEveryoneSid || equalFold(sid, "Everyone")) {
    return "Everyone";
  }
  if (auto uid = unixUserOfSid(sid)) {
    std::string name = userNameOf(*uid);
    return name.empty() ? sid : name;
  }
  if (auto gid = unixGroupOfSid(sid)) {
    std::string name = groupNameOf(*gid);
    return name.empty() ? sid : "@" + name;
  }
  return sid;
}

// Only an allowed entry with no flags and exactly one of the three masks can be written back as
// NAME:RIGHT.
bool plainEntry(const NtAce& ace) {
  return ace.allowed && ace.flags == 0 &&
         (ace.mask == kNtRead || ace.mask == kNtChange || ace.mask == kNtFull);
}

// Example: /etc/samba/smb.conf, --view and share docs give -s /etc/samba/smb.conf --view -- docs.
// The "--" keeps a share name starting with "-" from reading as an option, and an empty share
// (view-all) adds none.
std::vector<std::string> sharesecArgs(const std::string& configPath, std::vector<std::string> action,
                                      const std::string& share) {
  std::vector<std::string> args = {"-s", configPath};
  args.insert(args.end(), action.begin(), action.end());
  if (!share.empty()) {
    args.insert(args.end(), {"--", share});
  }
  return args;
}

// Runs sharesec with the user's own rights, then (share_info.tdb is root's
// alone) through the root route; what it printed.
Result<std::string> runSharesec(ShareAccessScope& scope, const std::vector<std::string>& args,
                                const RootAsk& ask) {
  // A clustered Samba's sharesec is not run locally unless this is root. A permission error is
  // made instead, so the root route is taken straight away.
  Result<std::string> local = scope.clustered && !scope.isRoot
                                  ? Result<std::string>(fail(Error::withCause(
                                        "a clustered Samba's sharesec runs only as root", kPermissionDenied)))
                                  : scope.runner.output("sharesec", args);
  // Returned as it is when it worked, when this is already root, or when the failure is neither an
  // exit status nor a permission error.
  if (local || scope.isRoot || (!exitStatus(local.error()) && !isPermission(local.error()))) {
    return local;
  }
  // A No from the user gives back the local failure; other permit errors pass unchanged.
  if (auto allowed = scope.root.permit(ask); !allowed) {
    return fail(is(allowed.error(), kRootDeclined) ? local.error() : allowed.error());
  }
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "sharesec");
  Result<std::string> ran = scope.root.run(argv);
  if (!ran) {
    return fail(Error::wrap("sharesec with sudo", ran.error()));
  }
  return ran;
}

// What a share without a list of its own gives: Everyone may do anything.
SecurityDescriptor openToEveryone() {
  SecurityDescriptor sd;
  sd.aces.push_back(NtAce{std::string(kEveryoneSid), true, 0, kNtFull});
  return sd;
}

bool nothingStored(const ShareAccessScope& scope) {
  struct stat st{};
  // True only for a known path that stat reports absent (ENOENT). Any other stat failure, or a
  // clustered Samba's empty path, leaves the question to sharesec.
  return !scope.shareInfo.empty() && ::stat(scope.shareInfo.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Every [global] section is read, and each later line overrides an earlier one; disabled lines are
// skipped. Example: state directory = /srv/samba gives /srv/samba/share_info.tdb, and an
// unparseable clustering value counts as false.
std::string shareInfoPath(const Document& doc) {
  std::string state = "/var/lib/samba";
  bool clustered = false;
  for (const auto& section : doc.sections) {
    if (!isGlobalSectionName(section->name)) {
      continue;
    }
    for (const Line& line : section->lines) {
      if (line.isKV && !line.disabled && sambaNamesEqual(line.key.view(), "state directory")) {
        state = std::string(trimView(line.value.view()));
      } else if (line.isKV && !line.disabled && sambaNamesEqual(line.key.view(), "clustering")) {
        clustered = parseSambaBool(line.value.view()).value_or(false);
      }
    }
  }
  // A clustered Samba keeps share_info in CTDB's databases, which no path
  // here shows: only sharesec knows what it holds.
  return clustered ? std::string() : state + "/share_info.tdb";
}

Result<std::vector<ShareAccessEntry>> parseShareAccess(std::string_view text) {
  std::vector<ShareAccessEntry> entries;
  if (isBlank(text)) {
    return entries;
  }
  std::size_t start = 0;
  // The <= also visits the text after a trailing comma, so "alice:READ," is refused for its empty
  // last entry. The last piece runs to the end because find's npos is clamped to the size.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string_view one = trimView(text.substr(start, end - start));
    start = end + 1;
    if (one.empty()) {
      return fail(Error(
          fmt::format("refusing the share access {}: an entry between two commas is empty", quoted(text))));
    }
    // Split at the last colon, then any colon left in the name is refused, so "a:b:READ" fails.
    // The right is compared uppercased, so "alice:read" gives kNtRead.
    const std::size_t colon = one.rfind(':');
    if (colon == std::string_view::npos) {
      return fail(refused(one, "write it as NAME:READ, NAME:CHANGE or NAME:FULL"));
    }
    const std::string_view who = one.substr(0, colon);
    const std::string right = toUpper(one.substr(colon + 1));
    if (who.find(':') != std::string_view::npos) {
      return fail(refused(one, "a name cannot hold a colon"));
    }
    ShareAccessEntry entry;
    if (right == "READ") {
      entry.mask = kNtRead;
    } else if (right == "CHANGE") {
      entry.mask = kNtChange;
    } else if (right == "FULL") {
      entry.mask = kNtFull;
    } else {
      return fail(refused(one, "the rights are READ, CHANGE or FULL"));
    }
    // Everyone in any case is stored as "Everyone", so the duplicate test below refuses
    // "everyone:READ,EVERYONE:FULL".
    if (equalFold(who, "Everyone")) {
      entry.who = "Everyone";
    } else if (isSid(who)) {
      entry.who = std::string(who);
    } else {
      // A group keeps its "@" in who, but only the name after it is checked.
      const std::string_view name = who.starts_with('@') ? who.substr(1) : who;
      if (std::string_view why = nameProblem(name); !why.empty()) {
        return fail(refused(one, why));
      }
      entry.who = std::string(who);
    }
    // Duplicates are found by who as stored, comparing each new entry with all earlier ones.
    for (const ShareAccessEntry& earlier : entries) {
      if (earlier.who == entry.who) {
        return fail(refused(one, "an earlier entry names the same account or group"));
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string shareAccessText(const ShareAccessEntry& entry) {
  return fmt::format("{}:{}", entry.who, maskName(entry.mask));
}

Result<std::string> shareAccessSid(const ShareAccessEntry& entry) {
  if (entry.who == "Everyone") {
    return std::string(kEveryoneSid);
  }
  if (isSid(entry.who)) {
    return entry.who;
  }
  const std::string text = shareAccessText(entry);
  // Example: "@staff" with gid 50 gives S-1-22-2-50, and "alice" with uid 1000 gives
  // S-1-22-1-1000. An unknown name fails under the entry's text, such as "alice:READ".
  if (entry.who.starts_with('@')) {
    Result<gid_t> gid = groupIdOf(entry.who.substr(1));
    if (!gid) {
      return fail(Error::wrap(fmt::format("refusing the share access entry {}", quoted(text)), gid.error()));
    }
    return fmt::format("S-1-22-2-{}", static_cast<unsigned long>(*gid));
  }
  Result<uid_t> uid = userIdOf(entry.who);
  if (!uid) {
    return fail(Error::wrap(fmt::format("refusing the share access entry {}", quoted(text)), uid.error()));
  }
  return fmt::format("S-1-22-1-{}", static_cast<unsigned long>(*uid));
}

std::vector<std::string> shareAccessLines(const SecurityDescriptor& sd) {
  std::vector<std::string> lines;
  for (const NtAce& ace : sd.aces) {
    if (plainEntry(ace)) {
      lines.push_back(fmt::format("{}:{}", nameOfSid(ace.trustee), maskName(ace.mask)));
    } else {
      // Other entries keep the raw trustee and show the kind, the flags in hex and the mask word,
      // so the listing loses nothing.
      lines.push_back(fmt::format("{}:{}/0x{:x}/{}", ace.trustee, ace.allowed ? "ALLOWED" : "DENIED",
                                  ace.flags, ntMaskWord(ace.mask)));
    }
  }
  return lines;
}

std::vector<std::string> describeShareAccess(const SecurityDescriptor& sd) {
  std::vector<std::string> lines;
  for (const NtAce& ace : sd.aces) {
    std::string who = nameOfSid(ace.trustee);
    // Groups and users are labelled; Everyone and SIDs with no name found stay as they are.
    if (who.starts_with('@')) {
      who = "group " + who.substr(1);
    } else if (who != "Everyone" && !who.starts_with("S-1-")) {
      who = "user " + who;
    }
    lines.push_back(describeAce(ace, who) + ".");
  }
  return lines;
}

bool sameShareAccess(const SecurityDescriptor& sd, const std::vector<ShareAccessEntry>& entries) {
  std::vector<std::pair<std::string, std::uint32_t>> wanted;
  for (const ShareAccessEntry& e : entries) {
    Result<std::string> sid = shareAccessSid(e);
    if (!sid) {
      return false;
    }
    wanted.emplace_back(*sid, e.mask);
  }
  // An empty list is compared as Everyone with FULL, the same descriptor openToEveryone gives.
  if (wanted.empty()) {
    wanted.emplace_back(std::string(kEveryoneSid), kNtFull);
  }
  std::vector<std::pair<std::string, std::uint32_t>> have;
  for (const NtAce& ace : sd.aces) {
    // Entries never produce a denying or flagged entry, so any descriptor holding one differs.
    if (!ace.allowed || ace.flags != 0) {
      return false;
    }
    have.emplace_back(ace.trustee == "Everyone" ? std::string(kEveryoneSid) : ace.trustee, ace.mask);
  }
  // Both lists are sorted, so order does not matter: "alice:READ,bob:FULL" equals a descriptor
  // that lists bob first.
  std::sort(wanted.begin(), wanted.end());
  std::sort(have.begin(), have.end());
  return wanted == have;
}

Result<SecurityDescriptor> readShareAccess(ShareAccessScope& scope, const std::string& share) {
  TRY(checkPathOperand(scope.configPath));
  // No stored lists at all: the share is open to Everyone, and sharesec is not run.
  if (nothingStored(scope)) {
    return openToEveryone();
  }
  Result<std::string> text = runSharesec(
      scope, sharesecArgs(scope.configPath, {"--view"}, share),
      RootAsk{"Reading a share's access list needs administrator permission.", "Retry with sudo"});
  if (!text) {
    return fail(Error::wrap(fmt::format("read the share access of {}", quoted(share)), text.error()));
  }
  return parseSecurityDescriptor(*text);
}

Result<std::map<std::string, SecurityDescriptor>> readAllShareAccess(ShareAccessScope& scope,
                                                                     const Document& doc) {
  TRY(checkPathOperand(scope.configPath));
  if (nothingStored(scope)) {
    std::map<std::string, SecurityDescriptor> all;
    // In this case only the shares the document has get an entry.
    for (const auto& section : doc.shareSections()) {
      all[section->name] = openToEveryone();
    }
    return all;
  }
  Result<std::string> text = runSharesec(
      scope, sharesecArgs(scope.configPath, {"--view-all"}, ""),
      RootAsk{"Reading the shares' access lists needs administrator permission.", "Retry with sudo"});
  if (!text) {
    return fail(Error::wrap("read the shares' access lists", text.error()));
  }
  return parseShareDescriptors(*text);
}

Result<void> writeShareAccess(ShareAccessScope& scope, const std::string& share,
                              const std::vector<ShareAccessEntry>& entries) {
  TRY(checkPathOperand(scope.configPath));
  std::vector<std::string> aces;
  for (const ShareAccessEntry& e : entries) {
    // Every name is resolved before sharesec runs, so one unknown name changes nothing.
    auto sid = shareAccessSid(e);
    if (!sid) {
      return fail(sid.error());
    }
    aces.push_back(fmt::format("{}:ALLOWED/0x0/{}", *sid, maskName(e.mask)));
  }
  // An empty list runs --delete. Otherwise all entries go in one --replace, such as
  // S-1-22-1-1000:ALLOWED/0x0/READ,S-1-1-0:ALLOWED/0x0/FULL.
  const std::vector<std::string> action = aces.empty()
                                              ? std::vector<std::string>{"--delete"}
                                              : std::vector<std::string>{"--replace", join(aces, ",")};
  Result<std::string> done = runSharesec(
      scope, sharesecArgs(scope.configPath, action, share),
      RootAsk{"Changing a share's access list needs administrator permission.", "Retry with sudo"});
  if (!done) {
    return fail(Error::wrap(fmt::format("set the share access of {}", quoted(share)), done.error()));
  }
  return {};
}

Result<std::vector<OwnShareAccess>> ownShareAccess(ShareAccessScope& scope, const Document& doc,
                                                   const std::vector<std::string>& shares) {
  std::vector<OwnShareAccess> own;
  // With nothing to ask about, or nothing stored, no share has a list of its own, and sharesec is
  // not run.
  if (shares.empty() || nothingStored(scope)) {
    return own;
  }
  Result<std::map<std::string, SecurityDescriptor>> all = readAllShareAccess(scope, doc);
  if (!all) {
    return fail(all.error());
  }
  for (auto& [name, sd] : *all) {
    // Share names are matched case-insensitively, and only a list that differs from the open
    // default is reported.
    const bool wanted = std::ranges::any_of(shares, [&](const std::string& s) { return equalFold(s, name); });
    if (wanted && !sameShareAccess(sd, {})) {
      own.push_back({name, std::move(sd)});
    }
  }
  return own;
}

Result<void> removeShareAccess(ShareAccessScope& scope, const std::string& share) {
  TRY(checkPathOperand(scope.configPath));
  Result<std::string> done = runSharesec(
      scope, sharesecArgs(scope.configPath, {"--delete", "--force"}, share),
      RootAsk{"Removing a deleted share's access list needs administrator permission.", "Retry with sudo"});
  if (!done) {
    return fail(Error::wrap(fmt::format("remove the share access of {}", quoted(share)), done.error()));
  }
  return {};
}

}  // namespace tarnwick
