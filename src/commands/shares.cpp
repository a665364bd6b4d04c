/*
 * Turns the words after the program name into one of the shares actions (list, set, remove, apply
 * or help) and carries it out against Samba's share definitions, kept in smb.conf and, where the
 * file brings it in, in Samba's registry. parseRequest reads the command line, checking each flag
 * against a table of the actions that accept it. Command::run sends list to its own reader and set
 * and remove to a planning closure handed to finish. finish plans, diffs, has testparm judge the
 * file, sees to the share's folder once, and saves each changed store, planning again when a store
 * changed since it was read. Every outcome comes back as a CliResult with exit status 0, 1 or 2
 * and either text or one JSON object; the status, service and mounts commands are handed to their
 * own runners.
 */
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "commands/command_line.hpp"
#include "commands/command_root.hpp"
#include "commands/service.hpp"
#include "commands/share_command.hpp"
#include "commands/status.hpp"
#include "core/checks.hpp"
#include "core/edits.hpp"
#include "core/folders.hpp"
#include "core/store.hpp"
#include "core/windows_acl.hpp"
#include "formats/json.hpp"
#include "formats/security_review.hpp"
#include "formats/share.hpp"
#include "formats/smb_conf.hpp"
#include "formats/unified_diff.hpp"
#include "system/cache.hpp"

namespace tarnwick::cli {

// Used as the cause of an error so that run can tell a contradictory command line apart and answer
// with exit status 2 and the usage hint instead of status 1.
const Error kUsage("the command line contradicts itself");

namespace {

// A command line that cannot be read: exit status 2.
struct UsageError {
  // Printed after "error: " by usageError and, when --json or -json appears among the arguments,
  // also put in the JSON object's "error" field.
  std::string message;
};

// A Switch is only present or absent; a Value flag takes its value after '=' or from the next
// argument.
enum class FlagKind { Switch, Value };

// One row per flag; the four booleans say which shares actions accept it, and help never consults
// them because parseRequest returns as soon as help is seen.
struct FlagRule {
  std::string_view name;
  FlagKind kind;
  bool list;    // allowed with list
  bool set;     // allowed with set
  bool remove;  // allowed with remove
  bool apply;   // allowed with apply
};

// Looked up by the exact name with its dashes stripped, so -json and --json reach the same row; a
// name missing here is refused as not defined. For example --prune passes only with apply, and
// --path only with set.
constexpr FlagRule kFlags[] = {
    {"config", FlagKind::Value, true, true, true, true},
    {"json", FlagKind::Switch, true, true, true, true},
    {"check", FlagKind::Switch, false, true, true, true},
    {"diff", FlagKind::Switch, false, true, true, true},
    {"prune", FlagKind::Switch, false, false, false, true},
    {"path", FlagKind::Value, false, true, false, false},
    {"comment", FlagKind::Value, false, true, false, false},
    {"browseable", FlagKind::Value, false, true, false, false},
    {"read-only", FlagKind::Value, false, true, false, false},
    {"guest-ok", FlagKind::Value, false, true, false, false},
    {"valid-users", FlagKind::Value, false, true, false, false},
    {"set", FlagKind::Value, false, true, false, false},
    {"unset", FlagKind::Value, false, true, false, false},
    {"create-folder", FlagKind::Switch, false, true, false, false},
    {"apply-permissions", FlagKind::Switch, false, true, false, false},
    {"allow-commands", FlagKind::Switch, false, true, false, true},
    {"previous-versions", FlagKind::Value, false, true, false, false},
    {"recycle-bin", FlagKind::Value, false, true, false, false},
    {"audit", FlagKind::Value, false, true, false, false},
    {"store", FlagKind::Value, false, true, false, true},
    {"acl", FlagKind::Value, false, true, false, false},
    {"default-acl", FlagKind::Value, false, true, false, false},
    {"acl-inside", FlagKind::Switch, false, true, false, false},
    {"share-access", FlagKind::Value, false, true, false, false},
    {"windows-permissions", FlagKind::Value, false, true, false, false},
};

// The empty string is reached only for a value outside the five the switch names.
std::string_view actionName(Action action) {
  switch (action) {
    case Action::List:
      return "list";
    case Action::Set:
      return "set";
    case Action::Remove:
      return "remove";
    case Action::Apply:
      return "apply";
    case Action::Help:
      return "help";
  }
  return "";
}

// args[0] is the command word and is not looked at; args[1] is the verb. Flags and positional
// words may be mixed in any order, and after "--" every word counts as positional. A lone "-" is
// positional as well, which is how apply is given standard input. Help, as verb or as flag, ends
// parsing at once, but a refused flag met before it still ends parsing with an error first.
std::expected<Request, UsageError> parseRequest(const std::vector<std::string>& args) {
  Request req;
  // Only the command word was given, so there is no verb to read.
  if (args.size() < 2) {
    return std::unexpected(UsageError{"shares needs a command: list, set, remove or apply"});
  }
  const std::string& verb = args[1];
  if (verb == "list") {
    req.action = Action::List;
  } else if (verb == "set") {
    req.action = Action::Set;
  } else if (verb == "remove") {
    req.action = Action::Remove;
  } else if (verb == "apply") {
    req.action = Action::Apply;
  } else if (verb == "-h" || verb == "-help" || verb == "--help" || verb == "help") {
    req.action = Action::Help;
    return req;
  } else {
    return std::unexpected(UsageError{fmt::format(
        "unknown shares command {}: the commands are list, set, remove and apply", quoted(verb))});
  }
  std::vector<std::string> positional;
  bool flagsDone = false;
  // Index 2 is the first word after the verb.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A word that does not start with '-', or the single character "-", is positional; "shares set
    // -- -odd" gives the share name "-odd".
    if (flagsDone || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      flagsDone = true;
      continue;
    }
    // Strips one dash, or two when the second character is also a dash: "--path=/srv" and
    // "-path=/srv" both leave "path=/srv". Three dashes leave one, so "---json" matches no row.
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // Only the first '=' splits, so "--set=a=b" gives name "set" and value "a=b", which the --set
    // branch splits again.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      req.action = Action::Help;
      return req;
    }
    const FlagRule* rule = nullptr;
    // The names in kFlags are distinct, so at most one row matches and rule keeps it.
    for (const FlagRule& f : kFlags) {
      if (f.name == name) {
        rule = &f;
      }
    }
    if (rule == nullptr) {
      return std::unexpected(UsageError{fmt::format("flag provided but not defined: {}", arg)});
    }
    // Remove is the last arm; help has already returned, so no other action reaches this choice.
    bool allowed = req.action == Action::List    ? rule->list
                   : req.action == Action::Set   ? rule->set
                   : req.action == Action::Apply ? rule->apply
                                                 : rule->remove;
    if (!allowed) {
      return std::unexpected(
          UsageError{fmt::format("--{} does not go with shares {}", rule->name, actionName(req.action))});
    }
    // A Switch written with "=value" is refused. A Value flag without '=' takes the next word
    // whatever it is: "--comment --json" sets the comment to "--json".
    if (rule->kind == FlagKind::Switch) {
      if (value) {
        return std::unexpected(UsageError{fmt::format("--{} takes no value", rule->name)});
      }
    } else if (!value) {
      // A Value flag that is the last word has nothing to take.
      if (i + 1 >= args.size()) {
        return std::unexpected(UsageError{fmt::format("flag needs an argument: --{}", rule->name)});
      }
      value = args[++i];
    }
    // A flag given twice keeps its last value, except --set, --unset, --acl, --default-acl and
    // --share-access, which collect every value.
    if (name == "config") {
      req.configPath = *value;
    } else if (name == "json") {
      req.json = true;
    } else if (name == "check") {
      req.check = true;
    } else if (name == "diff") {
      req.diff = true;
    } else if (name == "prune") {
      req.prune = true;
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
      // Splits at the first '=': "--set 'veto files=/a=b/'" writes key "veto files" with value
      // "/a=b/"; "--set key=" gives an empty value, and a word with no '=' is refused.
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
    } else if (name == "allow-commands") {
      req.allowCommands = true;
    } else if (name == "previous-versions") {
      req.previousVersions = *value;
    } else if (name == "recycle-bin") {
      req.recycleBin = *value;
    } else if (name == "audit") {
      req.audit = *value;
    } else if (name == "store") {
      // Only the exact lowercase words are accepted; "File" is refused.
      if (*value == "file") {
        req.store = StoreKind::File;
      } else if (*value == "registry") {
        req.store = StoreKind::Registry;
      } else {
        return std::unexpected(
            UsageError{fmt::format("--store takes file or registry, not {}", quoted(*value))});
      }
    } else if (name == "acl") {
      // aclGiven records that the flag appeared at all, so "--acl ''" still counts as given and
      // asks for no entries, while leaving the flag out keeps the folder's ACL as it is.
      req.acl.push_back(*value);
      req.aclGiven = true;
    } else if (name == "default-acl") {
      req.defaultAcl.push_back(*value);
      req.defaultAclGiven = true;
    } else if (name == "acl-inside") {
      req.aclInside = true;
    } else if (name == "share-access") {
      req.shareAccess.push_back(*value);
      req.shareAccessGiven = true;
    } else if (name == "windows-permissions") {
      req.windowsPermissions = *value;
    }
  }
  // list takes no share name; any positional word is an error.
  if (req.action == Action::List) {
    if (!positional.empty()) {
      return std::unexpected(
          UsageError{fmt::format("shares list takes no name, got {}", quoted(positional[0]))});
    }
    return req;
  }
  // apply's single positional word is a FILE, or "-" for standard input, and is stored in req.name
  // like a share name.
  if (req.action == Action::Apply && positional.size() != 1) {
    return std::unexpected(UsageError{"shares apply needs exactly one FILE (- for standard input)"});
  }
  // set and remove need exactly one share name; zero or two names are refused.
  if (positional.size() != 1) {
    return std::unexpected(
        UsageError{fmt::format("shares {} needs exactly one share NAME", actionName(req.action))});
  }
  req.name = positional[0];
  return req;
}

