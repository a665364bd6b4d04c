/*
 * Plans the protection settings of one share: previous versions from snapshots found on disk, a
 * recycle bin with a tmpfiles.d retention rule, and full_audit logging. planProtection turns a
 * ProtectionChoice, usually parsed by parseProtectionFlags, into share edits, [global] edits,
 * notes and an optional rule. Along the way it uses detectSnapshots to find the snapshot layout
 * and auditLogLevel to raise the log level. The share's vfs objects list is rebuilt by
 * orderVfsObjects from the value the same change sets, or else the share's own value.
 * applyTmpfilesRule then writes or removes the rule file, asking for root only when the plain
 * attempt meets a permission error.
 */
#include "core/protection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>

#include "base/text.hpp"
#include "core/store.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "system/files.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Snapshot folder names in this pattern are matched by strptime here and passed to Samba as
// shadow:format.
constexpr const char* kGmtFormat = "@GMT-%Y.%m.%d-%H.%M.%S";
// The recycle bin's folder inside the share, hidden from clients' listings
// by its dot on most of them.
constexpr const char* kRepository = ".recycle";
// Office and editor scratch files: kept out of the bin, where they would only
// crowd out what people deleted on purpose.
constexpr const char* kRecycleExclude = "*.tmp|*.temp|~$*|.~lock.*";
// What an auditor asks about: files made, removed, renamed, written, and
// permission changes; each logged when it succeeded and when it failed.
constexpr const char* kAuditOperations =
    "create_file mkdirat unlinkat renameat pwrite pwrite_send fchmod fchown fset_nt_acl";

const RootAsk kRuleAsk{"Writing the recycle bin's clean-up rule needs administrator permission.",
                       "Retry with sudo"};

// strptime returns where parsing stopped, so a name counts only when the whole of it matches;
// "@GMT-2020.01.02-03.04.05" passes but anything with trailing text does not.
bool parsesAs(const std::string& name, const char* format) {
  std::tm tm{};
  const char* end = ::strptime(name.c_str(), format, &tm);
  return end != nullptr && *end == '\0';
}

// Errors are swallowed: an unreadable or absent folder yields an empty list, and only subfolders
// are listed.
std::vector<std::string> childNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory(ec)) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

std::size_t countMatching(const std::vector<std::string>& names, const char* format) {
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [&](const std::string& n) { return parsesAs(n, format); }));
}

// The names ZFS snapshot tools give, tried in order.
const char* zfsFormat(const std::vector<std::string>& names) {
  for (const char* format : {kGmtFormat, "%Y-%m-%d-%H%M%S", "%Y-%m-%d-%H%M", "%Y-%m-%d_%H:%M:%S",
                             "%Y-%m-%d_%H.%M.%S", "%Y%m%d-%H%M%S"}) {
    // Every name must fit one format; an empty folder matches none, so it yields nullptr.
    if (!names.empty() && countMatching(names, format) == names.size()) {
      return format;
    }
  }
  return nullptr;
}

bool isVfsObjects(std::string_view key) {
  // "vfs object" is Samba's other name for it.
  return sambaNamesEqual(key, "vfs objects") || sambaNamesEqual(key, "vfs object");
}

// The share's modules before the switches: what the same change sets, else
// what the file has.
std::string startingVfsObjects(const Section* share, const std::vector<SettingEdit>& sameChange) {
  // Scanned from the end, so the last vfs objects edit in the change wins.
  for (auto it = sameChange.rbegin(); it != sameChange.rend(); ++it) {
    if (isVfsObjects(it->name)) {
      return it->value.value_or("");
    }
  }
  std::string value;
  if (share == nullptr) {
    return value;
  }
  // Over the share's active lines the last vfs objects line wins, matching a later setting
  // overriding an earlier one.
  for (const Line& line : share->lines) {
    if (!line.disabled && !line.key.empty() && isVfsObjects(line.key.view())) {
      value = line.value.str();
    }
  }
  return value;
}

