/*
 * Runs the "shares" command line against an smb.conf file. parseRequest turns the arguments into a
 * Request, checking each flag against a table of which commands accept it. A Command then lists
 * the shares, or edits one section and passes the new text through finish: diff, testparm's
 * verdict, the share's folder, then a save with a backup, done directly or through sudo -n. Every
 * value of set is checked before the file is read. Setting names are resolved through testparm's
 * parameter list, or through a built-in table when that list is empty. Warnings collect in err_
 * and are printed whether the run succeeds or fails.
 */
#include "main/cli.hpp"

#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/privilege.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/json.hpp"
#include "formats/permissions.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"
#include "formats/unified_diff.hpp"
#include "system/files.hpp"
#include "workflows/save.hpp"

namespace tarnwick {
namespace {

// The settings of the share record and their other names, as Samba 4 lists
// them: enough to read a share as Samba does when testparm cannot be asked.
constexpr std::string_view kRecordParameters = R"([local]
browseable=P_BOOL, (synonyms: browsable)
browsable=P_BOOL,FLAG_SYNONYM (synonym of browseable)
comment=P_STRING,
guest ok=P_BOOL, (synonyms: public)
public=P_BOOL,FLAG_SYNONYM (synonym of guest ok)
path=P_STRING, (synonyms: directory)
directory=P_STRING,FLAG_SYNONYM (synonym of path)
read only=P_BOOL, (synonyms: writeable[i], writable[i], write ok[i])
writeable=P_BOOLREV,FLAG_SYNONYM (inverse synonym of read only)
writable=P_BOOLREV,FLAG_SYNONYM (inverse synonym of read only)
write ok=P_BOOLREV,FLAG_SYNONYM (inverse synonym of read only)
valid users=P_CMDLIST,
)";

// Parsed once, on first use, from the built-in list above. set uses it whenever testparm's table
// is empty, so synonyms such as public, writable and directory still resolve to the parameter
// Samba reads.
const ParameterTable& recordTable() {
  static const ParameterTable table = *parseParameterTable(kRecordParameters);
  return table;
}

// A command line that cannot be read: exit status 2.
struct UsageError {
  std::string message;
};

// Help is also the default of a Request; parseRequest returns as soon as it meets a help word or
// flag, without looking at the arguments after it.
enum class Action { List, Set, Remove, Help };

// Everything the command line asked for. An optional stays empty when its flag was not given, so
// set touches only the settings named. sets and unsets keep the order of their flags, repeats
// included.
struct Request {
  Action action = Action::Help;
  std::string name;
  std::optional<std::string> configPath;
  std::optional<std::string> path;
  std::optional<std::string> comment;
  std::optional<std::string> browseable;
  std::optional<std::string> readOnly;
  std::optional<std::string> guestOK;
  std::optional<std::string> validUsers;
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::string> unsets;
  // check, diff, json, createFolder and applyPermissions are switches: their flags take no value.
  bool check = false;
  bool diff = false;
  bool json = false;
  bool createFolder = false;
  bool applyPermissions = false;
};

// A Switch takes no value; a Value takes one, either after = in the same argument or as the next
// argument.
enum class FlagKind { Switch, Value };

// One flag: its name without dashes, its kind, and whether list, set and remove accept it.
struct FlagRule {
  std::string_view name;
  FlagKind kind;
  bool list;    // allowed with list
  bool set;     // allowed with set
  bool remove;  // allowed with remove
};

// Looked up by exact name once the dashes are stripped. config and json go with every command,
// check and diff with set and remove, and the share's own settings with set alone.
constexpr FlagRule kFlags[] = {
    {"config", FlagKind::Value, true, true, true},
    {"json", FlagKind::Switch, true, true, true},
    {"check", FlagKind::Switch, false, true, true},
    {"diff", FlagKind::Switch, false, true, true},
    {"path", FlagKind::Value, false, true, false},
    {"comment", FlagKind::Value, false, true, false},
    {"browseable", FlagKind::Value, false, true, false},
    {"read-only", FlagKind::Value, false, true, false},
    {"guest-ok", FlagKind::Value, false, true, false},
    {"valid-users", FlagKind::Value, false, true, false},
    {"set", FlagKind::Value, false, true, false},
    {"unset", FlagKind::Value, false, true, false},
    {"create-folder", FlagKind::Switch, false, true, false},
    {"apply-permissions", FlagKind::Switch, false, true, false},
};

// The command's word as the user typed it, for usage messages.
std::string_view actionName(Action action) {
  switch (action) {
    case Action::List:
      return "list";
    case Action::Set:
      return "set";
    case Action::Remove:
      return "remove";
    case Action::Help:
      return "help";
  }
  return "";
}

// args[0] is not read and args[1] is the command word. After it, flags and positional arguments
// may come in any order, as in "set -path /srv/a docs", until "--" makes every later argument
// positional. Anything unreadable becomes a UsageError, which the caller turns into exit status 2.
std::expected<Request, UsageError> parseRequest(const std::vector<std::string>& args) {
  Request req;
  if (args.size() < 2) {
    return std::unexpected(UsageError{"shares needs a command: list, set or remove"});
  }
  const std::string& verb = args[1];
  if (verb == "list") {
    req.action = Action::List;
  } else if (verb == "set") {
    req.action = Action::Set;
  } else if (verb == "remove") {
    req.action = Action::Remove;
  } else if (verb == "-h" || verb == "-help" || verb == "--help" || verb == "help") {
    req.action = Action::Help;
    return req;
  } else {
    return std::unexpected(UsageError{
        fmt::format("unknown shares command {}: the commands are list, set and remove", quoted(verb))});
  }
  std::vector<std::string> positional;
  bool flagsDone = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and anything that does not start with a dash is positional, as is everything
    // after "--".
    if (flagsDone || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      flagsDone = true;
      continue;
    }
    // One or two leading dashes mean the same flag, and a value may follow an =, so -path=/srv/a
    // and --path /srv/a are read alike.
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help wins even over flags that would be refused later on the same line.
    if (name == "h" || name == "help") {
      req.action = Action::Help;
      return req;
    }
    // The flag names in kFlags are distinct, so at most one rule matches.
    const FlagRule* rule = nullptr;
    for (const FlagRule& f : kFlags) {
      if (f.name == name) {
        rule = &f;
      }
    }
    if (rule == nullptr) {
      return std::unexpected(UsageError{fmt::format("flag provided but not defined: {}", arg)});
    }
    // action is List, Set or Remove here, because help has already returned, so the last arm is
    // remove.
    bool allowed = req.action == Action::List  ? rule->list
                   : req.action == Action::Set ? rule->set
                                               : rule->remove;
    if (!allowed) {
      return std::unexpected(
          UsageError{fmt::format("--{} does not go with shares {}", rule->name, actionName(req.action))});
    }
    // A Switch written with =value is refused. A Value flag without = takes the next argument
    // whatever it holds, so "--comment -x" sets the comment to "-x".
    if (rule->kind == FlagKind::Switch) {
      if (value) {
        return std::unexpected(UsageError{fmt::format("--{} takes no value", rule->name)});
      }
    } else if (!value) {
      // A Value flag in last place has nothing to take.
      if (i + 1 >= args.size()) {
        return std::unexpected(UsageError{fmt::format("flag needs an argument: --{}", rule->name)});
      }
      value = args[++i];
    }
    if (name == "config") {
      req.configPath = *value;
    } else if (name == "json") {
      req.json = true;
    } else if (name == "check") {
      req.check = true;
    } else if (name == "diff") {
      req.diff = true;
    } else if (name == "path") {
      req.path = *value;
    } else if (name == "comment") {
      req.comment = *value;
    } else if (name == "browseable") {
      req.browseable = *value;
    } else if (name == "read-only") {
      req.readOnly = *value;
    } else if (name == "guest-ok") {
      req.guestOK = *value;
    } else if (name == "valid-users") {
      req.validUsers = *value;
    } else if (name == "set") {
      // Splits at the first =, so "--set a=b=c" gives key a the value "b=c". An empty value passes
      // here and is judged later in set.
      auto eq = value->find('=');
      if (eq == std::string::npos) {
        return std::unexpected(UsageError{fmt::format("--set needs KEY=VALUE, not {}", quoted(*value))});
      }
      req.sets.emplace_back(value->substr(0, eq), value->substr(eq + 1));
    } else if (name == "unset") {
      req.unsets.push_back(*value);
    } else if (name == "create-folder") {
      req.createFolder = true;
    } else if (name == "apply-permissions") {
      req.applyPermissions = true;
    }
  }
  // list only reads the file, so a share name is an error here.
  if (req.action == Action::List) {
    if (!positional.empty()) {
      return std::unexpected(
          UsageError{fmt::format("shares list takes no name, got {}", quoted(positional[0]))});
    }
    return req;
  }
  // set and remove need exactly one name. It is stored untrimmed; checkShareName trims it later.
  if (positional.size() != 1) {
    return std::unexpected(
        UsageError{fmt::format("shares {} needs exactly one share NAME", actionName(req.action))});
  }
  req.name = positional[0];
  return req;
}