// A yes/no flag: Samba's boolean words, written back as yes or no.
Result<std::string> checkBoolFlag(std::string_view flag, std::string_view value) {
  // Whatever spelling parseSambaBool accepts is written back as "yes" or "no", so the file only
  // ever gets those two words from these flags.
  auto b = parseSambaBool(value);
  if (!b) {
    return fail(fmt::format("--{} takes yes or no, not {}", flag, quoted(value)));
  }
  return std::string(*b ? "yes" : "no");
}

}  // namespace

// Text from files and arguments, shown without its control characters, line by line.
std::string visibleLines(std::string_view text) {
  // Each line goes through visibleText and gets a newline; the final pop_back drops the newline
  // after the last line, so two lines "a" and "b" come out as "a\nb".
  std::string out;
  for (std::string_view line : splitLines(text)) {
    out += visibleText(line);
    out += '\n';
  }
  out.pop_back();
  return out;
}

// The returned closure holds services by reference, so services must outlive it. argv.front() is
// the program and must exist; the remaining words become its arguments.
ProgramRun Command::programRun(const CliServices& services) {
  return [&services](const std::vector<std::string>& argv,
                     std::optional<std::string_view> input) -> Result<std::string> {
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    // Input is refused when there is no runWithInput, so a program is never run without the input
    // it was meant to get.
    if (input && !services.runWithInput) {
      return fail("run " + argv.front() + ": this way of running programs cannot hand them input");
    }
    Result<Captured> ran =
        input ? services.runWithInput(argv.front(), args, *input) : services.run(argv.front(), args);
    if (!ran) {
      return fail(ran.error());
    }
    // A non-zero exit becomes an error whose message carries the trimmed, control-free output,
    // with Error::exited(status) as its cause so callers can test for an exit by status.
    if (ran->status != 0) {
      return fail(
          Error::withCause(fmt::format("exit status {}: {}", ran->status, visibleText(trim(ran->output))),
                           Error::exited(ran->status)));
    }
    return std::move(ran->output);
  };
}

// The file is always read. The registry is read when the file brings it in (registryUse is not
// None) or when the caller asks with registryToo, as set does for --store registry; a failure
// reading or parsing either store fails the whole read.
Result<ReadStores> Command::readStores(bool registryToo) {
  auto file = readConfig();
  if (!file) {
    return fail(file.error());
  }
  ReadStores read;
  read.use = registryUse(file->doc);
  // The snapshot read is kept as before so that finish can diff against it and write only if the
  // store still holds it.
  read.file = StoreChange{StoreKind::File, std::move(file->before), std::move(file->doc)};
  if (read.use != RegistryUse::None || registryToo) {
    Result<Snapshot> snapshot = registry_.read();
    if (!snapshot) {
      return fail(Error::wrap("read Samba's registry", snapshot.error()));
    }
    Result<Document> doc = parseConfig(snapshot->text);
    if (!doc) {
      return fail(Error::wrap("read Samba's registry", doc.error()));
    }
    read.registry = StoreChange{StoreKind::Registry, std::move(*snapshot), std::move(*doc)};
  }
  return read;
}

// Reads the file through store_ and parses it; either failure is wrapped as "read config".
Result<Command::Read> Command::readConfig() {
  Result<Snapshot> snapshot = store_.read();
  if (!snapshot) {
    return fail(Error::wrap("read config", snapshot.error()));
  }
  Result<Document> doc = parseConfig(snapshot->text);
  if (!doc) {
    return fail(Error::wrap("read config", doc.error()));
  }
  return Read{std::move(*snapshot), std::move(*doc)};
}