std::vector<std::string> splitModules(const std::string& value) {
  std::vector<std::string> out;
  std::string word;
  // The appended blank flushes the last word; "a, b" gives "a" and "b", and empty words from
  // repeated separators are skipped.
  for (char c : value + " ") {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) {
        out.push_back(word);
      }
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// A value of a tmpfiles.d line: quoted when it holds blanks, "%" doubled so
// that no specifier is read into it.
std::string tmpfilesField(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '%') {
      out += "%%";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  // The quoting test runs on the escaped text, so a path with a blank such as /srv/my
  // share/.recycle becomes "/srv/my share/.recycle".
  return out.find_first_of(" \t\"\\") == std::string::npos ? out : "\"" + out + "\"";
}

// With full_audit:syslog = no, its lines are debug messages of level 1 in
// Samba's own log: a log level that lets them through, and where they go.
void auditToSambaLog(const Document& doc, ProtectionPlan& plan) {
  const std::string level = globalSetting(doc, "log level");
  // "debuglevel" is read only when "log level" is unset.
  const std::optional<std::string> wanted =
      auditLogLevel(level.empty() ? globalSetting(doc, "debuglevel") : level);
  // No edit when the current level already lets full_audit's level-1 messages through.
  if (wanted) {
    plan.globalEdits.push_back({"log level", *wanted});
  }
  const SambaLogFiles files = sambaLogFiles(doc);
  plan.notes.push_back(fmt::format(
      "This machine runs no journal or syslog, so the audit lines go to Samba's own log, {}{}.",
      visibleText(files.shown), wanted ? fmt::format(" (log level = {} in [global])", *wanted) : ""));
  // Samba's log may be sent elsewhere than its file.
  const std::string logging = toLower(globalSetting(doc, "logging"));
  const bool syslogOnly = parseSambaBool(globalSetting(doc, "syslog only")).value_or(false);
  // A logging value that names no file target, or syslog only, sends the log away from the file
  // just named, so a second note warns of it.
  if ((!logging.empty() && logging.find("file") == std::string::npos) || syslogOnly) {
    plan.notes.push_back(fmt::format(
        "Samba's settings send its log elsewhere ({}), so the audit lines do not reach that file.",
        syslogOnly ? "syslog only = yes" : "logging = " + visibleText(logging)));
  }
}

}  // namespace

SnapshotLayout detectSnapshots(const std::string& sharePath) {
  SnapshotLayout layout;
  const fs::path share(sharePath);
  // GMT-named folders are looked for in the share's .snapshots first, then directly in the share;
  // the first place with any match wins.
  for (const fs::path& dir : {share / ".snapshots", share}) {
    const std::size_t found = countMatching(childNames(dir), kGmtFormat);
    if (found > 0) {
      // These folders hold GMT times, so localtime is false.
      layout = {SnapshotLayout::Kind::GmtFolders, dir.string(), sharePath, kGmtFormat, false, found};
      return layout;
    }
  }
  // ZFS and snapper keep their snapshots at the top of the file system (the
  // dataset, the subvolume): the share's folder or one above it.
  for (fs::path dir = share; !dir.empty(); dir = dir.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(dir / ".zfs" / "snapshot", ec)) {
      const std::vector<std::string> names = childNames(dir / ".zfs" / "snapshot");
      const char* format = zfsFormat(names);
      // Names in any format other than the GMT one are read as local time; with no readable format
      // the format is left empty and the count is zero, which planProtection turns into a refusal.
      layout = {SnapshotLayout::Kind::Zfs,
                (dir / ".zfs" / "snapshot").string(),
                dir.string(),
                format != nullptr ? format : "",
                format != nullptr && std::string(format) != kGmtFormat,
                format != nullptr ? names.size() : 0};
      return layout;
    }
    if (fs::is_directory(dir / ".snapshots", ec)) {
      std::size_t numbered = 0;
      for (const std::string& name : childNames(dir / ".snapshots")) {
        // A snapper snapshot counts only when its name is all digits and it holds a "snapshot"
        // folder.
        numbered += !name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) &&
                            fs::is_directory(dir / ".snapshots" / name / "snapshot", ec)
                        ? 1
                        : 0;
      }
      if (numbered > 0) {
        layout = {
            SnapshotLayout::Kind::Snapper, (dir / ".snapshots").string(), dir.string(), "", true, numbered};
        return layout;
      }
    }
    // The root is its own parent, so this stops the walk after "/".
    if (dir == dir.parent_path()) {
      break;
    }
  }
  // Nothing found leaves the default layout, which planProtection treats as Kind::None.
  return layout;
}