// What a set or remove did (or, with --check, would do).
struct Outcome {
  bool changed = false;      // the file, the folder or its permissions
  bool fileChanged = false;  // the file
  // The unified diff of the file, empty when the file stays the same; it is printed only with
  // --diff.
  std::string diff;
  // The backup's path, set only once a save has really happened.
  std::string backup;
  // One line each, printed in order, or placed in the JSON "messages" array.
  std::vector<std::string> messages;
};

// Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above, as in UTF-8
// names, pass.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Returns the name without surrounding blanks, as the section header will hold it. A bracket would
// end the header early, and global section names are refused because editing them would change
// server-wide settings.
Result<std::string> checkShareName(std::string_view raw) {
  std::string name = trim(raw);
  if (name.empty()) {
    return fail("a share needs a name");
  }
  if (name.find_first_of("[]") != std::string::npos) {
    return fail(fmt::format("refusing share name {}: a share name cannot hold [ or ]", quoted(raw)));
  }
  if (hasControl(name)) {
    return fail(fmt::format("refusing share name {}: it holds control characters", quoted(raw)));
  }
  if (isGlobalSectionName(name)) {
    return fail(
        fmt::format("refusing share name {}: it is reserved for Samba's server-wide settings", quoted(raw)));
  }
  return name;
}

// A yes/no flag: Samba's boolean words, written back as yes or no.
Result<std::string> checkBoolFlag(std::string_view flag, std::string_view value) {
  // parseSambaBool reads Samba's boolean words; whatever word was given is written back as plain
  // yes or no.
  auto b = parseSambaBool(value);
  if (!b) {
    return fail(fmt::format("--{} takes yes or no, not {}", flag, quoted(value)));
  }
  return std::string(*b ? "yes" : "no");
}

// The spelling Samba reads for a key: its parameter's name, or the key itself
// when no table knows it.
std::string parameterNameOf(const ParameterTable& table, std::string_view key, bool* inverted = nullptr) {
  // With the built-in table, browsable gives browseable, and writeable gives read only with
  // inverted set to true. An unknown key comes back trimmed, in its own case.
  if (auto resolved = table.resolve(key)) {
    if (inverted != nullptr) {
      *inverted = resolved->inverted;
    }
    return resolved->parameter->name;
  }
  if (inverted != nullptr) {
    *inverted = false;
  }
  return std::string(trimView(key));
}

// The indexes of every line that sets parameter `name` under any of its names.
std::vector<std::size_t> linesSetting(const Section& section, const ParameterTable& table,
                                      std::string_view name) {
  // Disabled lines do not count. With the built-in table, a section holding both "public = yes"
  // and "guest ok = no" gives two indexes for guest ok.
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < section.lines.size(); ++i) {
    const Line& line = section.lines[i];
    if (line.isKV && !line.disabled && sambaNamesEqual(parameterNameOf(table, line.key), name)) {
      found.push_back(i);
    }
  }
  return found;
}

// The value Samba reads for the parameter: the last line under any name,
// turned round for an inverse synonym.
std::optional<std::string> effectiveValue(const Section& section, const ParameterTable& table,
                                          std::string_view name) {
  // With "read only = yes" followed by "writeable = yes", the last line wins; writeable is an
  // inverse synonym, so the result is "no". An inverse line whose value is not a boolean is
  // returned as it is written.
  auto found = linesSetting(section, table, name);
  if (found.empty()) {
    return std::nullopt;
  }
  const Line& line = section.lines[found.back()];
  bool inverted = false;
  (void)parameterNameOf(table, line.key, &inverted);
  if (inverted) {
    if (auto b = parseSambaBool(line.value)) {
      return std::string(*b ? "no" : "yes");
    }
  }
  return line.value;
}