// Samba's own list of settings, from testparm; an empty table (names taken
// as typed) when testparm is missing or says something unreadable.
ParameterTable Command::keyTable() {
  // loadParameterTable asks testparm, with the cache directory for its results. Each problem only
  // warns and the table is returned as loaded, so --set and --unset still run with names taken as
  // typed.
  LoadedTable loaded = loadParameterTable(runner_, sv_.lookPath, sv_.cacheDir);
  switch (loaded.problem) {
    case LoadedTable::Problem::None:
      break;
    case LoadedTable::Problem::Missing:
      warn("testparm is not installed: setting names and values of --set and --unset are taken as typed");
      break;
    case LoadedTable::Problem::Failed:
      warn(
          "testparm did not list Samba's settings: names and values of --set and --unset are taken as typed");
      break;
    case LoadedTable::Problem::Unreadable:
      warn("testparm's list of settings could not be read (" + loaded.detail +
           "): names and values of --set and --unset are taken as typed");
      break;
  }
  return std::move(loaded.table);
}

// Writes each share both into the JSON writer and into text; the caller keeps one of them. Shares
// of the file come first, then those of the registry, and [global] sections are skipped.
Result<void> Command::list(JsonWriter& json, std::string& text) {
  auto read = readStores();
  if (!read) {
    return fail(read.error());
  }
  // The registry's shares replace the file's of the same name; with config
  // backend = registry Samba reads nothing else.
  std::unordered_set<std::string> inRegistry;
  // Names are lowercased, so a registry share "[Data]" hides a file share "[data]".
  if (read->registry) {
    for (const auto& section : read->registry->doc.sections) {
      inRegistry.insert(toLower(section->name));
    }
  }
  // Who may connect is kept in Samba's state folder, which the file names,
  // for the shares of both stores.
  const std::optional<std::unordered_map<std::string, SecurityDescriptor>> access =
      req_.json ? readListAccess(servedConfiguration(
                      read->file.doc, read->registry ? &read->registry->doc : nullptr, read->use))
                : std::nullopt;
  // access was read only with --json, since the text listing does not show who may connect; inside
  // the "shares" array each share becomes one object.
  json.key("shares").beginArray();
  // With no registry in use there is no note, and the JSON object gets no "served" key. A registry
  // share is served; a file share is not served when the file says config backend = registry, or
  // when the registry has a share of the same name; otherwise it is served.
  const auto listShare = [&](const Document& doc, const Section& section, StoreKind store) {
    ShareConfig share = shareFromDocument(doc, section);
    bool served = true;
    std::string note;
    if (read->use != RegistryUse::None) {
      if (store == StoreKind::Registry) {
        note = "in Samba's registry";
      } else if (read->use == RegistryUse::Backend) {
        served = false;
        note = "in smb.conf, not served: smb.conf says config backend = registry";
      } else if (inRegistry.contains(toLower(section.name))) {
        served = false;
        note = "in smb.conf, not served: the registry's share of that name is";
      } else {
        note = "in smb.conf";
      }
    }
    // A value parseSambaBool reads becomes a JSON boolean; any other word is kept as a string, so
    // "maybe" stays "maybe" while "yes" becomes true.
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
    json.key("store").value(store == StoreKind::File ? "file" : "registry");
    if (read->use != RegistryUse::None) {
      json.key("served").value(served);
    }
    if (req_.json) {
      // Passes a null pointer when the access table was not read, and otherwise the table read
      // once for all shares.
      listAccess(share.path, json, section, access ? &*access : nullptr);
    }
    json.endObject();

    // The same normalization for text: a readable boolean prints as yes or no, any other word as
    // written.
    auto word = [](const std::string& value) {
      auto b = parseSambaBool(value);
      return b ? std::string(*b ? "yes" : "no") : value;
    };
    // The note follows as a Samba comment, e.g. "[data]  ; in smb.conf".
    text += fmt::format("[{}]{}\n", share.name, note.empty() ? "" : "  ; " + note);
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
  };
  for (const auto& section : read->file.doc.sections) {
    if (!isGlobalSectionName(section->name)) {
      listShare(read->file.doc, *section, StoreKind::File);
    }
  }
  if (read->registry) {
    for (const auto& section : read->registry->doc.sections) {
      if (!isGlobalSectionName(section->name)) {
        listShare(read->registry->doc, *section, StoreKind::Registry);
      }
    }
  }
  json.endArray();
  // The whole listing loses its control characters only here, after every share was added.
  text = visibleLines(text);
  return {};
}