Result<ProtectionChoice> parseProtectionFlags(const std::optional<std::string>& previousVersions,
                                              const std::optional<std::string>& recycleBin,
                                              const std::optional<std::string>& audit) {
  ProtectionChoice choice;
  // An absent flag leaves its choice unset, so that feature's settings are left alone.
  if (previousVersions) {
    const std::string v = toLower(trim(*previousVersions));
    if (v != "auto" && v != "off") {
      return fail(
          fmt::format("--previous-versions takes auto or off, not {}", tarnwick::quoted(*previousVersions)));
    }
    choice.previousVersions = v == "auto";
  }
  if (recycleBin) {
    const std::string v = toLower(trim(*recycleBin));
    if (v == "off") {
      // "off" is kept as a present choice holding no days, which differs from the flag being
      // absent.
      choice.recycleDays = std::optional<int>();
    } else {
      int days = -1;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), days);
      // from_chars takes "-5", so the sign is caught by the range check; any trailing text, such
      // as "7d", is refused.
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || days < 0 || days > 36500) {
        return fail(
            fmt::format("--recycle-bin takes a number of days (0 keeps files for ever) or off, not {}",
                        tarnwick::quoted(*recycleBin)));
      }
      choice.recycleDays = std::optional<int>(days);
    }
  }
  if (audit) {
    const std::string v = toLower(trim(*audit));
    if (v != "on" && v != "off") {
      return fail(fmt::format("--audit takes on or off, not {}", tarnwick::quoted(*audit)));
    }
    choice.audit = v == "on";
  }
  return choice;
}

std::string orderVfsObjects(const std::string& current, const std::vector<std::string>& add,
                            const std::vector<std::string>& remove) {
  std::vector<std::string> modules;
  // Modules to remove and repeated modules are dropped, keeping the first occurrence.
  for (const std::string& m : splitModules(current)) {
    if (std::find(remove.begin(), remove.end(), m) == remove.end() &&
        std::find(modules.begin(), modules.end(), m) == modules.end()) {
      modules.push_back(m);
    }
  }
  // Added after the removals, so a module both removed and added ends up once, with its settings
  // rewritten.
  for (const std::string& m : add) {
    if (std::find(modules.begin(), modules.end(), m) == modules.end()) {
      modules.push_back(m);
    }
  }
  const auto rank = [](const std::string& m) {
    if (m == "full_audit") {
      return 0;
    }
    if (m == "shadow_copy2" || m == "snapper") {
      return 1;
    }
    if (m == "recycle") {
      return 2;
    }
    if (m == "acl_xattr") {
      return 3;
    }
    return 4;
  };
  // Stable sorting keeps modules of equal rank in their order; "acl_xattr recycle foo" with
  // full_audit added becomes "full_audit recycle acl_xattr foo".
  std::stable_sort(modules.begin(), modules.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return join(modules, " ");
}

std::string recycleRulePath(const std::string& shareName) {
  std::string encoded;
  // Samba compares share names without case: one share, one rule file.
  for (unsigned char c : toLower(shareName)) {
    // "_" is itself encoded, so names stay distinct: "Team Docs" becomes
    // tarnwick-recycle-team_20docs.conf.
    if (std::isalnum(c) || c == '-') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("_{:02x}", c);
    }
  }
  return "/etc/tmpfiles.d/tarnwick-recycle-" + encoded + ".conf";
}