// Compares two texts as Samba would read them: booleans by meaning, so yes and true match; lists
// by their split users; enums without case; anything else after trimming. If either text is not a
// boolean the answer is false, so such a value is always rewritten.
bool sameValue(const ParameterTable& table, std::string_view name, std::string_view a, std::string_view b) {
  const Parameter* param = table.find(name);
  if (param != nullptr) {
    switch (param->type) {
      case ParameterType::Bool:
      case ParameterType::BoolRev: {
        auto x = parseSambaBool(a);
        auto y = parseSambaBool(b);
        return x && y && *x == *y;
      }
      case ParameterType::List:
      case ParameterType::CmdList:
        return splitUsers(a) == splitUsers(b);
      case ParameterType::Enum:
        return sambaNamesEqual(a, b);
      default:
        break;
    }
  }
  return trimView(a) == trimView(b);
}

// Makes Samba read `value` for parameter `name`. Nothing changes when it
// already does. Otherwise the first line of the parameter's own name takes the
// value (or a new line is added), and every later line that sets the same
// parameter under another name, which Samba would read instead, goes.
bool applyValue(Section& section, const ParameterTable& table, const std::string& name,
                const std::string& value) {
  // A value Samba already reads, even when spelled differently, leaves the section and the file
  // untouched.
  if (auto current = effectiveValue(section, table, name);
      current && sameValue(table, name, *current, value)) {
    return false;
  }
  section.setValue(name, value);
  // A line whose key equals the lowercased, trimmed name is one of the parameter's own lines. kept
  // is the first of them, or 0 when no line matches.
  const std::string key = toLower(trim(name));
  std::size_t kept = 0;
  for (std::size_t i = 0; i < section.lines.size(); ++i) {
    if (section.lines[i].isKV && section.lines[i].key == key) {
      kept = i;
      break;
    }
  }
  std::vector<Line> lines;
  for (std::size_t i = 0; i < section.lines.size(); ++i) {
    const Line& line = section.lines[i];
    // Only lines after the kept one are dropped: a synonym above it is read first and then
    // overridden by it, but one below would win.
    bool overrides =
        i > kept && line.isKV && !line.disabled && sambaNamesEqual(parameterNameOf(table, line.key), name);
    if (!overrides) {
      lines.push_back(line);
    }
  }
  section.lines = std::move(lines);
  return true;
}

// Removes every line that sets the parameter, under any of its names.
bool removeValue(Section& section, const ParameterTable& table, const std::string& name) {
  // Returns false when no line sets the parameter, so unsetting an absent setting is not a change.
  auto found = linesSetting(section, table, name);
  if (found.empty()) {
    return false;
  }
  std::vector<Line> lines;
  for (std::size_t i = 0; i < section.lines.size(); ++i) {
    if (std::find(found.begin(), found.end(), i) == found.end()) {
      lines.push_back(section.lines[i]);
    }
  }
  section.lines = std::move(lines);
  return true;
}

// The last lines a rejecting testparm printed, without the temporary file's name.
std::string testparmComplaint(const std::string& output) {
  // Skips the blank lines before the first text and the "Load smb config files from" line, which
  // names the temporary file. It stops at the first blank line after some text and joins what it
  // kept with "; ".
  std::vector<std::string> kept;
  for (std::string_view line : splitLines(output)) {
    std::string_view t = trimView(line);
    if (t.empty()) {
      if (!kept.empty()) {
        break;
      }
      continue;
    }
    if (t.starts_with("Load smb config files from")) {
      continue;
    }
    kept.emplace_back(t);
  }
  return visibleText(join(kept, "; "));
}

// Text from files and arguments, shown without its control characters, line by line.
std::string visibleLines(std::string_view text) {
  // Each line goes through visibleText and gets its line feed back; the final pop_back drops the
  // feed after the last line.
  std::string out;
  for (std::string_view line : splitLines(text)) {
    out += visibleText(line);
    out += '\n';
  }
  out.pop_back();
  return out;
}

// One run of list, set or remove against one config file. Outside programs, the root check and the
// clock all come through sv_, and err_ gathers the warnings of every step for stderr.
class Command {
 public:
  Command(const CliServices& services, Request req, std::string configPath)
      : sv_(services), req_(std::move(req)), path_(std::move(configPath)) {}

  CliResult run();

 private:
  Result<std::string> readConfig();
  Result<ParameterTable> keyTable();
  Result<void> list(JsonWriter& json, std::string& text);
  Result<Outcome> set();
  Result<Outcome> remove();
  // share is null for remove, and then no folder steps run.
  Result<Outcome> finish(const std::string& before, const Document& doc, Outcome outcome,
                         const ShareConfig* share);
  Result<void> testparmGate(const std::string& before, const std::string& after);
  Result<void> folderSteps(const ShareConfig& share, Outcome& outcome);
  Result<void> applyPermissions(const ShareConfig& share, bool created, Outcome& outcome);
  // Returns the path of the backup actually written, which may differ from the planned name.
  Result<std::string> save(const std::string& before, const std::string& after);
  Result<std::string> saveWithSudo(const std::string& before, const std::string& after,
                                   const std::string& backup);
  // Runs args as root through sudo -n. A non-zero exit status is an error,
  // unless statusIsAnswer, when the caller reads it.
  Result<Captured> sudo(const std::vector<std::string>& args, const std::string& what,
                        bool statusIsAnswer = false);
  // Warnings may quote file or argument text, so it is made visible first.
  void warn(const std::string& text) { err_ += "warning: " + visibleText(text) + "\n"; }

  const CliServices& sv_;
  Request req_;
  // The config file: the --config value when given, otherwise the caller's default.
  std::string path_;
  // Warnings only; run puts them on stderr ahead of any error line.
  std::string err_;
};

// The sudo fallback is tried only when the read failed for lack of permission and the process is
// not root. If sudo also fails, the original read error is reported, not sudo's.
Result<std::string> Command::readConfig() {
  auto text = readFile(path_);
  if (text) {
    return text;
  }
  // A file only root may read is read through sudo -n, like it is written.
  if (isPermission(text.error()) && !sv_.isRoot() && sv_.lookPath("sudo")) {
    // "--" stops cat from reading a path that begins with a dash as an option.
    auto out = sv_.run("sudo", {"-n", "cat", "--", path_});
    if (out && out->status == 0) {
      return out->output;
    }
  }
  return fail(Error::wrap("read config", text.error()));
}

