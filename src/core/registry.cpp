/*
 * Keeps Samba's registry configuration in step with an edited text through the net conf command,
 * and works out what Samba serves when smb.conf uses that registry. registryUse,
 * servedConfiguration and unservedShares combine the file with the registry's listing, and
 * registryCalls turns the difference between two parsed listings into net conf calls.
 * RegistryStore runs each call through a shell wrapper whose token marks off net's output, errors
 * and exit status. Once this account is denied, it switches to the root route for good. Its write
 * diffs the texts, tests the calls in a scratch registry, locks, rechecks, backs up, applies the
 * calls in order and undoes the touched sections on failure.
 */
#include "core/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <unordered_map>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "system/files.hpp"

namespace tarnwick {

// Cause attached when net turns down a call, in check and in write, so that callers can tell a
// refused value apart from a failure to run net at all.
const Error kRegistryRefuses("Samba refuses the change of its registry");
// Cause of list's error when lookPath_ finds no net program.
const Error kNetMissing("net is not installed");

namespace {

// Run as "sh -c <script> sh <token> <in|-> <program> <args>...": the
// program's standard output goes out as it comes, then a line with the token,
// its standard error, and a last line "<token> <exit status>". Standard input
// is the caller's for "in", /dev/null otherwise, so that net never waits on
// the terminal. The script itself always ends well: a root step that fails
// would give back nothing of what net said.
constexpr const char* kNetScript = R"sh(t=$1
if [ "$2" != in ]; then exec </dev/null; fi
shift 2
exec 3>&1
e=$("$@" 2>&1 >&3 3>&-; printf '\n%s %s' "$t" "$?")
exec 3>&-
printf '\n%s\n%s' "$t" "$e")sh";

// Run by root as "sh -c <script> sh <backup>" with the text on its standard
// input: a new backup file, created exclusively and never through a link,
// mode 0600, synced; a taken name gets ".1", ".2" and so on. Prints its path.
constexpr const char* kBackupTextScript = R"sh(umask 077
b=$1
i=0
while [ -e "$b" ] || [ -L "$b" ]; do
  i=$((i+1))
  [ "$i" -lt 1000 ] || exit 1
  b="$1.$i"
done
dd of="$b" conv=excl,fsync oflag=nofollow status=none || { rm -f -- "$b"; exit 1; }
printf '%s\n' "$b")sh";

// What net conf calls a section: the name between the brackets as it was
// read (Samba keeps white space around a share's name), or as it was made.
std::string registryKey(const Section& section) {
  // rawName is empty for a section made in code rather than read, so its plain name serves; a
  // section read as "[ Docs ]" keeps " Docs " as its key.
  return section.rawName.empty() ? section.name : section.rawName;
}

struct Setting {
  std::string key;
  std::string value;
};

// Only active key-value lines count: disabled and comment lines are skipped. A repeated key
// appears twice, in its order, which hasDuplicateKeys and the size test in changeCalls rely on.
std::vector<Setting> settingsOf(const Section& section) {
  std::vector<Setting> out;
  for (const Line& line : section.lines) {
    if (line.isKV && !line.disabled) {
      out.push_back({line.key.str(), line.value.str()});
    }
  }
  return out;
}

// Compared with sambaNamesEqual like every other setting name here, so any spelling it accepts as
// include counts.
bool isInclude(std::string_view key) {
  return sambaNamesEqual(key, "include");
}

// The section as net conf import reads it: the header and its settings.
std::string sectionText(const Section& section) {
  // Disabled lines and comments never reach the registry; a section Docs with path = /srv/docs
  // becomes the line [Docs] followed by a tab-indented path = /srv/docs line.
  std::string text = "[" + registryKey(section) + "]\n";
  for (const Setting& s : settingsOf(section)) {
    text += "\t" + s.key + " = " + s.value + "\n";
  }
  return text;
}