Result<ProtectionPlan> planProtection(const Document& doc, const std::string& shareName,
                                      const std::string& sharePath, const ProtectionChoice& choice,
                                      const std::vector<SettingEdit>& sameChange) {
  const std::shared_ptr<Section> share = doc.findSection(shareName);
  ProtectionPlan plan;
  std::vector<std::string> add;
  std::vector<std::string> remove;
  if (choice.previousVersions) {
    // Any previous-versions choice first removes both snapshot modules and their settings; "auto"
    // puts back the one the layout needs.
    remove.insert(remove.end(), {"shadow_copy2", "snapper"});
    for (const char* key :
         {"shadow:snapdir", "shadow:mountpoint", "shadow:format", "shadow:sort", "shadow:localtime"}) {
      plan.edits.push_back({key, std::nullopt});
    }
    if (*choice.previousVersions) {
      if (sharePath.empty() || !sharePath.starts_with('/')) {
        return fail(
            fmt::format("share {} has no folder to look for snapshots in", tarnwick::quoted(shareName)));
      }
      const SnapshotLayout layout = detectSnapshots(sharePath);
      switch (layout.kind) {
        case SnapshotLayout::Kind::None:
          return fail(
              fmt::format("I found no snapshots for {}: no @GMT-YYYY.MM.DD-hh.mm.ss folders in it or in its "
                          ".snapshots folder, no ZFS .zfs/snapshot and no snapper .snapshots above it",
                          sharePath));
        case SnapshotLayout::Kind::Snapper:
          // snapper's folders are numbered, not named by time: Samba's snapper
          // module asks snapper for their times instead.
          add.emplace_back("snapper");
          break;
        case SnapshotLayout::Kind::Zfs:
          if (layout.format.empty()) {
            return fail(fmt::format(
                "the ZFS snapshots in {} have names I cannot read as times; name them @GMT-%Y.%m.%d-%H.%M.%S",
                layout.snapdir));
          }
          [[fallthrough]];
        case SnapshotLayout::Kind::GmtFolders:
          add.emplace_back("shadow_copy2");
          // The removals queued above are replaced by values; for snapper they stay, since its
          // module needs no shadow: settings.
          plan.edits.clear();
          plan.edits.push_back({"shadow:snapdir", layout.snapdir});
          plan.edits.push_back({"shadow:mountpoint", layout.mountpoint});
          plan.edits.push_back({"shadow:format", layout.format});
          plan.edits.push_back({"shadow:sort", "desc"});
          plan.edits.push_back({"shadow:localtime", layout.localtime ? "yes" : "no"});
          break;
      }
      plan.notes.push_back(fmt::format("Samba will offer {} previous version{} of the files in {} (from {}).",
                                       layout.versions, layout.versions == 1 ? "" : "s", sharePath,
                                       layout.snapdir));
    }
  }
  if (choice.recycleDays) {
    remove.emplace_back("recycle");
    const std::vector<std::string> keys = {"recycle:repository", "recycle:keeptree", "recycle:versions",
                                           "recycle:touch", "recycle:exclude"};
    // Any number of days, 0 included, turns the bin on; only "off" removes its settings.
    if (*choice.recycleDays) {
      add.emplace_back("recycle");
      plan.edits.push_back({keys[0], kRepository});
      plan.edits.push_back({keys[1], "yes"});
      plan.edits.push_back({keys[2], "yes"});
      plan.edits.push_back({keys[3], "yes"});
      plan.edits.push_back({keys[4], kRecycleExclude});
    } else {
      for (const std::string& key : keys) {
        plan.edits.push_back({key, std::nullopt});
      }
    }
    TmpfilesRule rule{recycleRulePath(shareName), ""};
    // "off" and 0 both leave the rule text empty, which makes applyTmpfilesRule delete the rule
    // file.
    const int days = choice.recycleDays->value_or(0);
    if (days > 0) {
      // The path goes into a single tmpfiles.d line, so a line break in it is refused.
      if (sharePath.empty() || !sharePath.starts_with('/') ||
          sharePath.find_first_of("\n\r") != std::string::npos) {
        return fail(
            fmt::format("share {} has no folder a retention rule can name", tarnwick::quoted(shareName)));
      }
      // Samba's touch sets a file's access time when it is moved to the bin,
      // so the files' access times (and the folders' change of contents) age.
      rule.text = fmt::format(
          "# Written by tarnwick: files deleted from share {} more than {} day{} ago are removed from its "
          "recycle bin.\ne {} - - - aM:{}d\n",
          visibleText(shareName), days, days == 1 ? "" : "s", tmpfilesField(sharePath + "/" + kRepository),
          days);
    }
    plan.rule = rule;
  }
  if (choice.audit) {
    remove.emplace_back("full_audit");
    std::vector<SettingEdit> audit = {
        {"full_audit:prefix", std::nullopt},   {"full_audit:success", std::nullopt},
        {"full_audit:failure", std::nullopt},  {"full_audit:facility", std::nullopt},
        {"full_audit:priority", std::nullopt}, {"full_audit:syslog", std::nullopt}};
    if (*choice.audit) {
      add.emplace_back("full_audit");
      audit[0].value = "%u|%I|%m|%S";
      audit[1].value = kAuditOperations;
      audit[2].value = kAuditOperations;
      // An explicit sink overrides detection.
      const AuditSink sink = choice.auditSink.value_or(detectAuditSink());
      if (sink == AuditSink::SambaLog) {
        audit[5].value = "no";
        auditToSambaLog(doc, plan);
      } else {
        audit[3].value = "LOCAL5";
        audit[4].value = "NOTICE";
        plan.notes.emplace_back(sink == AuditSink::Journal
                                    ? "The audit lines go to the journal (journalctl -t smbd_audit)."
                                    : "The audit lines go to syslog (facility LOCAL5, tag smbd_audit).");
      }
    }
    plan.edits.insert(plan.edits.end(), audit.begin(), audit.end());
  }
  const std::string before = startingVfsObjects(share.get(), sameChange);
  const std::string after = orderVfsObjects(before, add, remove);
  // Comparing words rather than text means a change in spacing or commas alone writes no edit.
  if (splitModules(after) != splitModules(before)) {
    // An empty list removes the setting rather than writing it blank.
    plan.edits.push_back({"vfs objects", after.empty() ? std::nullopt : std::optional(after)});
  }
  return plan;
}