// Samba's own list of settings, from testparm; an empty table (names taken
// as typed) when testparm is missing or says something unreadable.
Result<ParameterTable> Command::keyTable() {
  // A missing or unhelpful testparm is never an error here: an empty table comes back with a
  // warning, and set then falls back to the built-in record table.
  if (!sv_.lookPath("testparm")) {
    warn("testparm is not installed: setting names and values of --set and --unset are taken as typed");
    return ParameterTable();
  }
  auto out = sv_.run("testparm", {"--show-all-parameters"});
  if (!out || out->status != 0) {
    warn("testparm did not list Samba's settings: names and values of --set and --unset are taken as typed");
    return ParameterTable();
  }
  auto table = parseParameterTable(out->output);
  if (!table) {
    warn("testparm's list of settings could not be read (" + table.error().message() +
         "): names and values of --set and --unset are taken as typed");
    return ParameterTable();
  }
  return table;
}

// Writes each non-global share twice: as a JSON object inside json's "shares" array, and as
// smb.conf-like text into text. run prints one of the two. A file that cannot be parsed fails the
// whole listing.
Result<void> Command::list(JsonWriter& json, std::string& text) {
  auto contents = readConfig();
  if (!contents) {
    return fail(contents.error());
  }
  auto doc = parseConfig(*contents);
  if (!doc) {
    return fail(Error::wrap("read config", doc.error()));
  }
  json.key("shares").beginArray();
  for (const auto& section : doc->sections) {
    if (isGlobalSectionName(section->name)) {
      continue;
    }
    ShareConfig share = shareFromDocument(*doc, *section);
    // A JSON boolean when Samba reads the word as one; otherwise the word itself, as a string.
    auto boolValue = [&](std::string_view key, const std::string& value) {
      json.key(key);
      if (auto b = parseSambaBool(value)) {
        json.value(*b);
      } else {
        json.value(value);  // Samba refuses the file; the word as written
      }
    };
    json.beginObject();
    json.key("name").value(share.name);
    json.key("path").value(share.path);
    json.key("comment").value(share.comment);
    boolValue("browseable", share.browseable);
    boolValue("read_only", share.readOnly);
    boolValue("guest_ok", share.guestOK);
    json.key("valid_users").beginArray();
    for (const auto& user : share.validUsers) {
      json.value(user);
    }
    json.endArray();
    json.endObject();

    // Prints any boolean word as yes or no, and an unreadable one as it is written.
    auto word = [](const std::string& value) {
      auto b = parseSambaBool(value);
      return b ? std::string(*b ? "yes" : "no") : value;
    };
    text += fmt::format("[{}]\n", share.name);
    text += fmt::format("    path = {}\n", share.path);
    if (!share.comment.empty()) {
      text += fmt::format("    comment = {}\n", share.comment);
    }
    text += fmt::format("    browseable = {}\n", word(share.browseable));
    text += fmt::format("    read only = {}\n", word(share.readOnly));
    text += fmt::format("    guest ok = {}\n", word(share.guestOK));
    if (!share.validUsers.empty()) {
      text += fmt::format("    valid users = {}\n", joinUsers(share.validUsers));
    }
  }
  json.endArray();
  // Share values come from the file, so control characters are taken out before printing.
  text = visibleLines(text);
  return {};
}