// Bytes below 0x20 and DEL count, so a tab or a newline is refused; bytes from 0x80 up, as in
// UTF-8 names, pass.
bool hasControl(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// What net conf would store or print so that it reads back as something else.
Result<void> checkSection(const Section& section) {
  // The name is checked first, then each active setting's key and value; the first problem found
  // becomes the error.
  const std::string name = registryKey(section);
  if (trimView(name).empty()) {
    return fail("a share of the registry needs a name");
  }
  if (name.find_first_of("[]") != std::string::npos) {
    return fail(
        fmt::format("refusing share name {} for the registry: it holds [ or ], and net conf list "
                    "would show it as another name",
                    quoted(name)));
  }
  if (hasControl(name)) {
    return fail(
        fmt::format("refusing share name {} for the registry: it holds control characters", quoted(name)));
  }
  for (const Setting& s : settingsOf(section)) {
    // A key that is empty or holds = or a control byte would be split differently when net reads
    // it back; for example, a key "a=b" with value c would come back as key a.
    if (s.key.empty() || s.key.find('=') != std::string::npos || hasControl(s.key)) {
      return fail(fmt::format("refusing setting name {} in {}: net conf would read it as another name",
                              quoted(s.key), quoted(name)));
    }
    // Values go through checkValueText, whose error is kept as the cause under a message naming
    // the setting and the share.
    if (auto ok = checkValueText(s.value); !ok) {
      return fail(Error::wrap(fmt::format("refusing {} = {} in {}", s.key, quoted(s.value), quoted(name)),
                              ok.error()));
    }
  }
  return {};
}

// The first match wins; the pointer points into settings and is valid only as long as that vector
// lives.
const Setting* findSetting(const std::vector<Setting>& settings, std::string_view key) {
  for (const Setting& s : settings) {
    if (sambaNamesEqual(s.key, key)) {
      return &s;
    }
  }
  return nullptr;
}

// Compares every pair, so n settings cost about n²/2 comparisons, which a share's few settings
// keep small.
bool hasDuplicateKeys(const std::vector<Setting>& settings) {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    for (std::size_t j = i + 1; j < settings.size(); ++j) {
      if (sambaNamesEqual(settings[i].key, settings[j].key)) {
        return true;
      }
    }
  }
  return false;
}

// The section's text goes on net's standard input, which net reads as /dev/stdin. "--" ends net's
// options so that a name starting with "-" is not taken as one, and the single section listed is
// what write records as touched.
NetConfCall importCall(const Section& section) {
  const std::string key = registryKey(section);
  return NetConfCall{{"import", "--", "/dev/stdin", key}, sectionText(section), {key}};
}

// The calls for a section that is in both, or none when it is the same.
std::vector<NetConfCall> changeCalls(const Section& before, const Section& after) {
  // Settings are matched by name: a name only in old is removed, and a name that is new or has
  // another value is changed.
  const std::string key = registryKey(after);
  const std::vector<Setting> old = settingsOf(before);
  const std::vector<Setting> now = settingsOf(after);
  if (registryKey(before) != key) {
    // Another case or spacing of the name: an import makes the section anew
    // under it, in one transaction.
    return {importCall(after)};
  }
  std::vector<const Setting*> removed;
  std::vector<const Setting*> changed;
  for (const Setting& s : old) {
    if (findSetting(now, s.key) == nullptr) {
      removed.push_back(&s);
    }
  }
  for (const Setting& s : now) {
    const Setting* was = findSetting(old, s.key);
    if (was == nullptr || was->value != s.value) {
      changed.push_back(&s);
    }
  }
  // Equal counts matter when keys repeat: old with path = /a twice and now with it once gives no
  // removed and no changed setting, yet the sizes 2 and 1 differ, so an import follows.
  if (removed.empty() && changed.empty() && old.size() == now.size()) {
    return {};
  }
  const bool includes = std::ranges::any_of(old, [](const Setting& s) { return isInclude(s.key); }) ||
                        std::ranges::any_of(now, [](const Setting& s) { return isInclude(s.key); });
  // One setting is one call either way; includes (a list of their own in the
  // registry) and repeated names only an import can write.
  if (removed.size() + changed.size() == 1 && !includes && !hasDuplicateKeys(now)) {
    if (!removed.empty()) {
      return {NetConfCall{{"delparm", "--", key, removed.front()->key}, std::nullopt, {key}}};
    }
    // For example, old {path = /a, read only = no} and now {path = /b, read only = no} give one
    // changed setting and a single setparm of path to /b.
    return {NetConfCall{
        {"setparm", "--", key, changed.front()->key, changed.front()->value}, std::nullopt, {key}}};
  }
  return {importCall(after)};
}

// Four values from random_device, each printed as at least eight hex digits, follow the prefix. A
// fresh token for each run makes it unlikely that a line of net's own output matches the marker
// parseNetAnswer searches for.
std::string newToken() {
  std::random_device random;
  std::string token = "tarnwick-net-";
  for (int i = 0; i < 4; ++i) {
    token += fmt::format("{:08x}", random());
  }
  return token;
}