// Every flag is checked and turned into a setting edit first; then finish runs a closure that
// reads the stores, picks the store that keeps the share and plans the edits, and that closure
// runs again when a save finds the store changed since it was read.
Result<Outcome> Command::set() {
  auto name = checkShareName(req_.name);
  if (!name) {
    return fail(name.error());
  }
  // Every value is checked before the file is read: a refused value never
  // depends on what the file holds.
  std::vector<SettingEdit> edits;
  // fresh holds the settings a share that does not exist yet is written with: the name and default
  // values, which the flags below overwrite field by field.
  ShareConfig fresh{*name, "", "", "yes", "no", "no", {}};
  if (req_.path) {
    // The path is trimmed, checked as value text, required to start with '/', and then passed
    // through cleanPath before it is stored.
    std::string p = trim(*req_.path);
    if (auto ok = checkValueText(p); !ok) {
      return fail(Error::wrap("--path", ok.error()));
    }
    if (!p.starts_with('/')) {
      return fail(
          fmt::format("--path {} is not absolute: a share's folder is written from the root, /srv/share",
                      quoted(*req_.path)));
    }
    fresh.path = cleanPath(p);
    edits.push_back({"path", fresh.path});
  }
  if (req_.comment) {
    std::string c = trim(*req_.comment);
    if (auto ok = checkValueText(c); !ok) {
      return fail(Error::wrap("--comment", ok.error()));
    }
    fresh.comment = c;
    // An empty comment becomes a nullopt edit, which removes the comment setting instead of
    // writing an empty one.
    edits.push_back({"comment", c.empty() ? std::nullopt : std::optional(c)});
  }
  // Each row is Samba's parameter name, the flag's name for errors, the request field and the
  // field in fresh, so the three yes/no flags share one check.
  const std::tuple<const char*, const char*, const std::optional<std::string>*, std::string*> flags[] = {
      {"browseable", "browseable", &req_.browseable, &fresh.browseable},
      {"read only", "read-only", &req_.readOnly, &fresh.readOnly},
      {"guest ok", "guest-ok", &req_.guestOK, &fresh.guestOK}};
  for (const auto& [param, flag, given, field] : flags) {
    if (*given) {
      auto word = checkBoolFlag(flag, **given);
      if (!word) {
        return fail(word.error());
      }
      *field = *word;
      edits.push_back({param, *word});
    }
  }
  // Every user of the split list must pass checkAccountName; an empty list becomes a nullopt edit
  // that removes valid users.
  if (req_.validUsers) {
    if (auto ok = checkValueText(*req_.validUsers); !ok) {
      return fail(Error::wrap("--valid-users", ok.error()));
    }
    fresh.validUsers = splitUsers(*req_.validUsers);
    for (const auto& user : fresh.validUsers) {
      if (auto ok = checkAccountName(user); !ok) {
        return fail(ok.error());
      }
    }
    edits.push_back({"valid users",
                     fresh.validUsers.empty() ? std::nullopt : std::optional(joinUsers(fresh.validUsers))});
  }

  // --set and --unset reach any setting, checked against Samba's own list.
  ParameterTable table;
  // keyTable is loaded only when --set or --unset was given, because it may run testparm and print
  // warnings.
  if (!req_.sets.empty() || !req_.unsets.empty()) {
    table = keyTable();
  }
  for (const auto& [key, value] : req_.sets) {
    Result<SettingEdit> edit = checkShareSetting(table, key, value);
    if (!edit) {
      return fail(Error::wrap("--set " + visibleText(key), edit.error()));
    }
    edits.push_back(std::move(*edit));
  }
  for (const auto& key : req_.unsets) {
    Result<SettingEdit> edit = checkShareSetting(table, key, std::nullopt);
    if (!edit) {
      return fail(Error::wrap("--unset " + visibleText(key), edit.error()));
    }
    edits.push_back(std::move(*edit));
  }
  // contradiction names edits that ask for different things at once; the error carries kUsage, so
  // run answers with exit status 2.
  if (auto both = contradiction(table, edits)) {
    return fail(
        Error::withCause(fmt::format("the flags ask for {} at once: give one of them", *both), kUsage));
  }
  // A value that Samba runs as a command is a command run on the server,
  // often as root: it is written only when asked for by name.
  if (auto command = commandSetting(table, edits); command && !req_.allowCommands) {
    // The edit is refused before any store is read, so --check without --allow-commands refuses it
    // as well.
    return fail(
        fmt::format("--set {}: Samba runs this setting as a command on the server, often as root; "
                    "add --allow-commands to write it",
                    visibleText(*command)));
  }

  // The folder's ACL, the share access and Windows permissions: every
  // entry checked (its account known) before the file is read.
  const auto joined = [](bool given, const std::vector<std::string>& parts) -> std::optional<std::string> {
    // A flag not given yields nullopt, leaving that part alone. A given flag yields its blank-free
    // values joined by commas: "--acl g:a:rwx --acl u:b:r-x" gives "g:a:rwx,u:b:r-x", and "--acl
    // ''" gives "".
    if (!given) {
      return std::nullopt;
    }
    std::vector<std::string> kept;
    for (const std::string& part : parts) {
      if (!isBlank(part)) {
        kept.push_back(part);
      }
    }
    return join(kept, ",");
  };
  Result<AccessRequest> access =
      accessRequest(joined(req_.aclGiven, req_.acl), joined(req_.defaultAclGiven, req_.defaultAcl),
                    req_.aclInside, joined(req_.shareAccessGiven, req_.shareAccess), req_.windowsPermissions);
  if (!access) {
    return fail(access.error());
  }
  // Stored in the member so that finish can run the folder ACL and share access steps after the
  // plan.
  access_ = std::move(*access);

  // Made on each reading of the file: whether the share exists decides the plan.
  return finish([&]() -> Result<Planned> {
    // With --store registry the registry is read even if the file does not bring it in, so placeOf
    // can look for the share there and warn.
    auto read = readStores(req_.store == StoreKind::Registry);
    if (!read) {
      return fail(read.error());
    }
    Result<StoreChange*> place = placeOf(*read, *name);
    if (!place) {
      return fail(place.error());
    }
    StoreChange& target = **place;
    Document* doc = &target.doc;
    // Two or more sections of one name are refused rather than edited.
    if (const std::size_t matches = doc->sectionCount(*name); matches > 1) {
      return fail(
          fmt::format("share {} appears {} times in {}; Samba merges them, so I do not pick one: "
                      "join them by hand first",
                      quoted(*name), matches, storeName(target.store)));
    }
    // existed decides between writing the whole record of fresh and writing only the settings the
    // flags name.
    const bool existed = doc->findSection(*name) != nullptr;
    ShareEdit edit{*name, {}, std::nullopt, false, false};
    if (!existed) {
      if (!req_.path) {
        return fail(fmt::format("share {} does not exist yet: a new share needs --path", quoted(*name)));
      }
      // A new share first gets every setting of fresh; the flag edits are added after them.
      edit.settings = recordEdits(fresh);
    }
    edit.settings.insert(edit.settings.end(), edits.begin(), edits.end());
    std::vector<std::string> notes;
    std::vector<SettingEdit> globals;
    // TRY returns the error from this closure when it fails; protectionEdits may add share
    // settings, settings for [global] and notes for the user.
    TRY(protectionEdits(*doc, *name, fresh.path, edit.settings, globals, notes));
    // Present only when --windows-permissions was given, and then either on or off.
    if (access_->windowsPermissions) {
      // On top of the modules the other switches just planned.
      std::string vfs;
      // Starts from the share's current vfs objects; the last planned "vfs objects" edit replaces
      // that, a removal giving "", so the Windows permission edits build on the module list that
      // will be written.
      if (auto current = doc->findSection(*name)) {
        vfs = shareVfsObjects(*current);
      }
      for (const SettingEdit& e : edit.settings) {
        if (sambaNamesEqual(e.name, "vfs objects")) {
          vfs = e.value.value_or("");
        }
      }
      for (SettingEdit& e : windowsPermissionEdits(vfs, *access_->windowsPermissions)) {
        edit.settings.push_back(std::move(e));
      }
    }
    // The log level an audit needs goes to the [global] of the store that
    // keeps the share, where Samba reads it with the share.
    Plan plan{{std::move(edit)}, target.store};
    if (!globals.empty()) {
      plan.edits.emplace_back(GlobalEdit{std::move(globals)});
    }
    // applyPlan edits doc in place, checking names against table, which is empty unless --set or
    // --unset was given.
    auto applied = applyPlan(*doc, plan, table);
    if (!applied) {
      return fail(applied.error());
    }
    // The share is read back from the edited document, so the account warnings see the merged
    // settings, not just the flags.
    std::shared_ptr<Section> section = doc->findSection(*name);
    const ShareConfig share = shareFromDocument(*doc, *section);
    for (const auto& user : share.validUsers) {
      // Only entries namesAnAccount accepts are looked up with getpwnam; an unknown account only
      // warns, and the edit still goes on.
      if (namesAnAccount(user) && ::getpwnam(user.c_str()) == nullptr) {
        warn(
            fmt::format("share {} names the account {}, which does not exist on this computer; "
                        "shares set does not create accounts",
                        quoted(*name), quoted(user)));
      }
    }
    Outcome outcome;
    // serializeKeeping is given the text that was read; the store counts as changed only when the
    // new text differs from it.
    const std::string after = doc->serializeKeeping(target.before.text);
    outcome.changed = outcome.fileChanged = after != target.before.text;
    if (outcome.fileChanged) {
      // The message is picked by whether the share existed and whether this is --check; an
      // existing share is quoted with its name as written in the store.
      const char* said = !existed ? (req_.check ? "Share {} would be added{}." : "Share {} added{}.")
                                  : (req_.check ? "Share {} would be updated{}." : "Share {} updated{}.");
      outcome.messages.push_back(
          fmt::format(fmt::runtime(said), quoted(existed ? section->name : *name),
                      target.store == StoreKind::Registry ? " in Samba's registry" : ""));
    }
    outcome.messages.insert(outcome.messages.end(), notes.begin(), notes.end());
    // The notes and conflict warnings come only when windows permissions were turned on and the
    // store's text changed.
    if (access_->windowsPermissions && *access_->windowsPermissions && outcome.fileChanged) {
      for (const std::string& note : windowsPermissionNotes(share.path)) {
        outcome.messages.push_back(note);
      }
      for (const std::string& conflict : windowsPermissionConflicts(*section)) {
        warn(conflict);
      }
    }
    // shareOnDisk is existed; the share name is as written in the document, which finish uses to
    // find the section again.
    Planned planned{{}, std::move(outcome), section->name, existed};
    planned.changes.push_back(std::move(target));
    return planned;
  });
}