// Checks every flag, resolves --set and --unset names, and only then reads and parses the file. It
// refuses duplicate sections, builds or copies the share's section, applies the values and removes
// the unsets, warns about unknown accounts, and hands the result to finish.
Result<Outcome> Command::set() {
  auto name = checkShareName(req_.name);
  if (!name) {
    return fail(name.error());
  }
  // Every value is checked before the file is read: a refused value never
  // depends on what the file holds.
  std::vector<std::pair<std::string, std::string>> values;  // parameter name, value ("" with unset below)
  std::vector<std::string> unsets;
  // Trimmed, checked as a value, required to be absolute, and then cleaned by cleanPath before it
  // is stored.
  if (req_.path) {
    std::string p = trim(*req_.path);
    if (auto ok = checkValueText(p); !ok) {
      return fail(Error::wrap("--path", ok.error()));
    }
    if (!p.starts_with('/')) {
      return fail(
          fmt::format("--path {} is not absolute: a share's folder is written from the root, /srv/share",
                      quoted(*req_.path)));
    }
    values.emplace_back("path", cleanPath(p));
  }
  if (req_.comment) {
    std::string c = trim(*req_.comment);
    if (auto ok = checkValueText(c); !ok) {
      return fail(Error::wrap("--comment", ok.error()));
    }
    // An empty --comment removes the comment line instead of writing "comment =".
    if (c.empty()) {
      unsets.emplace_back("comment");
    } else {
      values.emplace_back("comment", c);
    }
  }
  // Each setting of the fixed flags beside what the user gave for it. The option's spelling is
  // rebuilt for error messages, so read only becomes --read-only.
  const std::pair<const char*, const std::optional<std::string>*> flags[] = {
      {"browseable", &req_.browseable}, {"read only", &req_.readOnly}, {"guest ok", &req_.guestOK}};
  for (const auto& [param, given] : flags) {
    if (*given) {
      std::string flag = std::string(param) == "read only"  ? "read-only"
                         : std::string(param) == "guest ok" ? "guest-ok"
                                                            : param;
      auto word = checkBoolFlag(flag, **given);
      if (!word) {
        return fail(word.error());
      }
      values.emplace_back(param, *word);
    }
  }
  std::vector<std::string> users;
  if (req_.validUsers) {
    if (auto ok = checkValueText(*req_.validUsers); !ok) {
      return fail(Error::wrap("--valid-users", ok.error()));
    }
    // Every user must pass checkAccountName. An empty list, as from --valid-users "", removes the
    // setting.
    users = splitUsers(*req_.validUsers);
    for (const auto& user : users) {
      if (auto ok = checkAccountName(user); !ok) {
        return fail(ok.error());
      }
    }
    if (users.empty()) {
      unsets.emplace_back("valid users");
    } else {
      values.emplace_back("valid users", joinUsers(users));
    }
  }

  // --set and --unset reach any setting, checked against Samba's own list.
  ParameterTable table;
  // testparm runs only when --set or --unset needs it; the fixed flags use names the built-in
  // table already knows.
  if (!req_.sets.empty() || !req_.unsets.empty()) {
    auto loaded = keyTable();
    if (!loaded) {
      return fail(loaded.error());
    }
    table = std::move(*loaded);
  }
  // names is testparm's table when it has entries, otherwise the built-in one. It is also the
  // built-in one when no --set or --unset was given.
  const ParameterTable& names = table.empty() ? recordTable() : table;
  for (const auto& [key, value] : req_.sets) {
    auto check = checkShareKey(table, key);
    if (!check) {
      return fail(Error::wrap("--set " + visibleText(key), check.error()));
    }
    std::string v(trimView(value));
    if (auto ok = checkValue(*check, v); !ok) {
      return fail(Error::wrap("--set " + visibleText(key), ok.error()));
    }
    bool inverted = check->inverted;
    std::string param = check->name;
    // Without testparm's table, the built-in one still maps synonyms: "--set writable=yes" becomes
    // "read only = no", because writable is an inverse synonym and yes turns into no.
    if (table.empty()) {
      param = parameterNameOf(names, check->name, &inverted);
    }
    if (inverted) {
      auto b = parseSambaBool(v);
      if (!b) {
        return fail(fmt::format("--set {}: {} is not a yes/no value", visibleText(key), quoted(v)));
      }
      v = *b ? "no" : "yes";
    }
    // The same absolute-path rule as --path, once the key has resolved to path.
    if (sambaNamesEqual(param, "path") && !v.starts_with('/')) {
      return fail(fmt::format("--set path: {} is not absolute", quoted(v)));
    }
    values.emplace_back(param, v);
  }
  for (const auto& key : req_.unsets) {
    auto check = checkShareKey(table, key);
    if (!check) {
      return fail(Error::wrap("--unset " + visibleText(key), check.error()));
    }
    unsets.push_back(table.empty() ? parameterNameOf(names, check->name) : check->name);
  }

  // Read only after every value has passed, so a refusal never depends on the file.
  auto before = readConfig();
  if (!before) {
    return fail(before.error());
  }
  auto doc = parseConfig(*before);
  if (!doc) {
    return fail(Error::wrap("read config", doc.error()));
  }
  // Samba merges sections that share a name, so editing only one of them could leave the share
  // different from what was asked.
  if (const std::size_t matches = doc->sectionCount(*name); matches > 1) {
    return fail(
        fmt::format("share {} appears {} times in {}; Samba merges them, so I do not pick one: "
                    "join them by hand first",
                    quoted(*name), matches, path_));
  }

  Outcome outcome;
  std::shared_ptr<Section> existing = doc->findSection(*name);
  Section section;
  bool changed = false;
  // A new share starts as browseable, writable and closed to guests, and then takes the fixed
  // flags given. --set values and unsets are applied by the loops below.
  if (!existing) {
    if (!req_.path) {
      return fail(fmt::format("share {} does not exist yet: a new share needs --path", quoted(*name)));
    }
    ShareConfig cfg;
    cfg.name = *name;
    cfg.browseable = "yes";
    cfg.readOnly = "no";
    cfg.guestOK = "no";
    cfg.validUsers = users;
    for (const auto& [param, value] : values) {
      if (param == "path") {
        cfg.path = value;
      } else if (param == "comment") {
        cfg.comment = value;
      } else if (param == "browseable") {
        cfg.browseable = value;
      } else if (param == "read only") {
        cfg.readOnly = value;
      } else if (param == "guest ok") {
        cfg.guestOK = value;
      }
    }
    // buildShareSection gets no earlier section, since the share does not exist yet.
    section = buildShareSection(nullptr, cfg);
    changed = true;
    outcome.messages.push_back(fmt::format(
        fmt::runtime(req_.check ? "Share {} would be added." : "Share {} added."), quoted(*name)));
  } else {
    section = *existing;
  }
  for (const auto& [param, value] : values) {
    // applyValue is called before the ||, so every value is applied even after an earlier change.
    changed = applyValue(section, names, param, value) || changed;
  }
  for (const auto& param : unsets) {
    changed = removeValue(section, names, param) || changed;
  }
  if (existing && changed) {
    outcome.messages.push_back(fmt::format(
        fmt::runtime(req_.check ? "Share {} would be updated." : "Share {} updated."), quoted(section.name)));
  }
  // Built from the edited section whether or not it changed, so folder steps and account warnings
  // see what Samba would read.
  ShareConfig share = shareFromDocument(*doc, section);
  for (const auto& user : share.validUsers) {
    // Only entries that namesAnAccount accepts are looked up, and a missing account is a warning,
    // not an error.
    if (namesAnAccount(user) && ::getpwnam(user.c_str()) == nullptr) {
      warn(
          fmt::format("share {} names the account {}, which does not exist on this computer; "
                      "shares set does not create accounts",
                      quoted(*name), quoted(user)));
    }
  }
  // An unchanged section is not written back; finish then reuses the text it read.
  if (changed) {
    doc->upsertSection(std::move(section));
  }
  // Folder steps in finish may still set changed later without touching fileChanged.
  outcome.changed = outcome.fileChanged = changed;
  return finish(*before, *doc, std::move(outcome), &share);
}

Result<Outcome> Command::remove() {
  auto name = checkShareName(req_.name);
  if (!name) {
    return fail(name.error());
  }
  auto before = readConfig();
  if (!before) {
    return fail(before.error());
  }
  auto doc = parseConfig(*before);
  if (!doc) {
    return fail(Error::wrap("read config", doc.error()));
  }
  Outcome outcome;
  // Samba merges sections of the same name: the share is gone only when all are.
  while (doc->deleteSection(*name)) {
    outcome.changed = outcome.fileChanged = true;
  }
  if (outcome.changed) {
    outcome.messages.push_back(fmt::format(
        fmt::runtime(req_.check ? "Share {} would be removed." : "Share {} removed."), quoted(*name)));
  }
  // No ShareConfig is passed, so remove never checks or touches a folder.
  return finish(*before, *doc, std::move(outcome), nullptr);
}

// Runs in a fixed order: diff, testparm's verdict, folder steps, and then, unless --check is given
// or the file is unchanged, the save. Folder steps run even when the file is unchanged, so
// --create-folder on an existing share still creates its folder.
Result<Outcome> Command::finish(const std::string& before, const Document& doc, Outcome outcome,
                                const ShareConfig* share) {
  const bool fileChanged = outcome.fileChanged;
  // Serialised only when changed, so an untouched file keeps its exact bytes.
  const std::string after = fileChanged ? doc.serialize() : before;
  if (fileChanged) {
    outcome.diff = unifiedDiff(before, after, path_, path_);
    TRY(testparmGate(before, after));
  }
  // The folder comes before the file, as in the dialogues: a share is not
  // saved pointing at a folder that could not be made.
  if (share != nullptr && !isBlank(share->path)) {
    TRY(folderSteps(*share, outcome));
  }
  // With --check, the diff and the messages are ready but nothing is written.
  if (!fileChanged || req_.check) {
    return outcome;
  }
  auto backup = save(before, after);
  if (!backup) {
    return fail(backup.error());
  }
  outcome.backup = *backup;
  outcome.messages.push_back(fmt::format("Config written to {}", path_));
  outcome.messages.push_back(fmt::format("Backup saved to {}", *backup));
  return outcome;
}