// net's words for a refusal, as it said them: its error lines (or, when it
// said nothing there, what it printed), joined.
std::string wordsOf(const NetAnswer& answer) {
  // Standard error is tried first, and standard output only when error held no non-blank line.
  // Each line is trimmed and passed through visibleText; when both streams are blank, only the
  // exit status is left, e.g. "net ended with exit status 255".
  std::vector<std::string> lines;
  for (std::string_view stream : {std::string_view(answer.err), std::string_view(answer.out)}) {
    for (std::string_view line : splitLines(stream)) {
      if (!trimView(line).empty()) {
        lines.push_back(visibleText(trim(line)));
      }
    }
    if (!lines.empty()) {
      break;
    }
  }
  return lines.empty() ? fmt::format("net ended with exit status {}", answer.status) : join(lines, "; ");
}

// An account that may not open the registry (its database is root's).
bool deniedToThisAccount(const NetAnswer& answer) {
  // Both streams are searched, but only a non-zero exit counts, so a successful listing that
  // happens to contain the word never switches to root.
  return answer.status != 0 && (answer.err.find("ACCESS_DENIED") != std::string::npos ||
                                answer.out.find("ACCESS_DENIED") != std::string::npos);
}

// Used by list when read() fetches the registry; every call in write and putBack uses writeAsk
// instead.
RootAsk readAsk() {
  return {"Reading Samba's registry needs administrator permission.", "Retry reading the registry with sudo"};
}

RootAsk writeAsk() {
  return {"Saving Samba's registry needs administrator permission.", "Retry saving the registry with sudo"};
}

// The sections of a document by name, compared as Samba compares share
// names: a registry of 10,000 shares is looked up 10,000 times.
class SectionIndex {
 public:
  // Sections share their pointers with the document. Each bucket is keyed by the lower-cased name
  // and keeps document order, and equalFold decides the match inside the bucket.
  explicit SectionIndex(const Document& doc) {
    for (const auto& section : doc.sections) {
      byName_[toLower(section->name)].push_back(section);
    }
  }
  // Returns the first section in document order whose name matches, or null when none does.
  [[nodiscard]] std::shared_ptr<Section> find(std::string_view name) const {
    auto it = byName_.find(toLower(name));
    if (it != byName_.end()) {
      for (const auto& section : it->second) {
        if (equalFold(section->name, name)) {
          return section;
        }
      }
    }
    return nullptr;
  }
  // Counts every match, e.g. 2 for sections Docs and docs, which registryCalls refuses.
  [[nodiscard]] std::size_t count(std::string_view name) const {
    auto it = byName_.find(toLower(name));
    return it == byName_.end() ? 0
                               : static_cast<std::size_t>(std::ranges::count_if(
                                     it->second, [&](const auto& s) { return equalFold(s->name, name); }));
  }

 private:
  std::unordered_map<std::string, std::vector<std::shared_ptr<Section>>> byName_;
};

}  // namespace

// Every [global] section is read, not only the first. config backend follows the last line that
// sets it, include = registry anywhere marks Include, and Backend wins over Include. Example:
// config backend = registry followed later by config backend = file leaves backend false.
RegistryUse registryUse(const Document& smbConf) {
  RegistryUse use = RegistryUse::None;
  bool backend = false;
  for (const auto& section : smbConf.sections) {
    if (!isGlobalSectionName(section->name)) {
      continue;
    }
    for (const Line& line : section->lines) {
      if (!line.isKV || line.disabled) {
        continue;
      }
      if (sambaNamesEqual(line.key, "config backend")) {
        // Samba reads the last line that sets it.
        backend = equalFold(trimView(line.value), "registry");
      } else if (isInclude(line.key) && equalFold(trimView(line.value), "registry")) {
        use = RegistryUse::Include;
      }
    }
  }
  return backend ? RegistryUse::Backend : use;
}