// Decides the store a share is set in. Without --store, a new share goes to the registry when the
// file says config backend = registry, and to the file otherwise. An existing share stays where it
// is, the registry winning when both hold it. A --store that disagrees with where the share is is
// refused; a choice Samba does not serve only warns.
Result<StoreChange*> Command::placeOf(ReadStores& read, const std::string& name) {
  const bool inFile = read.file.doc.findSection(name) != nullptr;
  const bool inRegistry = read.registry && read.registry->doc.findSection(name) != nullptr;
  StoreKind where =
      req_.store.value_or(read.use == RegistryUse::Backend ? StoreKind::Registry : StoreKind::File);
  // Samba serves the registry's share where both have one.
  if (inRegistry) {
    where = StoreKind::Registry;
  } else if (inFile) {
    where = StoreKind::File;
  }
  if (req_.store && *req_.store != where) {
    return fail(fmt::format("share {} is kept in {}, not in {}: leave out --store to change it where it is",
                            quoted(name), storeName(where), storeName(*req_.store)));
  }
  // The share would be written where Samba, as this file is set up, does not look.
  if (where == StoreKind::Registry && read.use == RegistryUse::None) {
    warn(
        fmt::format("{} does not bring the registry in (include = registry in [global]), so Samba serves no "
                    "share of the registry",
                    path_));
  }
  if (where == StoreKind::File && read.use == RegistryUse::Backend) {
    warn(fmt::format("{} says config backend = registry, so Samba serves no share of the file", path_));
  }
  // read.registry is dereferenced only when the choice is Registry, which happens only when
  // req_.store says registry (and set read it), the file uses the registry, or the registry holds
  // the share.
  return where == StoreKind::File ? &read.file : &*read.registry;
}

// Plans removal from every store that holds the share, and finish saves each store that changed.
Result<Outcome> Command::remove() {
  auto name = checkShareName(req_.name);
  if (!name) {
    return fail(name.error());
  }
  return finish([&]() -> Result<Planned> {
    auto read = readStores();
    if (!read) {
      return fail(read.error());
    }
    // Gone means gone from every store that has it: the file's share would be
    // served again once the registry's went.
    const bool held =
        read->file.doc.findSection(*name) || (read->registry && read->registry->doc.findSection(*name));
    // Records the access entry of the share to be removed, or of nothing when no store holds it,
    // for goneAccessStep in finish.
    readGoneAccess(read->file.doc, held ? std::vector<std::string>{*name} : std::vector<std::string>{});
    Planned planned;
    bool removed = false;
    bool fromRegistry = false;
    // The file comes first, then the registry when it was read; a null entry stands for a registry
    // that was not read.
    for (StoreChange* change : {&read->file, read->registry ? &*read->registry : nullptr}) {
      if (change == nullptr) {
        continue;
      }
      // Removal needs no setting names, so an empty parameter table is passed.
      auto applied = applyPlan(change->doc, Plan{{ShareRemoval{*name}}, change->store}, ParameterTable());
      if (!applied) {
        return fail(applied.error());
      }
      // Only a store whose document was touched goes into the plan, so an unknown name leaves
      // planned.changes empty and changed false.
      if (!applied->touched.empty()) {
        removed = true;
        fromRegistry = fromRegistry || change->store == StoreKind::Registry;
        planned.changes.push_back(std::move(*change));
      }
    }
    Outcome outcome;
    outcome.changed = outcome.fileChanged = removed;
    // The share's retention rule goes with it, and its access list.
    rules_ = {TmpfilesRule{recycleRulePath(*name), ""}};
    if (outcome.changed) {
      outcome.messages.push_back(fmt::format(
          fmt::runtime(req_.check ? "Share {} would be removed{}." : "Share {} removed{}."), quoted(*name),
          fromRegistry ? (planned.changes.size() > 1 ? " from smb.conf and Samba's registry"
                                                     : " from Samba's registry")
                       : ""));
    }
    planned.outcome = std::move(outcome);
    return planned;
  });
}