// Judges the new text first. Only when that is rejected is the current text judged: if testparm
// rejects the file as it is, the change goes through with a warning, because the edit did not make
// it worse.
Result<void> Command::testparmGate(const std::string& before, const std::string& after) {
  if (!sv_.lookPath("testparm")) {
    warn("testparm is not installed: the changed file was not checked by Samba");
    return {};
  }
  auto judge = [&](const std::string& text) -> Result<Captured> {
    // testparm reads a private temporary copy, so the real file is never touched before the save.
    auto temp = writePrivateTempFile(text);
    if (!temp) {
      return fail(Error::wrap("prepare config for testparm", temp.error()));
    }
    TempFile guard(-1, *temp);
    // -s with --suppress-prompt prints without waiting for a key; only the exit status and output
    // are used.
    auto out = sv_.run("testparm", {"-s", "--suppress-prompt", *temp});
    if (!out) {
      return fail(Error::wrap("run testparm", out.error()));
    }
    return out;
  };
  auto candidate = judge(after);
  if (!candidate) {
    return fail(candidate.error());
  }
  if (candidate->status == 0) {
    return {};
  }
  auto current = judge(before);
  if (!current) {
    return fail(current.error());
  }
  if (current->status != 0) {
    warn("testparm already rejects " + path_ + " as it is; the change is saved all the same");
    return {};
  }
  return fail(fmt::format("testparm rejects the changed file ({}); nothing was saved",
                          testparmComplaint(candidate->output)));
}