namespace {

// The place in the first [global] where include = registry stands: the line
// after it, or none.
std::optional<std::size_t> includeAt(const Section& global) {
  // Only the first matching line counts; i + 1 is where the registry's [global] lines are spliced
  // in, so later lines of the file still come after them.
  for (std::size_t i = 0; i < global.lines.size(); ++i) {
    const Line& line = global.lines[i];
    if (line.isKV && !line.disabled && isInclude(line.key) && equalFold(trimView(line.value), "registry")) {
      return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

// There are three cases: with no registry or no use, the file comes back unchanged; Backend
// returns the registry alone; Include builds a new document. Only the [global] that receives the
// registry's lines is copied, and every other section is shared by pointer with its source.
Document servedConfiguration(const Document& file, const Document* registry, RegistryUse use) {
  if (registry == nullptr || use == RegistryUse::None) {
    return file;
  }
  if (use == RegistryUse::Backend) {
    return *registry;
  }
  // The file's preamble leads; then come the file's [global] sections and unshadowed shares in
  // file order, and after them the registry's shares in registry order.
  Document served;
  served.preamble = file.preamble;
  const SectionIndex theirs(*registry);
  const std::shared_ptr<Section> registryGlobal = theirs.find("global");
  bool merged = false;
  for (const auto& section : file.sections) {
    if (isGlobalSectionName(section->name)) {
      // merged keeps the splice to one [global], and later [global] sections pass through as they
      // are. Without a registry [global], the first one passes through unchanged as well.
      std::optional<std::size_t> at = merged ? std::nullopt : includeAt(*section);
      if (at && registryGlobal) {
        Section global = *section;
        global.lines.insert(global.lines.begin() + static_cast<std::ptrdiff_t>(*at),
                            registryGlobal->lines.begin(), registryGlobal->lines.end());
        served.sections.push_back(std::make_shared<Section>(std::move(global)));
        merged = true;
        continue;
      }
      served.sections.push_back(section);
      continue;
    }
    // A file share that the registry also defines is dropped here, since the registry's copy is
    // appended below.
    if (!theirs.find(section->name)) {
      served.sections.push_back(section);
    }
  }
  for (const auto& section : registry->sections) {
    if (!isGlobalSectionName(section->name)) {
      served.sections.push_back(section);
    }
  }
  return served;
}

// With None, Samba does not read the registry, so all its shares are reported, and its [global]
// only when it has settings and at least one share sits beside it. Otherwise the file's shares
// that the registry hides are reported: all of them under Backend, and under Include only those
// with a registry namesake.
Unserved unservedShares(const Document& file, const Document& registry, RegistryUse use) {
  Unserved out;
  if (use == RegistryUse::None) {
    for (const auto& section : registry.sections) {
      if (isGlobalSectionName(section->name)) {
        out.registryGlobal = out.registryGlobal || !settingsOf(*section).empty();
      } else {
        out.registryShares.push_back(section->name);
      }
    }
    if (out.registryShares.empty()) {
      out.registryGlobal = false;
    }
    return out;
  }
  const SectionIndex theirs(registry);
  for (const auto& section : file.sections) {
    if (!isGlobalSectionName(section->name) &&
        (use == RegistryUse::Backend || theirs.find(section->name) != nullptr)) {
      out.fileShares.push_back(section->name);
    }
  }
  return out;
}

// The state folder defaults to /var/lib/samba and the last state directory line wins; e.g. state
// directory = /srv/state gives /srv/state/registry.tdb. With clustering on, no path is returned.
std::optional<std::string> registryDatabase(const Document& smbConf) {
  std::string state = "/var/lib/samba";
  std::optional<bool> clustered;
  for (const auto& section : smbConf.sections) {
    if (!isGlobalSectionName(section->name)) {
      continue;
    }
    for (const Line& line : section->lines) {
      if (!line.isKV || line.disabled) {
        continue;
      }
      // Samba reads the last line that sets each.
      if (sambaNamesEqual(line.key, "state directory")) {
        state = trim(line.value.view());
      } else if (sambaNamesEqual(line.key, "clustering")) {
        clustered = parseSambaBool(line.value.view());
      }
    }
  }
  if (clustered.value_or(false)) {
    return std::nullopt;
  }
  return state + "/registry.tdb";
}

// Tells whether the effective value of a [global] parameter comes from the file or the registry.
// Under Include, a line setting it after include = registry in the first [global] that has the
// include gives File. Otherwise, a registry [global] line setting it gives Registry, and File is
// the answer when neither does.
StoreKind globalSettingStore(const Document& file, const Document* registry, RegistryUse use,
                             std::string_view parameter, const ParameterTable& table) {
  if (registry == nullptr || use == RegistryUse::None) {
    return StoreKind::File;
  }
  if (use == RegistryUse::Backend) {
    return StoreKind::Registry;
  }
  const ParameterTable& names = tableOrRecord(table);
  // Keys resolve through the table to their parameter's name, so another spelling the table knows
  // for the same parameter also counts; an unknown key compares as written.
  const auto sets = [&](const Line& line) {
    if (!line.isKV || line.disabled) {
      return false;
    }
    const auto resolved = names.resolve(line.key);
    return sambaNamesEqual(resolved ? std::string_view(resolved->parameter->name) : line.key.view(),
                           parameter);
  };
  for (const auto& section : file.sections) {
    if (!isGlobalSectionName(section->name)) {
      continue;
    }
    if (std::optional<std::size_t> at = includeAt(*section)) {
      for (std::size_t i = *at; i < section->lines.size(); ++i) {
        if (sets(section->lines[i])) {
          return StoreKind::File;  // the file's later line has the last word
        }
      }
      // Only the first [global] holding the include is searched.
      break;
    }
  }
  if (const std::shared_ptr<Section> global = SectionIndex(*registry).find("global")) {
    if (std::ranges::any_of(global->lines, sets)) {
      return StoreKind::Registry;
    }
  }
  return StoreKind::File;
}

// Calls come in after's document order, followed by a delshare for each section of before that
// after lacks, so removals run last. Only sections that produce calls go through checkSection, so
// an odd name read unchanged is not refused.
Result<std::vector<NetConfCall>> registryCalls(const Document& before, const Document& after) {
  std::vector<NetConfCall> calls;
  const SectionIndex old(before);
  const SectionIndex now(after);
  for (const auto& section : after.sections) {
    const std::shared_ptr<Section> was = old.find(section->name);
    if (was && was.get() == section.get()) {
      continue;  // the very section read: nothing of it changed
    }
    // Two sections Samba would take as one cannot both live in the registry, so the whole change
    // is refused rather than merged.
    if (now.count(section->name) > 1) {
      return fail(fmt::format("the registry cannot hold two sections named {}", quoted(section->name)));
    }
    std::vector<NetConfCall> made;
    if (!was) {
      const std::vector<Setting> settings = settingsOf(*section);
      // A new section with exactly one setting that is not an include needs one setparm. An empty
      // section, or one with more settings or an include, is imported, header included.
      if (settings.size() == 1 && !isInclude(settings.front().key)) {
        const std::string key = registryKey(*section);
        made.push_back(
            {{"setparm", "--", key, settings.front().key, settings.front().value}, std::nullopt, {key}});
      } else {
        made.push_back(importCall(*section));
      }
    } else {
      made = changeCalls(*was, *section);
    }
    if (!made.empty()) {
      TRY(checkSection(*section));
    }
    calls.insert(calls.end(), made.begin(), made.end());
  }
  for (const auto& section : before.sections) {
    if (!now.find(section->name)) {
      const std::string key = registryKey(*section);
      calls.push_back({{"delshare", "--", key}, std::nullopt, {key}});
    }
  }
  return calls;
}

// sh becomes the script's $0, the token $1 and in or - $2, with net's own arguments after them, so
// none of these words goes through the shell's parsing.
std::vector<std::string> netCommand(std::string_view token, bool withInput,
                                    const std::vector<std::string>& netArgs) {
  std::vector<std::string> argv{"sh", "-c", kNetScript, "sh", std::string(token), withInput ? "in" : "-"};
  argv.insert(argv.end(), netArgs.begin(), netArgs.end());
  return argv;
}

// Reads the wrapper's layout from the end: the last "\n<token> " starts the status, and the last
// "\n<token>\n" before it ends net's output. Example: net printing ok with a newline, warning warn
// with a newline and exiting 0 gives ok\n\n<token>\nwarn\n\n<token> 0, which is read as out
// "ok\n", err "warn\n" and status 0.
Result<NetAnswer> parseNetAnswer(std::string_view printed, std::string_view token) {
  const std::string tail = "\n" + std::string(token) + " ";
  const std::size_t last = printed.rfind(tail);
  const std::string middle = "\n" + std::string(token) + "\n";
  const std::size_t mid = last == std::string_view::npos ? last : printed.rfind(middle, last);
  if (last == std::string_view::npos || mid == std::string_view::npos) {
    return fail("net's answer could not be read");
  }
  NetAnswer answer;
  const std::string_view status = trimView(printed.substr(last + tail.size()));
  // Shell exit statuses run from 0 to 255, so more than three digits, or any other character,
  // means the text is not the wrapper's; this also keeps stoi from overflowing.
  if (status.empty() || !std::ranges::all_of(status, [](char c) { return c >= '0' && c <= '9'; }) ||
      status.size() > 3) {
    return fail("net's answer could not be read");
  }
  answer.status = std::stoi(std::string(status));
  answer.out = std::string(printed.substr(0, mid));
  const std::size_t errStart = mid + middle.size();
  // With nothing on standard error, errStart lands on the tail's own newline and err is empty.
  answer.err = errStart <= last ? std::string(printed.substr(errStart, last - errStart)) : std::string();
  return answer;
}

std::vector<std::string> rootBackupTextCommand(const std::string& backup) {
  return {"sh", "-c", kBackupTextScript, "sh", backup};
}

// Registry backups are named from the configuration file's path with .registry added.
RegistryStore::RegistryStore(std::string configPath, RootRoute& root, std::function<bool()> isRoot,
                             std::function<std::time_t()> now, ProgramRun run, LookPathFunc lookPath)
    : configPath_(std::move(configPath)),
      backupTarget_(configPath_ + ".registry"),
      root_(root),
      isRoot_(std::move(isRoot)),
      now_(std::move(now)),
      run_(std::move(run)),
      lookPath_(std::move(lookPath)) {}

Result<NetAnswer> RegistryStore::runNet(const std::vector<std::string>& netArgs,
                                        std::optional<std::string_view> input, bool asRoot) {
  const std::string token = newToken();
  const std::vector<std::string> argv = netCommand(token, input.has_value(), netArgs);
  // Three routes: this account through run_, or the root route with or without standard input.
  Result<std::string> printed = !asRoot ? run_(argv, input)
                                : input ? root_.outputWithInput(argv, *input)
                                        : root_.run(argv);
  if (!printed) {
    return fail(printed.error());
  }
  return parseNetAnswer(*printed, token);
}

Result<NetAnswer> RegistryStore::net(const std::vector<std::string>& args,
                                     std::optional<std::string_view> input, const RootAsk& ask) {
  // Every call is net -s <configPath_> conf followed by args, so net reads the configuration at
  // configPath_.
  std::vector<std::string> netArgs{"net", "-s", configPath_, "conf"};
  netArgs.insert(netArgs.end(), args.begin(), args.end());
  // viaRoot_ sticks: after one denial and a granted permission, every later call goes straight
  // through root. The account's own attempt is returned as it is when it failed to run, was not
  // denied, or this process is already root.
  if (!viaRoot_) {
    Result<NetAnswer> mine = runNet(netArgs, input, false);
    if (!mine || !deniedToThisAccount(*mine) || isRoot_()) {
      return mine;
    }
    // The registry's database is root's: this account cannot even read it.
    if (auto allowed = root_.permit(ask); !allowed) {
      if (is(allowed.error(), kRootDeclined)) {
        return fail(Error::withCause("Samba's registry belongs to root: administrator permission is needed",
                                     kRootDeclined));
      }
      return fail(allowed.error());
    }
    viaRoot_ = true;
  }
  return runNet(netArgs, input, true);
}

Result<std::string> RegistryStore::list(const RootAsk& ask) {
  // lookPath_ may be empty; then net is assumed present, and a failure to start it surfaces from
  // the run itself.
  if (lookPath_ && !lookPath_("net")) {
    return fail(Error::withCause(
        "net is not installed (Debian's samba-common-bin), so I cannot read Samba's registry", kNetMissing));
  }
  Result<NetAnswer> answer = net({"list"}, std::nullopt, ask);
  if (!answer) {
    return fail(Error::wrap("net conf list", answer.error()));
  }
  // A non-zero exit is reported in net's words; on success, standard output is the listing.
  if (answer->status != 0) {
    return fail(fmt::format("net conf list: {}", wordsOf(*answer)));
  }
  return std::move(answer->out);
}

Result<Snapshot> RegistryStore::read() {
  Result<std::string> text = list(readAsk());
  if (!text) {
    return fail(text.error());
  }
  return Snapshot{std::move(*text)};
}

Result<void> RegistryStore::check(const std::vector<NetConfCall>& calls) {
  // Only setparm and import carry names and values Samba could refuse; with neither, no scratch
  // registry is made.
  const bool anything = std::ranges::any_of(
      calls, [](const NetConfCall& c) { return c.args.front() == "setparm" || c.args.front() == "import"; });
  if (!anything) {
    return {};
  }
  // A registry of our own, in a private folder: Samba checks names and values
  // there exactly as it would in the real one, which nobody serves from.
  Result<PrivateFolder> folder = createPrivateFolder();
  if (!folder) {
    return fail(Error::wrap("prepare a registry to check the change in", folder.error()));
  }
  const std::string dir = folder->path();
  for (const char* made : {"msg.lock", "msg.sock", "names.tdb", "registry.tdb", "gencache.tdb",
                           "share_info.tdb", "smbd.tdb", "serverid.tdb"}) {
    (void)folder->expect(made);
  }
  // Every folder Samba writes to points into the private folder, so the scratch net conf calls
  // never touch the live registry.
  Result<std::string> conf = folder->writeFile(
      "smb.conf",
      fmt::format("[global]\n\tstate directory = {0}\n\tprivate dir = {0}\n\tlock directory = {0}\n"
                  "\tcache directory = {0}\n\tpid directory = {0}\n\tncalrpc dir = {0}\n",
                  dir));
  if (!conf) {
    return fail(Error::wrap("prepare a registry to check the change in", conf.error()));
  }
  const auto scratch = [&](const std::vector<std::string>& args,
                           std::optional<std::string_view> input) -> Result<NetAnswer> {
    std::vector<std::string> netArgs{"net", "-s", *conf, "conf"};
    netArgs.insert(netArgs.end(), args.begin(), args.end());
    return runNet(netArgs, input, false);
  };
  // The calls run in order against the same scratch registry, each as this account, and the first
  // refusal ends the check.
  for (const NetConfCall& call : calls) {
    const std::string& verb = call.args.front();
    if (verb != "setparm" && verb != "import") {
      continue;
    }
    Result<NetAnswer> answer = scratch(call.args, call.input);
    if (!answer) {
      return fail(Error::wrap("check the change with net conf", answer.error()));
    }
    if (answer->status == 0) {
      continue;
    }
    NetAnswer refusal = *answer;
    if (verb == "import" && call.input) {
      // An import says only that something was wrong; setting each value in
      // turn finds the one Samba refuses, in its own words.
      Result<Document> parsed = parseConfig(*call.input);
      if (parsed && !parsed->sections.empty()) {
        const Section& section = *parsed->sections.front();
        for (const Setting& s : settingsOf(section)) {
          if (isInclude(s.key)) {
            continue;
          }
          Result<NetAnswer> one =
              scratch({"setparm", "--", registryKey(section), s.key, s.value}, std::nullopt);
          // The first setting refused on its own replaces the import's answer; if none is refused,
          // the import's own words are kept. Failures to run net in this search are passed over.
          if (one && one->status != 0) {
            refusal = *one;
            break;
          }
        }
      }
    }
    // The message names either the registry's [global] or the quoted share, with kRegistryRefuses
    // as its cause.
    const std::string& section = call.sections.front();
    return fail(
        Error::withCause(fmt::format("Samba refuses the change of {}: {}",
                                     isGlobalSectionName(section) ? std::string("the registry's [global]")
                                                                  : "registry share " + quoted(section),
                                     wordsOf(refusal)),
                         kRegistryRefuses));
  }
  return {};
}

// Writes the registry text to a new backup whose name backupPathFor derives from now_(). It first
// tries as this account unless root is already in use; a permission error leads to one root
// request, and after that kBackupTextScript makes the file.
Result<std::string> RegistryStore::keepBackup(const std::string& text) {
  const std::string path = backupPathFor(backupTarget_, now_());
  if (!viaRoot_ || isRoot_()) {
    Result<std::string> made = writeBackupText(text, path);
    // Returned as it is on success, when this process is root, or for an error other than
    // permission, which gets friendlier words.
    if (made || isRoot_() || !isPermission(made.error())) {
      return made ? made : Result<std::string>(fail(friendlyWriteError("create backup", path, made.error())));
    }
    if (auto allowed = root_.permit(writeAsk()); !allowed) {
      return fail(is(allowed.error(), kRootDeclined)
                      ? friendlyWriteError("create backup", path, kPermissionDenied)
                      : allowed.error());
    }
    viaRoot_ = true;
  }
  Result<std::string> printed = root_.outputWithInput(rootBackupTextCommand(path), text);
  if (!printed) {
    return fail(friendlyWriteError("create backup", path, printed.error()));
  }
  std::string saved = path;
  // The script prints the name it took, which may end in .1 or higher; the last non-blank line
  // wins, and the planned path stands when nothing was printed.
  for (std::string_view line : splitLines(*printed)) {
    if (!trimView(line).empty()) {
      saved = trim(line);
    }
  }
  return saved;
}

// Undoes the touched sections in reverse order: a section that existed before is imported again
// from before's text, and one that did not is deleted. It always returns an error carrying why as
// its cause.
Error RegistryStore::putBack(const Document& before, const std::vector<std::string>& touched,
                             const std::string& current, const std::string& backup, const Error& why) {
  std::vector<std::string> problems;
  for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
    const std::shared_ptr<Section> was = before.findSection(*it);
    Result<NetAnswer> undone = was ? net(importCall(*was).args, sectionText(*was), writeAsk())
                                   : net({"delshare", "--", *it}, std::nullopt, writeAsk());
    if (!undone || undone->status != 0) {
      // A section that never came into being needs no removing.
      if (!was && undone && (undone->err + undone->out).find("NO_SUCH_SERVICE") != std::string::npos) {
        continue;
      }
      problems.push_back(undone ? wordsOf(*undone) : undone.error().message());
    }
  }
  // Success needs no problem and a listing equal to current, the text listed just before the
  // changes; otherwise the message names the backup's path.
  Result<std::string> now = list(writeAsk());
  if (problems.empty() && now && *now == current) {
    return Error::withCause(fmt::format("{}; I put the registry back as it was", why.message()), why);
  }
  return Error::withCause(
      fmt::format(
          "{}; putting the registry back failed too ({}): {} holds it as it was, and Restore a backup "
          "puts it back",
          why.message(), problems.empty() ? std::string("it reads differently now") : join(problems, "; "),
          backup),
      why);
}

// Nothing touches the live registry until the checks have passed and the backup exists; each step
// before that can end the save with only a scratch registry or a backup file made.
Result<Saved> RegistryStore::write(const std::optional<Snapshot>& base, const std::string& text) {
  Result<Document> after = parseConfig(text);
  if (!after) {
    return fail(Error::wrap("read the registry's new text", after.error()));
  }
  std::optional<std::string> current;
  // Without base there is no earlier reading, so the listing taken now is both what the diff
  // starts from and what the backup keeps.
  if (!base) {
    Result<std::string> now = list(writeAsk());
    if (!now) {
      return fail(now.error());
    }
    current = std::move(*now);
  }
  const std::string& planned = base ? base->text : *current;
  Result<Document> before = parseConfig(planned);
  if (!before) {
    return fail(Error::wrap("read the registry", before.error()));
  }
  Result<std::vector<NetConfCall>> calls = registryCalls(*before, *after);
  if (!calls) {
    return fail(calls.error());
  }
  // An unchanged text makes no backup and returns an empty Saved.
  if (calls->empty()) {
    return Saved{};
  }
  TRY(check(*calls));

  // Held from the check to the last call: a second save waits for this one
  // and then finds the registry changed.
  Result<SaveLock> lock = lockForSave(resolveTarget(configPath_).value_or(configPath_));
  if (!lock) {
    return fail(lock.error());
  }
  // With base, the registry is listed again under the lock; any difference from what was read
  // means another change came in between, and kChangedMeanwhile is returned.
  if (base) {
    Result<std::string> now = list(writeAsk());
    if (!now) {
      return fail(Error::wrap("check Samba's registry before saving", now.error()));
    }
    if (*now != base->text) {
      return fail(kChangedMeanwhile);
    }
    current = std::move(*now);
  }
  // net conf list shows a section name or value with a line break as more
  // than one: then what was read is not what the registry holds.
  Result<NetAnswer> names = net({"listshares"}, std::nullopt, writeAsk());
  if (!names) {
    return fail(Error::wrap("net conf listshares", names.error()));
  }
  // When listshares fails, this comparison is skipped. Sorting both lists compares them regardless
  // of order, but every name must appear as often in one as in the other.
  if (names->status == 0) {
    std::vector<std::string> held;
    for (std::string_view line : splitLines(names->out)) {
      if (!line.empty()) {
        held.emplace_back(line);
      }
    }
    std::vector<std::string> read;
    for (const auto& section : before->sections) {
      read.push_back(registryKey(*section));
    }
    std::ranges::sort(held);
    std::ranges::sort(read);
    if (held != read) {
      return fail(
          "Samba's registry holds a name or a value with a line break, which net conf list shows as "
          "something "
          "else; I change nothing there: mend it with net conf first");
    }
  }

  Result<std::string> backup = keepBackup(*current);
  if (!backup) {
    return fail(backup.error());
  }
  std::vector<std::string> touched;
  for (const NetConfCall& call : *calls) {
    // Sections are recorded before their call runs, so a call that fails is undone too; each name
    // is kept once, in the order first touched.
    for (const std::string& section : call.sections) {
      if (std::ranges::find(touched, section) == touched.end()) {
        touched.push_back(section);
      }
    }
    Result<NetAnswer> done = net(call.args, call.input, writeAsk());
    if (!done || done->status != 0) {
      const Error why = done ? Error::withCause(fmt::format("net conf {} {}: {}", call.args.front(),
                                                            quoted(call.sections.front()), wordsOf(*done)),
                                                kRegistryRefuses)
                             : Error::wrap("net conf " + call.args.front(), done.error());
      // A cancelled request returns at once, and nothing is put back.
      if (!done && is(done.error(), kCancelled)) {
        return fail(done.error());
      }
      // Any other failure undoes the touched sections, and the error says whether that worked.
      return fail(putBack(*before, touched, *current, *backup, why));
    }
  }
  return Saved{*backup};
}

}  // namespace tarnwick