// plan is called once per attempt and must read the stores afresh each time. Its changes are
// diffed, the file is judged by testparm, and the stores are then written, registry first. When a
// write finds the store changed since it was read, the whole plan is made again, up to
// kSaveAttempts attempts.
Result<Outcome> Command::finish(const std::function<Result<Planned>()>& plan) {
  // The folder is seen to once, on the first plan; a plan made again differs
  // only by what the other saves wrote.
  std::optional<Outcome> folder;
  // attempt counts from 1; the loop is left only through a return.
  for (int attempt = 1;; ++attempt) {
    Result<Planned> planned = plan();
    if (!planned) {
      return fail(planned.error());
    }
    Outcome outcome = std::move(planned->outcome);
    const bool fileChanged = outcome.fileChanged;
    // Each store's new text; the registry's is saved first, so that a file
    // that names a share of the registry never comes before it.
    std::vector<std::pair<StoreChange*, std::string>> texts;
    // A store whose text is unchanged gets no diff, no testparm check and no save; each diff uses
    // the store's name as both file labels.
    for (StoreChange& change : planned->changes) {
      std::string after = change.doc.serializeKeeping(change.before.text);
      if (after == change.before.text) {
        continue;
      }
      const std::string shown = storeName(change.store);
      outcome.diff += unifiedDiff(change.before.text, after, shown, shown);
      if (change.store == StoreKind::File) {
        // testparm judges every changed file before anything is written, so a rejected file stops
        // the command with no store saved.
        TRY(testparmGate(change.before.text, after));
      }
      texts.emplace_back(&change, std::move(after));
    }
    // stable_sort moves registry entries to the front and keeps the rest in their order.
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
      return a.first->store == StoreKind::Registry && b.first->store != StoreKind::Registry;
    });
    // The folder comes before the file, as in the dialogues: a share is not
    // saved pointing at a folder that could not be made.
    if (!folder) {
      // On attempts after the first, folder already holds the result and is reused, so the folder
      // is not made or changed twice.
      folder.emplace();
      // remove leaves the share name empty, so folder and ACL steps run only for set.
      if (!planned->changes.empty() && !planned->share.empty()) {
        const Document& doc = planned->changes.front().doc;
        if (auto share = doc.findSection(planned->share)) {
          TRY(folderSteps(doc, *share, req_.createFolder, req_.applyPermissions, *folder));
          if (access_) {
            TRY(aclStep(doc, *share, *access_, *folder));
          }
        }
      }
    }
    // A created folder or changed permissions count as a change even when no store text changed.
    outcome.changed = outcome.changed || folder->changed;
    outcome.messages.insert(outcome.messages.end(), folder->messages.begin(), folder->messages.end());
    // Nothing to write, or --check: the rule, gone access and share access steps still run and the
    // outcome returns without any save.
    if (!fileChanged || texts.empty() || req_.check) {
      TRY(ruleStep(outcome));
      TRY(goneAccessStep(outcome));
      if (access_ && !planned->share.empty() && !planned->changes.empty()) {
        TRY(shareAccessStep(planned->changes.front().doc, planned->share, planned->shareOnDisk, *access_,
                            outcome));
      }
      return outcome;
    }
    bool again = false;
    // Stores are written in the order sorted above, each against the snapshot it was read from.
    for (auto& [change, after] : texts) {
      Result<Saved> saved = storeFor(change->store).write(change->before, after);
      if (!saved) {
        // Another save landed after the reading: the plan is made again on what
        // it wrote. Each time some other save landed, so this ends.
        if (is(saved.error(), kChangedMeanwhile)) {
          if (attempt < kSaveAttempts) {
            again = true;
            break;
          }
          return fail(
              fmt::format("{} changed {} times while I was saving it; nothing was saved: run the "
                          "command again",
                          storeName(change->store), kSaveAttempts));
        }
        return fail(saved.error());
      }
      // Keeps the first non-empty backup path, since a save may report an empty one.
      if (outcome.backup.empty()) {
        outcome.backup = saved->backup;
      }
      outcome.saved.push_back(change->store);
      outcome.messages.push_back(change->store == StoreKind::File
                                     ? fmt::format("Config written to {}", path_)
                                     : std::string("Samba's registry changed through net conf"));
      if (!saved->backup.empty()) {
        outcome.messages.push_back(fmt::format("Backup saved to {}", saved->backup));
      }
    }
    if (again) {
      continue;
    }
    // Reached only after every store was written; the same steps as the early return then run.
    TRY(ruleStep(outcome));
    TRY(goneAccessStep(outcome));
    if (access_ && !planned->share.empty() && !planned->changes.empty()) {
      TRY(shareAccessStep(planned->changes.front().doc, planned->share, planned->shareOnDisk, *access_,
                          outcome));
    }
    return outcome;
  }
}

// judgeChange compares Samba's verdict on the old and new text. A file testparm already rejected
// before the change is saved with a warning; only a change that turns an accepted file into a
// rejected one fails, with kSambaRejects as the cause.
Result<void> Command::testparmGate(const std::string& before, const std::string& after) {
  TestparmAccess access{runner_, sv_.lookPath, &root_, sv_.isRoot()};
  Result<Verdict> verdict = judgeChange(access, before, after);
  if (!verdict) {
    return fail(verdict.error());
  }
  switch (verdict->kind) {
    case Verdict::Kind::Accepted:
      return {};
    case Verdict::Kind::Unchecked:
      warn("testparm is not installed: the changed file was not checked by Samba");
      return {};
    case Verdict::Kind::RejectedAlready:
      warn("testparm already rejects " + path_ + " as it is; the change is saved all the same");
      return {};
    case Verdict::Kind::Rejected:
      break;
  }
  return fail(Error::withCause(
      fmt::format("testparm rejects the changed file ({}); nothing was saved", verdict->complaint),
      kSambaRejects));
}

// planShareFolder decides the folder's state from the share's path. No path, or a path Samba fills
// in at sign-in, ends here without error. A path that is not a directory fails; a missing folder
// fails unless create is set, and with --check it is only reported. Permissions are adjusted last
// when asked for.
Result<void> Command::folderSteps(const Document& doc, const Section& section, bool create, bool permissions,
                                  Outcome& outcome) {
  Result<FolderPlan> plan = planShareFolder(doc, section);
  if (!plan) {
    return fail(plan.error());
  }
  bool created = false;
  switch (plan->state) {
    case FolderPlan::State::NoPath:
      return {};
    case FolderPlan::State::NamedAtSignIn:
      outcome.messages.push_back(fmt::format(
          "The folder {} is named by Samba at sign-in, so it is neither checked nor created here.",
          plan->path));
      return {};
    case FolderPlan::State::NotAFolder:
      return fail(
          fmt::format("share {} path exists but is not a directory: {}", quoted(plan->share), plan->path));
    case FolderPlan::State::Missing:
      if (!create) {
        return fail(fmt::format("the folder {} of share {} does not exist; add --create-folder to create it",
                                plan->path, quoted(plan->share)));
      }
      // Counts as a change even under --check, so the check reports that something would change.
      outcome.changed = true;
      created = true;
      if (req_.check) {
        outcome.messages.push_back(fmt::format("Would create folder {}", plan->path));
      } else {
        if (auto made = createFolder(plan->path, root_, sv_.isRoot()); !made) {
          return fail(
              Error::wrap(fmt::format("create folder for share {}", quoted(plan->share)), made.error()));
        }
        outcome.messages.push_back(fmt::format("Created folder {}", plan->path));
      }
      break;
    case FolderPlan::State::Folder:
      break;
  }
  if (permissions) {
    return applyPermissions(*plan, created, outcome);
  }
  return {};
}