// -n makes sudo fail instead of asking for a password. Output that mentions a password or a
// terminal is reported as that refusal, even when statusIsAnswer is set.
Result<Captured> Command::sudo(const std::vector<std::string>& args, const std::string& what,
                               bool statusIsAnswer) {
  if (!sv_.lookPath("sudo")) {
    return fail(fmt::format(
        "{}: administrator permission is needed, and sudo is not installed; run me as root", what));
  }
  std::vector<std::string> all = {"-n"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = sv_.run("sudo", all);
  if (!out) {
    return fail(Error::wrap(what + " with sudo", out.error()));
  }
  if (out->status != 0) {
    // sudo's own refusal text is matched loosely, so any failing command whose output holds these
    // words is reported this way.
    if (out->output.find("password") != std::string::npos ||
        out->output.find("terminal") != std::string::npos) {
      return fail(
          fmt::format("{}: administrator permission is needed and sudo asks for a password; "
                      "run me as root, or allow this account passwordless sudo (sudo -n)",
                      what));
    }
    if (statusIsAnswer) {
      return out;
    }
    return fail(
        fmt::format("{} with sudo: exit status {}: {}", what, out->status, visibleText(trim(out->output))));
  }
  return out;
}

// Another program (or person) that saved the file since it was read would
// lose their change: the file must still hold exactly what was read.
Result<void> checkUnchanged(const std::string& path, const std::string& before, const std::string& now) {
  // An exact byte comparison: even a change in whitespace by someone else stops the save.
  if (now != before) {
    return fail(fmt::format("{} changed since I read it; nothing was saved: run the command again", path));
  }
  return {};
}

// Writes directly when running as root, or when both the file and its folder are writable, since
// the backup goes beside the file. Otherwise, and after a permission error in the backup or the
// write, it goes through saveWithSudo.
Result<std::string> Command::save(const std::string& before, const std::string& after) {
  std::string backup = backupPathFor(path_, sv_.now());
  const bool mayWrite =
      sv_.isRoot() || (::access(path_.c_str(), W_OK) == 0 && ::access(dirName(path_).c_str(), W_OK) == 0);
  if (!mayWrite) {
    return saveWithSudo(before, after, backup);
  }
  // Read again just before the backup, so a change made since the first read is caught.
  auto now = readFile(path_);
  if (!now) {
    return fail(Error::wrap("read config again", now.error()));
  }
  TRY(checkUnchanged(path_, before, *now));
  // A backup never replaces an older one: a second save within the same
  // second gets a numbered name.
  Result<std::string> copied = createBackup(path_, backup);
  if (!copied) {
    if (!sv_.isRoot() && isPermission(copied.error())) {
      return saveWithSudo(before, after, backup);
    }
    return fail(friendlyWriteError("create backup", backup, copied.error()));
  }
  // createBackup may have picked a numbered name; that name is the one reported.
  backup = *copied;
  if (auto written = replaceFile(path_, after); !written) {
    if (!sv_.isRoot() && isPermission(written.error())) {
      return saveWithSudo(before, after, backup);
    }
    return fail(friendlyWriteError("write config", path_, written.error()));
  }
  return backup;
}

// Re-reads the file, checks it against before, and writes the new text to a private temporary
// file. It then has root make the backup, checks the file once more, and installs the text by
// replacing the file or, for a mount point, by writing in place.
Result<std::string> Command::saveWithSudo(const std::string& before, const std::string& after,
                                          const std::string& backup) {
  auto now = readConfig();
  if (!now) {
    return fail(now.error());
  }
  TRY(checkUnchanged(path_, before, *now));
  auto temp = writePrivateTempFile(after);
  if (!temp) {
    return fail(Error::wrap("prepare config for sudo save", temp.error()));
  }
  TempFile guard(-1, *temp);
  // The same root steps as the dialogues' save: an exclusive, synced backup,
  // then the new text renamed over the file with its owner, group and mode; a
  // symbolic link stays a link, and a file bind-mounted over it is written in place.
  const std::string target = resolveTarget(path_).value_or(path_);
  auto copied = sudo(rootBackupCommand(target, backup), "create backup " + backup);
  if (!copied) {
    return fail(copied.error());
  }
  // The last non-blank line the root backup prints is taken as the backup's real name; if nothing
  // is printed, the planned name stands.
  std::string savedBackup = backup;
  for (std::string_view line : splitLines(copied->output)) {
    if (!trimView(line).empty()) {
      savedBackup = trim(line);
    }
  }
  // Look again just before writing: the backup may have taken a while.
  auto again = readConfig();
  if (!again) {
    return fail(again.error());
  }
  TRY(checkUnchanged(path_, before, *again));
  // A mount point cannot be renamed over, so its text is written in place, and the exit status
  // then tells what happened.
  const bool inPlace = isMountPoint(target);
  auto put = inPlace ? rootInPlaceCommand(*temp, target, savedBackup) : rootReplaceCommand(*temp, target);
  auto installed = sudo(put, "write config " + path_, /*statusIsAnswer=*/inPlace);
  if (!installed) {
    return fail(installed.error());
  }
  // kInPlaceRestored means the write failed but the old text was put back, so the file is as it
  // was.
  if (installed->status == kInPlaceRestored) {
    return fail(
        fmt::format("write config {}: the new text did not fit; the old text was written back", path_));
  }
  // Any other failure may leave the file damaged; savedBackup then holds the text that was read.
  if (installed->status != 0) {
    return fail(fmt::format(
        "write config {}: the new text did not fit and writing the old text back failed too; the backup {} "
        "holds it",
        path_, savedBackup));
  }
  return savedBackup;
}

// Paths accepted by pathNamedAtSignIn are left alone. Otherwise the folder must exist, or be
// created with --create-folder, and must be a directory. With --apply-permissions, the owner,
// group and mode are adjusted last.
Result<void> Command::folderSteps(const ShareConfig& share, Outcome& outcome) {
  if (pathNamedAtSignIn(share.path)) {
    outcome.messages.push_back(
        fmt::format("The folder {} is named by Samba at sign-in, so it is neither checked nor created here.",
                    share.path));
    return {};
  }
  auto kind = pathKind(share.path);
  if (!kind) {
    return fail(
        Error::wrap(fmt::format("check share {} path {}", quoted(share.name), share.path), kind.error()));
  }
  bool created = false;
  if (*kind == PathKind::Missing) {
    if (!req_.createFolder) {
      return fail(fmt::format("the folder {} of share {} does not exist; add --create-folder to create it",
                              share.path, quoted(share.name)));
    }
    // Creating a folder counts as a change even when the file stays the same, and with --check it
    // is only announced.
    outcome.changed = true;
    created = true;
    if (req_.check) {
      outcome.messages.push_back(fmt::format("Would create folder {}", share.path));
    } else {
      // A permission error for a non-root user falls back to sudo: mkdir -p, then mode 755.
      if (auto made = mkdirAll(share.path); !made) {
        if (sv_.isRoot() || !isPermission(made.error())) {
          return fail(
              Error::wrap(fmt::format("create folder for share {}", quoted(share.name)), made.error()));
        }
        TRY(sudo({"mkdir", "-p", "--", share.path}, "create folder " + share.path));
        TRY(sudo({"chmod", "755", "--", share.path}, "set permissions on folder " + share.path));
      }
      outcome.messages.push_back(fmt::format("Created folder {}", share.path));
    }
  } else if (*kind != PathKind::Folder) {
    return fail(
        fmt::format("share {} path exists but is not a directory: {}", quoted(share.name), share.path));
  }
  // created is passed on so that a new folder is always given the recommended permissions.
  if (req_.applyPermissions) {
    return applyPermissions(share, created, outcome);
  }
  return {};
}

// Gets the recommended owner, group and mode for the share and checks both names. It looks the
// names up, inspects the resolved folder, and then either leaves it alone with a message or
// changes it, directly or through sudo.
Result<void> Command::applyPermissions(const ShareConfig& share, bool created, Outcome& outcome) {
  const PermissionRecommendation rec = recommendSharePermissions(share);
  const std::string context = fmt::format("adjust permissions for share {}", quoted(share.name));
  // Both names are checked before use, as they may reach a root command line.
  if (auto ok = checkAccountName(rec.owner); !ok) {
    return fail(Error::wrap(context, ok.error()));
  }
  if (auto ok = checkAccountName(rec.group); !ok) {
    return fail(Error::wrap(context, ok.error()));
  }
  // rec.mode is octal text, read in base 8: "770" gives 0770.
  const auto mode = static_cast<mode_t>(std::stoul(rec.mode, nullptr, 8));
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // An empty owner or group is not looked up and stays unset, so it is not changed.
  if (!rec.owner.empty()) {
    const passwd* pw = ::getpwnam(rec.owner.c_str());
    if (pw == nullptr) {
      return fail(fmt::format("{}: the account {} does not exist", context, quoted(rec.owner)));
    }
    uid = pw->pw_uid;
  }
  if (!rec.group.empty()) {
    const group* gr = ::getgrnam(rec.group.c_str());
    if (gr == nullptr) {
      return fail(fmt::format("{}: the group {} does not exist", context, quoted(rec.group)));
    }
    gid = gr->gr_gid;
  }
  // As in the dialogues: the folder with its links resolved, left alone when
  // the whole system shares it or another account could swap it, and changed
  // only while it is still the folder looked at here.
  Result<FolderFacts> facts = inspectFolder(share.path);
  if (!facts) {
    return fail(Error::wrap(context, facts.error()));
  }
  const FolderState state{facts->resolved, static_cast<unsigned>(facts->mode), facts->owner, facts->group};
  // A folder made in this run is always set, even if it already matches; an existing folder is set
  // only when it differs.
  if (!created && !permissionsDiffer(rec, state)) {
    return {};
  }
  // A protected folder or an unsafe parent gives a message, not an error, so the rest of the run
  // still succeeds.
  if (std::string why = protectedFolderReason(state); !why.empty()) {
    outcome.messages.push_back(why);
    return {};
  }
  if (std::string parent = unsafeParent(facts->resolved); !parent.empty()) {
    outcome.messages.push_back(fmt::format(
        "I left {} as it is: another account may change {}, so the folder could be swapped for a link.",
        facts->resolved, parent));
    return {};
  }
  outcome.changed = true;
  // Gives "owner:group", just "owner", or ":group" when only a group is recommended: an empty
  // owner with group users yields ":users".
  std::string owner = rec.owner.empty() && rec.group.empty() ? ""
                      : rec.group.empty()                    ? rec.owner
                                                             : rec.owner + ":" + rec.group;
  if (req_.check) {
    outcome.messages.push_back(fmt::format("Would set folder {} to mode {}{}", share.path, rec.mode,
                                           owner.empty() ? "" : " and owner " + owner));
    return {};
  }
  // -1 stands for an owner or group that was not asked for.
  const FolderChange change{
      .mode = mode, .uid = uid.value_or(static_cast<uid_t>(-1)), .gid = gid.value_or(static_cast<gid_t>(-1))};
  // identity comes from inspectFolder, so the change applies only while the path is still the
  // folder that was inspected.
  if (auto changed = changeFolder(facts->resolved, facts->identity, change); !changed) {
    const int err = changed.error().code();
    // Falls back to sudo only for a non-root user refused with EPERM or EACCES; any other error is
    // final.
    if (sv_.isRoot() || (err != EPERM && err != EACCES)) {
      return fail(Error::wrap(context, changed.error()));
    }
    TRY(sudo(changeFolderCommand(facts->resolved, facts->identity, rec.mode, owner), context));
  }
  outcome.messages.push_back(fmt::format("Updated permissions for {}", share.path));
  return {};
}

// Opens the JSON object before either branch. On failure, failed drops any partial output: status
// 1, warnings followed by the error on stderr, and with --json a small object with changed false,
// an empty diff and the error.
CliResult Command::run() {
  CliResult result;
  JsonWriter json;
  json.beginObject();
  auto failed = [&](const Error& err) {
    result.status = 1;
    result.err = err_ + "error: " + visibleText(err.message()) + "\n";
    if (req_.json) {
      JsonWriter out;
      out.beginObject()
          .key("changed")
          .value(false)
          .key("diff")
          .value("")
          .key("error")
          .value(err.message())
          .endObject();
      result.out = out.text() + "\n";
    }
    return result;
  };
  if (req_.action == Action::List) {
    std::string text;
    // changed false and an empty diff are written before list adds "shares", so every JSON reply
    // starts with the same two keys.
    if (auto listed = list(json.key("changed").value(false).key("diff").value(""), text); !listed) {
      return failed(listed.error());
    }
    json.endObject();
    result.out = req_.json ? json.text() + "\n" : text;
    result.err = err_;
    return result;
  }
  auto outcome = req_.action == Action::Set ? set() : remove();
  if (!outcome) {
    return failed(outcome.error());
  }
  // The diff is kept in the reply only with --diff, both in JSON and in text.
  const std::string diff = req_.diff ? outcome->diff : "";
  if (req_.json) {
    json.key("changed").value(outcome->changed).key("diff").value(diff);
    if (!outcome->backup.empty()) {
      json.key("backup").value(outcome->backup);
    }
    json.key("messages").beginArray();
    for (const auto& m : outcome->messages) {
      json.value(m);
    }
    json.endArray().endObject();
    result.out = json.text() + "\n";
  } else {
    std::string text;
    // With --check, the first line says whether anything would change, and the messages follow it.
    if (req_.check) {
      text += outcome->changed ? "Something would change (check only: nothing was changed).\n"
                               : "Nothing would change.\n";
      for (const auto& m : outcome->messages) {
        text += m + "\n";
      }
    } else if (!outcome->changed) {
      // Nothing changed: set means the share already reads as asked, and remove means no section
      // had that name.
      text += req_.action == Action::Set
                  ? fmt::format("Share {} is already as asked; nothing changed.\n", quoted(trim(req_.name)))
                  : fmt::format("There is no share {}; nothing changed.\n", quoted(trim(req_.name)));
    } else {
      for (const auto& m : outcome->messages) {
        text += m + "\n";
      }
    }
    // Messages go through visibleLines; the diff is appended as unifiedDiff wrote it.
    result.out = visibleLines(text) + diff;
  }
  result.err = err_;
  return result;
}

}  // namespace