Result<void> applyTmpfilesRule(const TmpfilesRule& rule, RootRoute& root, bool isRoot) {
  const auto local = [&]() -> Result<void> {
    if (rule.text.empty()) {
      // Removing a rule that does not exist is not an error.
      if (::unlink(rule.path.c_str()) != 0 && errno != ENOENT) {
        return fail(Error::system("remove", rule.path, errno));
      }
      return {};
    }
    return replaceFileWithMode(rule.path, rule.text, 0644);
  };
  Result<void> first = local();
  if (first) {
    return {};
  }
  // Already root, or failing for another reason: asking again would not help.
  if (isRoot || !isPermission(first.error())) {
    return fail(first.error());
  }
  if (Result<void> allowed = root.permit(kRuleAsk); !allowed) {
    // When the user declines, the original permission error is reported rather than the refusal.
    return fail(is(allowed.error(), kRootDeclined) ? first.error() : allowed.error());
  }
  if (rule.text.empty()) {
    Result<std::string> removed = root.run({"rm", "-f", "--", rule.path});
    if (!removed) {
      return fail(Error::wrap("remove " + rule.path, removed.error()));
    }
    return {};
  }
  // The text goes to the command on standard input, and its length is passed along with it.
  return root.runWithInput(rootReplaceCommand(rule.text.size(), rule.path, "644"), rule.text);
}

std::optional<std::string> auditLogLevel(const std::string& current) {
  // "3 passdb:5 full_audit:0": the level of every class first, then classes
  // of their own, each "class:level" (a class's own log file after "@").
  std::vector<std::string> tokens = splitModules(current);
  int all = 0;
  std::optional<std::size_t> own;
  int ownLevel = 0;
  const auto levelOf = [](std::string_view text) {
    int level = 0;
    const std::string_view digits = text.substr(0, text.find('@'));
    // A level that fails to parse stays 0.
    std::from_chars(digits.data(), digits.data() + digits.size(), level);
    return level;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::size_t colon = tokens[i].find(':');
    if (colon == std::string::npos) {
      // A bare number is the overall level only as the first token; "all:N" later sets it too.
      all = i == 0 ? levelOf(tokens[i]) : all;
      continue;
    }
    const std::string name = toLower(tokens[i].substr(0, colon));
    if (name == "all") {
      all = levelOf(std::string_view(tokens[i]).substr(colon + 1));
    } else if (name == "full_audit") {
      own = i;
      ownLevel = levelOf(std::string_view(tokens[i]).substr(colon + 1));
    }
  }
  // "3 passdb:5" gives nothing, since 3 is at least 1; a full_audit class of its own decides by
  // its level instead.
  if ((own ? ownLevel : all) >= 1) {
    return std::nullopt;
  }
  if (own) {
    // "0 full_audit:0" becomes "0 full_audit:1", keeping the token's place.
    tokens[*own] = "full_audit:1";
    return join(tokens, " ");
  }
  if (tokens.empty()) {
    // An empty setting becomes "0 full_audit:1", so the other classes stay at level 0.
    tokens.emplace_back("0");
  }
  tokens.emplace_back("full_audit:1");
  return join(tokens, " ");
}

}  // namespace tarnwick