// The owner and group the recommendation names are checked and must exist before anything is
// looked at. A folder created under --check does not exist yet, so the whole proposal is reported
// without checking the folder. Otherwise checkFolder compares the folder with the proposal, and
// only a difference, or a folder just created, leads to a change.
Result<void> Command::applyPermissions(const FolderPlan& plan, bool created, Outcome& outcome) {
  const PermissionRecommendation& rec = plan.proposal;
  const std::string context = fmt::format("adjust permissions for share {}", quoted(plan.share));
  for (const std::string& account : {rec.owner, rec.group}) {
    if (auto ok = checkAccountName(account); !ok) {
      return fail(Error::wrap(context, ok.error()));
    }
  }
  if (!rec.owner.empty() && !userIdOf(rec.owner)) {
    return fail(fmt::format("{}: the account {} does not exist", context, quoted(rec.owner)));
  }
  if (!rec.group.empty() && !groupIdOf(rec.group)) {
    return fail(fmt::format("{}: the group {} does not exist", context, quoted(rec.group)));
  }
  // The ACL entries the share's kind needs, in words, with what would change.
  const auto aclLines = [&](const AclChange& change, const std::string& unavailable) {
    if (!unavailable.empty()) {
      outcome.messages.push_back(unavailable);
      return;
    }
    for (const std::string& line : describeAclChange(change)) {
      outcome.messages.push_back("  ACL: " + line);
    }
  };
  // Under --check a created folder exists only in the plan, so checkFolder cannot be asked and the
  // full wanted ACL is reported.
  if (req_.check && created) {
    outcome.messages.push_back(fmt::format(
        "Would set folder {} to mode {}{}", plan.path, rec.mode,
        rec.owner.empty() && rec.group.empty() ? "" : " and owner " + rec.owner + ":" + rec.group));
    AclChange wanted;
    wanted.set = rec.acl;
    wanted.setDefault = rec.defaultAcl;
    aclLines(wanted, "");
    return {};
  }
  Result<FolderCheck> check = checkFolder(plan.path, rec, false, sv_.lookPath);
  if (!check) {
    return fail(Error::wrap(context, check.error()));
  }
  // An existing folder that already matches needs nothing and adds no message.
  if (!created && !check->differs) {
    return {};
  }
  // checkFolder set leftAlone, so its message is shown and nothing is changed.
  if (!check->leftAlone.empty()) {
    outcome.messages.push_back(check->leftAlone);
    return {};
  }
  outcome.changed = true;
  // Owner and group both empty give "", only the group empty gives "ann", and both present give
  // "ann:sales".
  const std::string owner = rec.owner.empty() && rec.group.empty() ? ""
                            : rec.group.empty()                    ? rec.owner
                                                                   : rec.owner + ":" + rec.group;
  if (req_.check) {
    outcome.messages.push_back(fmt::format("Would set folder {} to mode {}{}", plan.path, rec.mode,
                                           owner.empty() ? "" : " and owner " + owner));
    aclLines(check->aclChange, check->aclUnavailable);
    return {};
  }
  AclScope scope{runner_, root_, sv_.isRoot()};
  if (auto changed = changeFolderToProposal(*check, rec, scope); !changed) {
    return fail(Error::wrap(context, changed.error()));
  }
  outcome.messages.push_back(fmt::format("Updated permissions for {}", plan.path));
  aclLines(check->aclChange, check->aclUnavailable);
  return {};
}

// Exit status 1; the warnings gathered so far in err_ come before the error line. With --json,
// stdout also gets one object with changed false, an empty diff and the error.
CliResult Command::failed(const Error& err) {
  CliResult result;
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
}

// Opens one JSON object for every action; list fills it with changed, diff and shares, while set
// and remove add their keys only after the outcome succeeds.
CliResult Command::run() {
  CliResult result;
  JsonWriter json;
  json.beginObject();
  if (req_.action == Action::List) {
    std::string text;
    // changed false and diff "" are written before list adds its "shares" array to the same
    // object.
    if (auto listed = list(json.key("changed").value(false).key("diff").value(""), text); !listed) {
      return failed(listed.error());
    }
    json.endObject();
    result.out = req_.json ? json.text() + "\n" : text;
    result.err = err_;
    return result;
  }
  if (req_.action == Action::Apply) {
    return runApply();
  }
  auto outcome = req_.action == Action::Set ? set() : remove();
  if (!outcome) {
    CliResult refused = failed(outcome.error());
    // Only errors caused by kUsage get status 2 and the usage hint; other refusals keep status 1.
    if (is(outcome.error(), kUsage)) {
      refused.status = 2;
      refused.err += "Run tarnwick shares --help for the usage.\n";
    }
    return refused;
  }
  // Called with every successful outcome of set and remove, before the output is built.
  reloadCluster(*outcome);
  // The diff is printed only with --diff; in text mode it is appended after visibleLines, so it
  // keeps its own characters.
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
    json.endArray();
    reloadJson(*outcome, json);
    json.endObject();
    result.out = json.text() + "\n";
  } else {
    std::string text;
    if (req_.check) {
      text += outcome->changed ? "Something would change (check only: nothing was changed).\n"
                               : "Nothing would change.\n";
      for (const auto& m : outcome->messages) {
        text += m + "\n";
      }
    } else if (!outcome->changed) {
      // An unchanged set means the share already matches; an unchanged remove means no store held
      // that name.
      text += req_.action == Action::Set
                  ? fmt::format("Share {} is already as asked; nothing changed.\n", quoted(trim(req_.name)))
                  : fmt::format("There is no share {}; nothing changed.\n", quoted(trim(req_.name)));
    } else {
      for (const auto& m : outcome->messages) {
        text += m + "\n";
      }
      text += reloadText(*outcome);
    }
    // Messages lose their control characters line by line before the diff is added.
    result.out = visibleLines(text) + diff;
  }
  result.err = err_;
  return result;
}

}  // namespace tarnwick::cli