// Only "shares" is a command word; any other word is not handled here.
bool isCommandName(std::string_view word) {
  return word == "shares";
}

// {0} is the program name throughout, and the doubled braces print literal braces in the JSON
// example.
std::string commandsUsageText(const std::string& program) {
  return fmt::format(
      "\nCommands (without one, {0} starts its dialogues):\n"
      "  {0} shares list [--json]\n"
      "    \tevery share as Samba reads it\n"
      "  {0} shares set NAME [--path P] [--comment C] [--browseable yes|no] [--read-only yes|no]\n"
      "      [--guest-ok yes|no] [--valid-users \"a b\"] [--set KEY=VALUE]... [--unset KEY]...\n"
      "      [--check] [--diff] [--json] [--create-folder] [--apply-permissions]\n"
      "    \tcreates the share (a new one needs --path) or changes only the settings given;\n"
      "    \t--set and --unset reach any other setting, checked against Samba's list (testparm)\n"
      "  {0} shares remove NAME [--check] [--diff] [--json]\n"
      "    \tremoves the share\n"
      "  --check\tchange nothing, say whether something would change\n"
      "  --diff\tprint the unified diff of the file\n"
      "  --json\tprint one JSON object: {{\"changed\": ..., \"diff\": ...}} (and \"shares\" for list)\n"
      "  --create-folder\tcreate the share's folder when it is missing (otherwise that is an error)\n"
      "  --apply-permissions\tgive the share's folder the owner, group and mode that suit the share\n"
      "  -config works before or after the command. The file is checked by testparm, backed up beside\n"
      "  itself and replaced atomically; without root, only through passwordless sudo (sudo -n).\n"
      "  Exit status: 0 done (changed or not), 1 error, 2 a command line that cannot be read.\n",
      program);
}

// The services of a real run: PATH lookup, effective uid 0 for root, a captured child process, and
// the wall clock for backup names.
CliServices realCliServices() {
  return CliServices{
      .lookPath = execLookPath,
      .isRoot = [] { return ::geteuid() == 0; },
      .run = runCaptured,
      .now = [] { return std::time(nullptr); },
  };
}

// An unreadable command line gives status 2, the message and a pointer to --help on stderr. With
// --json or -json anywhere in args, stdout also gets the error object, though parsing failed. Help
// gives status 0 with the usage text.
CliResult runCommandLine(const std::string& program, const std::string& configPath,
                         const std::vector<std::string>& args, const CliServices& services) {
  auto req = parseRequest(args);
  if (!req) {
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end() ||
                      std::find(args.begin(), args.end(), "-json") != args.end();
    CliResult result;
    result.status = 2;
    result.err = "error: " + visibleText(req.error().message) + "\n" + "Run " + program +
                 " shares --help for the usage.\n";
    if (json) {
      JsonWriter out;
      out.beginObject()
          .key("changed")
          .value(false)
          .key("diff")
          .value("")
          .key("error")
          .value(req.error().message)
          .endObject();
      result.out = out.text() + "\n";
    }
    return result;
  }
  if (req->action == Action::Help) {
    return CliResult{0, "", commandsUsageText(program)};
  }
  // --config on the command line overrides the caller's default path.
  std::string path = req->configPath.value_or(configPath);
  return Command(services, std::move(*req), std::move(path)).run();
}

}  // namespace tarnwick
