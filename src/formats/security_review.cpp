/*
 * Checks an smb.conf Document for settings that weaken the server, reading each parameter as Samba
 * would. reviewSecurity gathers the setting lines of all global sections into one list, merges
 * sections of one share name, and gives each share the global lines followed by its own. readText
 * and readBool keep the last line naming a parameter, so a share overrides [global];
 * namesParameter ties keys to parameters through kAliases, and only readBool flips inverted
 * synonyms. Findings come in a fixed order: protocol, NTLM and guest checks, each share's checks,
 * the other global checks, and last each command line of any section.
 */
#include "formats/security_review.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"

namespace tarnwick {
namespace {

// The names Samba reads for the parameters judged here, from its own table
// (these have not changed in years); an inverse synonym's yes is the parameter's no.
struct Spelling {
  std::string_view name;
  bool inverted = false;
};
// A parameter carries up to four other names; unused slots keep an empty name, which
// namesParameter skips.
struct Aliases {
  std::string_view parameter;
  std::array<Spelling, 4> others;
};
// Only parameters listed here have synonyms; the last two list none and match by their own name
// alone.
constexpr std::array<Aliases, 8> kAliases{{
    {"read only", {{{"writeable", true}, {"writable", true}, {"write ok", true}}}},
    {"guest ok", {{{"public"}}}},
    {"server min protocol", {{{"min protocol"}}}},
    {"hosts allow", {{{"allow hosts"}}}},
    {"path", {{{"directory"}}}},
    {"printable", {{{"print ok"}}}},
    {"map to guest", {}},
    {"ntlm auth", {}},
}};

// How `key` names `parameter`: nothing, directly, or as an inverse synonym.
std::optional<bool> namesParameter(std::string_view key, std::string_view parameter) {
  // Gives false for the parameter's own name and the synonym's inverted flag otherwise:
  // "writeable" for "read only" gives true. Callers test only whether a value is present, so a
  // direct match (false) still counts as a match.
  if (sambaNamesEqual(key, parameter)) {
    return false;
  }
  for (const auto& entry : kAliases) {
    if (entry.parameter != parameter) {
      continue;
    }
    for (const auto& other : entry.others) {
      if (!other.name.empty() && sambaNamesEqual(key, other.name)) {
        return other.inverted;
      }
    }
  }
  return std::nullopt;
}

using Lines = std::vector<const Line*>;

// The value Samba keeps for a parameter: that of the last line it accepts.
// A line with a value Samba refuses changes nothing.
std::optional<std::string> readText(const Lines& lines, std::string_view parameter,
                                    const std::function<bool(std::string_view)>& accepts = {}) {
  // The inverted flag is ignored here, so this serves parameters whose synonyms are not inverted.
  // A line refused by accepts leaves the earlier value: with isNTLMAuthValue, "ntlm auth = yes"
  // then "ntlm auth = bogus" gives "yes". Without accepts every value is taken.
  std::optional<std::string> value;
  for (const Line* line : lines) {
    if (namesParameter(line->key, parameter) && (!accepts || accepts(line->value))) {
      value = line->value;
    }
  }
  return value;
}

// A value parseSambaBool cannot read is skipped, and a synonym's value is flipped: "writeable =
// yes" for "read only" gives true != true, that is false. The last readable line wins; no line
// naming the parameter gives nothing.
std::optional<bool> readBool(const Lines& lines, std::string_view parameter) {
  std::optional<bool> value;
  for (const Line* line : lines) {
    auto inverted = namesParameter(line->key, parameter);
    auto b = inverted ? parseSambaBool(line->value) : std::nullopt;
    if (b) {
      value = *b != *inverted;
    }
  }
  return value;
}

// Only key-value lines that are not disabled count. The pointers refer into the section, so the
// Document must outlive the list.
Lines settingLines(const Section& section) {
  Lines lines;
  for (const auto& line : section.lines) {
    if (line.isKV && !line.disabled) {
      lines.push_back(&line);
    }
  }
  return lines;
}

void append(Lines& to, const Lines& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// The protocols Samba knows, weakest first; "default" is SMB2_02 in Samba 4.11 and later.
int protocolRank(std::string_view value) {
  // Equal ranks mark spellings of one protocol; an unknown word ranks -1, which the SMB1 check
  // uses as its filter.
  static constexpr std::array<std::pair<std::string_view, int>, 14> kRanks{{
      {"CORE", 0},
      {"COREPLUS", 1},
      {"CORE+", 1},
      {"LANMAN1", 2},
      {"LANMAN2", 3},
      {"NT1", 4},
      {"default", 5},
      {"SMB2_02", 5},
      {"SMB2_10", 6},
      {"SMB2", 6},
      {"SMB3_00", 7},
      {"SMB3_02", 8},
      {"SMB3_11", 9},
      {"SMB3", 9},
  }};
  for (const auto& [name, rank] : kRanks) {
    if (sambaNamesEqual(value, name)) {
      return rank;
    }
  }
  return -1;
}
// The rank of SMB2_02: a minimum below it, such as NT1 at 4, leaves SMB1 or older open.
constexpr int kSMB2Rank = 5;

// The values taken for ntlm auth; as readText's filter they keep a misspelled line from replacing
// an earlier valid one.
bool isNTLMAuthValue(std::string_view v) {
  for (std::string_view allowed : {"disabled", "ntlmv2-only", "no", "false", "0", "ntlmv1-permitted", "yes",
                                   "true", "1", "mschapv2-and-ntlmv2-only"}) {
    if (sambaNamesEqual(v, allowed)) {
      return true;
    }
  }
  return false;
}

// Comparing the optional with true holds only for a readable yes; no, or a value parseSambaBool
// cannot read, gives false unless it is ntlmv1-permitted.
bool acceptsNTLMv1(std::string_view v) {
  return parseSambaBool(v) == true || sambaNamesEqual(v, "ntlmv1-permitted");
}

bool isMapToGuestValue(std::string_view v) {
  for (std::string_view allowed : {"Never", "Bad User", "Bad Password", "Bad Uid"}) {
    if (sambaNamesEqual(v, allowed)) {
      return true;
    }
  }
  return false;
}

// Folders whose files belong to the system: sharing them, or anything inside
// the ones that hold secrets or the kernel's view, puts the machine itself at reach.
bool isSystemFolder(const std::string& path) {
  // kExact matches whole paths only, so /var/lib or /usr/share are not caught; kInside catches
  // anything below its folders, such as /etc/samba.
  static constexpr std::array<std::string_view, 17> kExact{
      "/",    "/bin",  "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64", "/libx32",
      "/opt", "/proc", "/root", "/run", "/sbin", "/sys", "/usr",   "/var"};
  static constexpr std::array<std::string_view, 6> kInside{"/etc/",  "/root/", "/boot/",
                                                           "/proc/", "/sys/",  "/dev/"};
  return std::find(kExact.begin(), kExact.end(), path) != kExact.end() ||
         std::any_of(kInside.begin(), kInside.end(), [&](std::string_view p) { return path.starts_with(p); });
}

// The name kept is the spelling of the first section, compared case-folded.
struct Share {
  std::string name;
  Lines lines;  // of every section with this name, in file order
};

}  // namespace

std::vector<Finding> reviewSecurity(const Document& doc, const FolderModeLookup& folders) {
  Lines global;
  std::string globalName = "global";
  std::vector<Share> shares;
  for (const auto& section : doc.sections) {
    if (isGlobalSectionName(section->name)) {
      // The name is replaced until a global section adds a setting, so it is that section's name,
      // the last global section's when none has a setting, or "global" without any.
      if (global.empty()) {
        globalName = section->name;
      }
      append(global, settingLines(*section));
      continue;
    }
    // Samba merges sections of one name into one share.
    auto same = std::find_if(shares.begin(), shares.end(),
                             [&](const Share& s) { return equalFold(s.name, section->name); });
    if (same == shares.end()) {
      shares.push_back({section->name, {}});
      same = shares.end() - 1;
    }
    append(same->lines, settingLines(*section));
  }

  struct Judged {
    const Share* share;
    std::string path;
    bool guest = false;
    bool guestWritable = false;
    std::optional<FolderMode> facts;
  };
  std::vector<Judged> judged;
  for (const auto& share : shares) {
    // A share inherits every share parameter it does not set from [global].
    Lines lines = global;
    append(lines, share.lines);
    // Only an explicit false drops the share; its command lines are still reported by the loop at
    // the end.
    if (readBool(lines, "available") == false) {
      continue;
    }
    Judged j{&share, "", false, false, std::nullopt};
    j.path = readText(lines, "path").value_or("");
    // [homes] and [printers] stay in the review without a path.
    bool special = equalFold(share.name, "homes") || equalFold(share.name, "printers");
    if (j.path.empty() && !special) {
      continue;  // Samba makes a share without a folder unavailable
    }
    // A path for which pathNamedAtSignIn holds is kept as written and never looked up; a relative
    // path is cleaned but not looked up, and nothing is looked up when folders is empty.
    if (!j.path.empty() && !pathNamedAtSignIn(j.path)) {
      j.path = cleanPath(j.path);
      if (folders && j.path.starts_with('/')) {
        j.facts = folders(j.path);
      }
    }
    // Unset, read only counts as yes and printable as no, so a share is writable only when read
    // only is off (or writeable is yes) and it is no print share.
    j.guest = readBool(lines, "guest ok").value_or(false);
    bool writable =
        !readBool(lines, "read only").value_or(true) && !readBool(lines, "printable").value_or(false);
    // A drop box: guests may create files but neither list them nor remove them.
    bool dropBox = j.facts && (j.facts->mode & 01000) != 0 && (j.facts->mode & 0004) == 0 &&
                   readText(lines, "force user").value_or("").empty();
    // Example: mode 01733 has the sticky bit and no read bit for others, so without force user it
    // is a drop box and not guest-writable; 0777 is not one. Without folder facts no share is a
    // drop box.
    j.guestWritable = j.guest && writable && !dropBox;
    // Each Judged points into shares, which is not changed after this loop.
    judged.push_back(std::move(j));
  }

  std::vector<Finding> findings;
  // Only [global] is read and unknown protocol words are skipped; an unset minimum gives no
  // finding.
  if (auto min = readText(global, "server min protocol", [](auto v) { return protocolRank(v) >= 0; });
      min && protocolRank(*min) < kSMB2Rank) {
    findings.push_back({FindingKind::SMB1Allowed, globalName, "SMB1 is allowed",
                        fmt::format("server min protocol = {} lets clients use SMB1, which worms such as "
                                    "WannaCry spread through and which has no protection against tampering. "
                                    "Every client since Windows Vista and macOS 10.9 speaks SMB2 or later.",
                                    *min),
                        SaferSetting{globalName, "server min protocol", "SMB2_02"}, std::nullopt});
  }
  if (auto ntlm = readText(global, "ntlm auth", isNTLMAuthValue); ntlm && acceptsNTLMv1(*ntlm)) {
    findings.push_back({FindingKind::NTLMv1Accepted, globalName, "NTLMv1 logins are accepted",
                        fmt::format("ntlm auth = {} accepts NTLMv1 answers, from which a password can be "
                                    "recovered by anyone who captured one login. Current clients use NTLMv2 "
                                    "or Kerberos.",
                                    *ntlm),
                        SaferSetting{globalName, "ntlm auth", "ntlmv2-only"}, std::nullopt});
  }
  std::vector<std::string> guestWritable;
  std::vector<std::string> guestOpen;
  // A guest share is open when hosts allow, from [global] or the share, is unset or blank, whether
  // it is writable or not.
  for (const auto& j : judged) {
    if (j.guestWritable) {
      guestWritable.push_back(j.share->name);
    }
    if (j.guest) {
      Lines lines = global;
      append(lines, j.share->lines);
      if (trimView(readText(lines, "hosts allow").value_or("")).empty()) {
        guestOpen.push_back(j.share->name);
      }
    }
  }
  // Reported only for a known value other than Never while at least one share is guest-writable;
  // "Bad User" takes the last wording.
  if (auto map = readText(global, "map to guest", isMapToGuestValue);
      map && !sambaNamesEqual(*map, "Never") && !guestWritable.empty()) {
    std::string who = sambaNamesEqual(*map, "Bad Password")
                          ? "anyone who mistypes a password is let in as a guest"
                      : sambaNamesEqual(*map, "Bad Uid")
                          ? "domain accounts without an account on this server are let in as guests"
                          : "anyone who gives an account name this server does not know is let in as a guest";
    findings.push_back({FindingKind::MapToGuest, globalName, "Failed logins become guests",
                        fmt::format("map to guest = {}: {}, and guests may change files in {}.", *map, who,
                                    join(guestWritable, ", ")),
                        SaferSetting{globalName, "map to guest", "Never"}, std::nullopt});
  }
  if (!guestOpen.empty()) {
    // The noun and verb turn plural for more than one share; no setting is offered since the
    // network is not known.
    findings.push_back({FindingKind::NoHostsAllow, globalName, "Guest shares are open to every address",
                        fmt::format("{} {} {} guests in without a password, and no hosts allow limits who "
                                    "may connect. Name your own network, for example hosts allow = 127.0.0.1 "
                                    "192.168.1.0/24.",
                                    guestOpen.size() == 1 ? "Share" : "Shares", join(guestOpen, ", "),
                                    guestOpen.size() == 1 ? "lets" : "let"),
                        std::nullopt, std::nullopt});
  }

  for (const auto& j : judged) {
    const std::string& name = j.share->name;
    if (j.guestWritable) {
      findings.push_back({FindingKind::WritableGuestShare, name, "Guests may change files",
                          "Anyone who reaches the server may add, change and delete files here without a "
                          "password. Turn guest access off, or make the share read-only.",
                          SaferSetting{name, "guest ok", "no"}, std::nullopt});
    }
    // World-writable (0002) without sticky (01000); the proposed mode only adds the sticky bit, so
    // 0777 becomes 01777.
    if (j.facts && (j.facts->mode & 0002) != 0 && (j.facts->mode & 01000) == 0) {
      findings.push_back({FindingKind::WorldWritableFolder, name, "The folder is writable for every account",
                          fmt::format("{} is world-writable without the sticky bit: every local account may "
                                      "delete or replace the files of others. The sticky bit keeps each "
                                      "file to its owner.",
                                      j.path),
                          std::nullopt, SaferFolderMode{j.path, j.facts->mode | 01000}});
    }
    // A path left uncleaned above is compared as written.
    if (!j.path.empty() && isSystemFolder(j.path)) {
      findings.push_back(
          {FindingKind::SystemFolder, name, "A system folder is shared",
           fmt::format("{} holds the system's own files; a share of it exposes them and lets a "
                       "mistake reach the machine itself. Share a folder of your data, such "
                       "as one under /srv, instead.",
                       j.path),
           std::nullopt, std::nullopt});
    }
  }
  // These three checks read [global] only; readBool == true needs an explicit readable yes.
  if (readBool(global, "usershare allow guests") == true) {
    findings.push_back({FindingKind::UsershareGuests, globalName, "Any account may publish a guest share",
                        "usershare allow guests = yes lets every local account share its folders with anyone "
                        "on the network, without a password. Shares are then made here, not by the accounts.",
                        SaferSetting{globalName, "usershare allow guests", "no"}, std::nullopt});
  }
  if (readBool(global, "lanman auth") == true) {
    findings.push_back({FindingKind::LanmanAuth, globalName, "LANMAN logins are accepted",
                        "lanman auth = yes accepts LANMAN answers, which are cracked in seconds. No client "
                        "of this century needs them.",
                        SaferSetting{globalName, "lanman auth", "no"}, std::nullopt});
  }
  // server signing has no filter, so the last line in [global] counts whatever its value.
  if (auto signing = readText(global, "server signing"); signing && sambaNamesEqual(*signing, "disabled")) {
    findings.push_back({FindingKind::SigningDisabled, globalName, "Signing is turned off",
                        "server signing = disabled lets anyone between a client and the server change what "
                        "they send. Samba signs when the client asks unless this is set.",
                        SaferSetting{globalName, "server signing", "default"}, std::nullopt});
  }
  // This loop reads doc.sections unmerged, so each line gives its own finding in any section,
  // unavailable or pathless shares included, under the section's name as written; blank values are
  // skipped.
  for (const auto& section : doc.sections) {
    for (const auto& line : section->lines) {
      if (line.isKV && !line.disabled && runsCommands(line.key.view(), line.value.view()) &&
          !trimView(line.value).empty()) {
        findings.push_back(
            {FindingKind::RootCommand, section->name, "A setting runs a command",
             fmt::format("{} = {} runs that command on the server (as root, or as the connecting "
                         "account), or reads another file of settings. Keep it only if you "
                         "wrote it and know what it does.",
                         line.key.view(), line.value.view()),
             std::nullopt, std::nullopt});
      }
    }
  }
  return findings;
}

bool runsCommands(std::string_view parameter) {
  static constexpr std::string_view kCommands[] = {
      "rootpreexec",
      "rootpostexec",
      "preexec",
      "exec",
      "postexec",
      "magicscript",
      "printcommand",
      "lpqcommand",
      "lprmcommand",
      "lppausecommand",
      "lpresumecommand",
      "queuepausecommand",
      "queueresumecommand",
      "dfreecommand",
      "getquotacommand",
      "setquotacommand",
      "addusersscript",
      "adduserscript",
      "deleteuserscript",
      "addgroupscript",
      "deletegroupscript",
      "addusertogroupscript",
      "deleteuserfromgroupscript",
      "setprimarygroupscript",
      "addmachinescript",
      "renameuserscript",
      "checkpasswordscript",
      "passwdprogram",
      "messagecommand",
      "usernamemapscript",
      "addsharecommand",
      "changesharecommand",
      "deletesharecommand",
      "addportcommand",
      "addprintercommand",
      "deleteprintercommand",
      "shutdownscript",
      "abortshutdownscript",
      "include",
  };
  // Each entry is compared whole with sambaNameKey of the parameter; a parameter not listed gives
  // false.
  const std::string key = sambaNameKey(parameter);
  for (std::string_view name : kCommands) {
    if (key == name) {
      return true;
    }
  }
  return false;
}

bool runsCommands(std::string_view parameter, std::string_view value) {
  // include = registry is left out whatever the case or surrounding space of "registry"; every
  // other include still counts.
  return runsCommands(parameter) &&
         !(sambaNamesEqual(parameter, "include") && equalFold(trimView(value), "registry"));
}

}  // namespace tarnwick