namespace tarnwick {

using cli::Action;
using cli::Command;
using cli::kUsage;

// The first words that runCommandLine sends to a command of its own, shares included.
bool isCommandName(std::string_view word) {
  return word == "shares" || word == "status" || word == "mounts" || word == "service";
}

// {0} is the program name and {1} the status usage; "{{" and "}}" print literal braces. The
// service and mounts usage texts are appended after.
std::string commandsUsageText(const std::string& program) {
  return fmt::format(
             "\nCommands (without one, {0} starts its dialogues):\n"
             "  {0} shares list [--json]\n"
             "    \tevery share as Samba reads it, and where it is kept (smb.conf or Samba's registry)\n"
             "  {0} shares set NAME [--path P] [--comment C] [--browseable yes|no] [--read-only yes|no]\n"
             "      [--guest-ok yes|no] [--valid-users \"a b\"] [--set KEY=VALUE]... [--unset KEY]...\n"
             "      [--check] [--diff] [--json] [--create-folder] [--apply-permissions] [--allow-commands]\n"
             "      [--previous-versions auto|off] [--recycle-bin DAYS|off] [--audit on|off]\n"
             "      [--acl ENTRIES] [--default-acl ENTRIES] [--acl-inside] [--share-access NAME:RIGHT]...\n"
             "      [--windows-permissions on|off] [--store file|registry]\n"
             "    \tcreates the share (a new one needs --path) or changes only the settings given;\n"
             "    \t--set and --unset reach any other setting, checked against Samba's list (testparm)\n"
             "  {0} shares remove NAME [--check] [--diff] [--json]\n"
             "    \tremoves the share (from smb.conf and from Samba's registry)\n"
             "  {0} shares apply FILE [--prune] [--check] [--diff] [--json] [--allow-commands]\n"
             "      [--store file|registry]\n"
             "    \tmakes every share of FILE (YAML or JSON; - reads standard input) as it says, in one\n"
             "    \tsave: each share has name, path, comment, browseable, read_only, guest_ok, valid_users,\n"
             "    \tsettings (null removes one), create_folder, apply_permissions, acl, default_acl,\n"
             "    \tacl_inside, share_access, windows_permissions, previous_versions, recycle_bin (days,\n"
             "    \tor false) and audit; a document with an error is refused whole\n"
             "  --prune\tremove the shares FILE does not name ([global], [homes] and [printers] stay)\n"
             "  --check\tchange nothing, say whether something would change\n"
             "  --diff\tprint the unified diff of the file (and of a recycle bin's rule that changes)\n"
             "  --json\tprint one JSON object: {{\"changed\": ..., \"diff\": ...}} (and \"shares\" for list "
             "and "
             "apply)\n"
             "  --create-folder\tcreate the share's folder when it is missing (otherwise that is an error)\n"
             "  --apply-permissions\tgive the share's folder the owner, group and mode that suit the share\n"
             "  --allow-commands\twrite a setting Samba runs as a command (root preexec, magic script, ...)\n"
             "    \t(set and apply)\n"
             "  --previous-versions auto|off\tprevious versions from the snapshots found for the share's "
             "folder\n"
             "  --recycle-bin DAYS|off\ta recycle bin (.recycle) whose files are removed after DAYS days\n"
             "    \t(0 keeps them), by a systemd-tmpfiles rule in /etc/tmpfiles.d\n"
             "  --audit on|off\tlog creates, deletes, renames, writes and permission changes (full_audit),\n"
             "    \tto the journal or syslog when one runs, else to Samba's own log file\n"
             "  --acl ENTRIES\tthe named entries of the folder's ACL, in setfacl's syntax "
             "(g:sales:rwx,u:ann:r-x;\n"
             "    \t'' for none); entries not named are removed\n"
             "  --default-acl ENTRIES\twhat new files and folders inherit (g:sales:rwx,o::---; '' for no "
             "default\n"
             "    \tACL)\n"
             "  --acl-inside\tgive what is inside the folder the same entries (links are never followed)\n"
             "  --share-access NAME:RIGHT\twho may connect: NAME:READ, @group:CHANGE, Everyone:FULL (commas "
             "or\n"
             "    \tthe flag again for more; '' lets everyone in); it replaces the whole list (sharesec)\n"
             "  --windows-permissions on|off\tpermissions managed from Windows (vfs objects acl_xattr,\n"
             "    \tmap acl inherit)\n"
             "  --store file|registry\twhere a new share goes: smb.conf, or Samba's registry through net "
             "conf\n"
             "    \t(set and apply); a share that exists is changed where it is kept\n"
             "  -config works before or after the command. The file is checked by testparm, backed up "
             "beside\n"
             "  itself and replaced atomically; without root, only through passwordless sudo (sudo -n).\n"
             "  On a cluster (clustering = yes), a save reloads Samba on every node and says per node\n"
             "  whether it reloaded (with --json, in \"reload\").\n"
             "  Exit status: 0 done (changed or not), 1 error, 2 a command line that cannot be read.\n"
             "{1}",
             program, statusUsageText(program)) +
         serviceUsageText(program) + mountsUsageText(program);
}

// The services of a real run: PATH lookup, effective user id 0 as root, programs run with output
// captured, the clock, and standard input read whole.
CliServices realCliServices() {
  return CliServices{
      .lookPath = execLookPath,
      .isRoot = [] { return ::geteuid() == 0; },
      .run = runCaptured,
      .now = [] { return std::time(nullptr); },
      .runWithInput = [](const std::string& program, const std::vector<std::string>& args,
                         std::string_view input) { return runCapturedWithInput(program, args, input); },
      .readInput = []() -> Result<std::string> {
        std::string data;
        char buf[4096];
        for (;;) {
          // Reads until end of input; a read interrupted by a signal is retried, and any other
          // failure reports errno.
          ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
          if (n < 0 && errno == EINTR) {
            continue;
          }
          if (n < 0) {
            return fail(Error::system("read", "standard input", errno));
          }
          if (n == 0) {
            return data;
          }
          data.append(buf, static_cast<std::size_t>(n));
        }
      },
      .cacheDir = userCacheDir(),
  };
}

// Exit status 2, nothing on stdout, and the message with control characters removed followed by
// the usage hint on stderr.
CliResult usageError(const std::string& program, std::string_view command, std::string_view message) {
  return CliResult{
      2, "",
      fmt::format("error: {}\nRun {} {} --help for the usage.\n", visibleText(message), program, command)};
}

// status, service and mounts, as the first word, go to their own runners. Any other argument list
// is parsed as shares, whose verb parseRequest reads from args[1]. A parse failure gives status 2,
// help gives the usage text with status 0, and anything else runs a Command.
CliResult runCommandLine(const std::string& program, const std::string& configPath,
                         const std::vector<std::string>& args, const CliServices& services) {
  if (!args.empty() && args[0] == "status") {
    return runStatusCommand(program, configPath, args, services);
  }
  if (!args.empty() && args[0] == "service") {
    return runServiceCommand(program, configPath, args, services);
  }
  if (!args.empty() && args[0] == "mounts") {
    return runMountsCommand(program, args, services);
  }
  auto req = cli::parseRequest(args);
  if (!req) {
    // The parse failed, so --json is found by scanning the raw words; only the exact words
    // "--json" and "-json" count, not "--json=...".
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end() ||
                      std::find(args.begin(), args.end(), "-json") != args.end();
    CliResult result = usageError(program, "shares", req.error().message);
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
  // A --config given to shares overrides the configuration path passed in.
  std::string path = req->configPath.value_or(configPath);
  return Command(services, std::move(*req), std::move(path)).run();
}

}  // namespace tarnwick
