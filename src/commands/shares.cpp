#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <tuple>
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

const Error kUsage("the command line contradicts itself");

namespace {

// A command line that cannot be read: exit status 2.
struct UsageError {
  std::string message;
};

enum class FlagKind { Switch, Value };

struct FlagRule {
  std::string_view name;
  FlagKind kind;
  bool list;    // allowed with list
  bool set;     // allowed with set
  bool remove;  // allowed with remove
  bool apply;   // allowed with apply
};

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
    {"acl", FlagKind::Value, false, true, false, false},
    {"default-acl", FlagKind::Value, false, true, false, false},
    {"acl-inside", FlagKind::Switch, false, true, false, false},
    {"share-access", FlagKind::Value, false, true, false, false},
    {"windows-permissions", FlagKind::Value, false, true, false, false},
};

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

std::expected<Request, UsageError> parseRequest(const std::vector<std::string>& args) {
  Request req;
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
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (flagsDone || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      flagsDone = true;
      continue;
    }
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      req.action = Action::Help;
      return req;
    }
    const FlagRule* rule = nullptr;
    for (const FlagRule& f : kFlags) {
      if (f.name == name) {
        rule = &f;
      }
    }
    if (rule == nullptr) {
      return std::unexpected(UsageError{fmt::format("flag provided but not defined: {}", arg)});
    }
    bool allowed = req.action == Action::List    ? rule->list
                   : req.action == Action::Set   ? rule->set
                   : req.action == Action::Apply ? rule->apply
                                                 : rule->remove;
    if (!allowed) {
      return std::unexpected(
          UsageError{fmt::format("--{} does not go with shares {}", rule->name, actionName(req.action))});
    }
    if (rule->kind == FlagKind::Switch) {
      if (value) {
        return std::unexpected(UsageError{fmt::format("--{} takes no value", rule->name)});
      }
    } else if (!value) {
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
    } else if (name == "acl") {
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
  if (req.action == Action::List) {
    if (!positional.empty()) {
      return std::unexpected(
          UsageError{fmt::format("shares list takes no name, got {}", quoted(positional[0]))});
    }
    return req;
  }
  if (req.action == Action::Apply && positional.size() != 1) {
    return std::unexpected(UsageError{"shares apply needs exactly one FILE (- for standard input)"});
  }
  if (positional.size() != 1) {
    return std::unexpected(
        UsageError{fmt::format("shares {} needs exactly one share NAME", actionName(req.action))});
  }
  req.name = positional[0];
  return req;
}

// A yes/no flag: Samba's boolean words, written back as yes or no.
Result<std::string> checkBoolFlag(std::string_view flag, std::string_view value) {
  auto b = parseSambaBool(value);
  if (!b) {
    return fail(fmt::format("--{} takes yes or no, not {}", flag, quoted(value)));
  }
  return std::string(*b ? "yes" : "no");
}

}  // namespace

// Text from files and arguments, shown without its control characters, line by line.
std::string visibleLines(std::string_view text) {
  std::string out;
  for (std::string_view line : splitLines(text)) {
    out += visibleText(line);
    out += '\n';
  }
  out.pop_back();
  return out;
}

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

Result<void> Command::list(JsonWriter& json, std::string& text) {
  auto read = readConfig();
  if (!read) {
    return fail(read.error());
  }
  const Document* doc = &read->doc;
  const std::optional<std::unordered_map<std::string, SecurityDescriptor>> access =
      req_.json ? readListAccess(*doc) : std::nullopt;
  json.key("shares").beginArray();
  for (const auto& section : doc->sections) {
    if (isGlobalSectionName(section->name)) {
      continue;
    }
    ShareConfig share = shareFromDocument(*doc, *section);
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
    if (req_.json) {
      listAccess(share.path, json, *section, access ? &*access : nullptr);
    }
    json.endObject();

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
  text = visibleLines(text);
  return {};
}

Result<Outcome> Command::set() {
  auto name = checkShareName(req_.name);
  if (!name) {
    return fail(name.error());
  }
  // Every value is checked before the file is read: a refused value never
  // depends on what the file holds.
  std::vector<SettingEdit> edits;
  ShareConfig fresh{*name, "", "", "yes", "no", "no", {}};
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
    fresh.path = cleanPath(p);
    edits.push_back({"path", fresh.path});
  }
  if (req_.comment) {
    std::string c = trim(*req_.comment);
    if (auto ok = checkValueText(c); !ok) {
      return fail(Error::wrap("--comment", ok.error()));
    }
    fresh.comment = c;
    edits.push_back({"comment", c.empty() ? std::nullopt : std::optional(c)});
  }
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
  if (auto both = contradiction(table, edits)) {
    return fail(
        Error::withCause(fmt::format("the flags ask for {} at once: give one of them", *both), kUsage));
  }
  // A value that Samba runs as a command is a command run on the server,
  // often as root: it is written only when asked for by name.
  if (auto command = commandSetting(table, edits); command && !req_.allowCommands) {
    return fail(
        fmt::format("--set {}: Samba runs this setting as a command on the server, often as root; "
                    "add --allow-commands to write it",
                    visibleText(*command)));
  }

  // The folder's ACL, the share access and Windows permissions: every
  // entry checked (its account known) before the file is read.
  const auto joined = [](bool given, const std::vector<std::string>& parts) -> std::optional<std::string> {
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
  access_ = std::move(*access);

  // Made on each reading of the file: whether the share exists decides the plan.
  return finish([&]() -> Result<Planned> {
    auto read = readConfig();
    if (!read) {
      return fail(read.error());
    }
    Snapshot* before = &read->before;
    Document* doc = &read->doc;
    if (const std::size_t matches = doc->sectionCount(*name); matches > 1) {
      return fail(
          fmt::format("share {} appears {} times in {}; Samba merges them, so I do not pick one: "
                      "join them by hand first",
                      quoted(*name), matches, path_));
    }
    const bool existed = doc->findSection(*name) != nullptr;
    ShareEdit edit{*name, {}, std::nullopt, false, false};
    if (!existed) {
      if (!req_.path) {
        return fail(fmt::format("share {} does not exist yet: a new share needs --path", quoted(*name)));
      }
      edit.settings = recordEdits(fresh);
    }
    edit.settings.insert(edit.settings.end(), edits.begin(), edits.end());
    std::vector<std::string> notes;
    TRY(protectionEdits(*doc, *name, fresh.path, edit.settings, notes));
    if (access_->windowsPermissions) {
      // On top of the modules the other switches just planned.
      std::string vfs;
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
    auto applied = applyPlan(*doc, Plan{{std::move(edit)}}, table);
    if (!applied) {
      return fail(applied.error());
    }
    std::shared_ptr<Section> section = doc->findSection(*name);
    const ShareConfig share = shareFromDocument(*doc, *section);
    for (const auto& user : share.validUsers) {
      if (namesAnAccount(user) && ::getpwnam(user.c_str()) == nullptr) {
        warn(
            fmt::format("share {} names the account {}, which does not exist on this computer; "
                        "shares set does not create accounts",
                        quoted(*name), quoted(user)));
      }
    }
    Outcome outcome;
    const std::string after = doc->serializeKeeping(before->text);
    outcome.changed = outcome.fileChanged = after != before->text;
    if (outcome.fileChanged) {
      const char* said = !existed ? (req_.check ? "Share {} would be added." : "Share {} added.")
                                  : (req_.check ? "Share {} would be updated." : "Share {} updated.");
      outcome.messages.push_back(fmt::format(fmt::runtime(said), quoted(existed ? section->name : *name)));
    }
    outcome.messages.insert(outcome.messages.end(), notes.begin(), notes.end());
    if (access_->windowsPermissions && *access_->windowsPermissions && outcome.fileChanged) {
      for (const std::string& note : windowsPermissionNotes(share.path)) {
        outcome.messages.push_back(note);
      }
      for (const std::string& conflict : windowsPermissionConflicts(*section)) {
        warn(conflict);
      }
    }
    return Planned{std::move(*before), std::move(*doc), std::move(outcome), section->name, existed};
  });
}

Result<Outcome> Command::remove() {
  auto name = checkShareName(req_.name);
  if (!name) {
    return fail(name.error());
  }
  return finish([&]() -> Result<Planned> {
    auto read = readConfig();
    if (!read) {
      return fail(read.error());
    }
    Snapshot* before = &read->before;
    Document* doc = &read->doc;
    auto applied = applyPlan(*doc, Plan{{ShareRemoval{*name}}}, ParameterTable());
    if (!applied) {
      return fail(applied.error());
    }
    Outcome outcome;
    outcome.changed = outcome.fileChanged = !applied->touched.empty();
    // The share's retention rule goes with it.
    rule_ = TmpfilesRule{recycleRulePath(*name), ""};
    if (outcome.changed) {
      outcome.messages.push_back(fmt::format(
          fmt::runtime(req_.check ? "Share {} would be removed." : "Share {} removed."), quoted(*name)));
    }
    return Planned{std::move(*before), std::move(*doc), std::move(outcome), ""};
  });
}

Result<Outcome> Command::finish(const std::function<Result<Planned>()>& plan) {
  // The folder is seen to once, on the first plan; a plan made again differs
  // only by what the other saves wrote.
  std::optional<Outcome> folder;
  for (int attempt = 1;; ++attempt) {
    Result<Planned> planned = plan();
    if (!planned) {
      return fail(planned.error());
    }
    const Snapshot& before = planned->before;
    Outcome outcome = std::move(planned->outcome);
    const bool fileChanged = outcome.fileChanged;
    const std::string after = fileChanged ? planned->doc.serializeKeeping(before.text) : before.text;
    if (fileChanged) {
      outcome.diff = unifiedDiff(before.text, after, path_, path_);
      TRY(testparmGate(before.text, after));
    }
    // The folder comes before the file, as in the dialogues: a share is not
    // saved pointing at a folder that could not be made.
    if (!folder) {
      folder.emplace();
      if (auto share = planned->doc.findSection(planned->share); share && !planned->share.empty()) {
        TRY(folderSteps(planned->doc, *share, req_.createFolder, req_.applyPermissions, *folder));
        if (access_) {
          TRY(aclStep(planned->doc, *share, *access_, *folder));
        }
      }
    }
    outcome.changed = outcome.changed || folder->changed;
    outcome.messages.insert(outcome.messages.end(), folder->messages.begin(), folder->messages.end());
    if (!fileChanged || req_.check) {
      TRY(ruleStep(outcome));
      if (access_ && !planned->share.empty()) {
        TRY(shareAccessStep(planned->doc, planned->share, planned->shareOnDisk, *access_, outcome));
      }
      return outcome;
    }
    Result<Saved> saved = store_.write(before, after);
    if (!saved) {
      // Another save landed after the reading: the plan is made again on what
      // it wrote. Each time some other save landed, so this ends.
      if (is(saved.error(), kChangedMeanwhile)) {
        if (attempt < kSaveAttempts) {
          continue;
        }
        return fail(
            fmt::format("{} changed {} times while I was saving it; nothing was saved: run the "
                        "command again",
                        path_, kSaveAttempts));
      }
      return fail(saved.error());
    }
    outcome.backup = saved->backup;
    outcome.messages.push_back(fmt::format("Config written to {}", path_));
    outcome.messages.push_back(fmt::format("Backup saved to {}", saved->backup));
    TRY(ruleStep(outcome));
    if (access_ && !planned->share.empty()) {
      TRY(shareAccessStep(planned->doc, planned->share, planned->shareOnDisk, *access_, outcome));
    }
    return outcome;
  }
}

Result<void> Command::testparmGate(const std::string& before, const std::string& after) {
  Result<Verdict> verdict = judgeChange(runner_, sv_.lookPath, before, after);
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
  if (!created && !check->differs) {
    return {};
  }
  if (!check->leftAlone.empty()) {
    outcome.messages.push_back(check->leftAlone);
    return {};
  }
  outcome.changed = true;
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

CliResult Command::run() {
  CliResult result;
  JsonWriter json;
  json.beginObject();
  if (req_.action == Action::List) {
    std::string text;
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
    if (is(outcome.error(), kUsage)) {
      refused.status = 2;
      refused.err += "Run tarnwick shares --help for the usage.\n";
    }
    return refused;
  }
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
    if (req_.check) {
      text += outcome->changed ? "Something would change (check only: nothing was changed).\n"
                               : "Nothing would change.\n";
      for (const auto& m : outcome->messages) {
        text += m + "\n";
      }
    } else if (!outcome->changed) {
      text += req_.action == Action::Set
                  ? fmt::format("Share {} is already as asked; nothing changed.\n", quoted(trim(req_.name)))
                  : fmt::format("There is no share {}; nothing changed.\n", quoted(trim(req_.name)));
    } else {
      for (const auto& m : outcome->messages) {
        text += m + "\n";
      }
    }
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

bool isCommandName(std::string_view word) {
  return word == "shares" || word == "status" || word == "mounts" || word == "service";
}

std::string commandsUsageText(const std::string& program) {
  return fmt::format(
             "\nCommands (without one, {0} starts its dialogues):\n"
             "  {0} shares list [--json]\n"
             "    \tevery share as Samba reads it\n"
             "  {0} shares set NAME [--path P] [--comment C] [--browseable yes|no] [--read-only yes|no]\n"
             "      [--guest-ok yes|no] [--valid-users \"a b\"] [--set KEY=VALUE]... [--unset KEY]...\n"
             "      [--check] [--diff] [--json] [--create-folder] [--apply-permissions] [--allow-commands]\n"
             "      [--previous-versions auto|off] [--recycle-bin DAYS|off] [--audit on|off]\n"
             "      [--acl ENTRIES] [--default-acl ENTRIES] [--acl-inside] [--share-access NAME:RIGHT]...\n"
             "      [--windows-permissions on|off]\n"
             "    \tcreates the share (a new one needs --path) or changes only the settings given;\n"
             "    \t--set and --unset reach any other setting, checked against Samba's list (testparm)\n"
             "  {0} shares remove NAME [--check] [--diff] [--json]\n"
             "    \tremoves the share\n"
             "  {0} shares apply FILE [--prune] [--check] [--diff] [--json] [--allow-commands]\n"
             "    \tmakes every share of FILE (YAML or JSON; - reads standard input) as it says, in one\n"
             "    \tsave: each share has name, path, comment, browseable, read_only, guest_ok, valid_users,\n"
             "    \tsettings (null removes one), create_folder, apply_permissions, acl, default_acl,\n"
             "    \tacl_inside, share_access and windows_permissions; a document with an error is refused "
             "whole\n"
             "  --prune\tremove the shares FILE does not name ([global], [homes] and [printers] stay)\n"
             "  --check\tchange nothing, say whether something would change\n"
             "  --diff\tprint the unified diff of the file\n"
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
             "  --audit on|off\tlog creates, deletes, renames, writes and permission changes (full_audit)\n"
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
             "  -config works before or after the command. The file is checked by testparm, backed up "
             "beside\n"
             "  itself and replaced atomically; without root, only through passwordless sudo (sudo -n).\n"
             "  Exit status: 0 done (changed or not), 1 error, 2 a command line that cannot be read.\n"
             "{1}",
             program, statusUsageText(program)) +
         serviceUsageText(program) + mountsUsageText(program);
}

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

CliResult usageError(const std::string& program, std::string_view command, std::string_view message) {
  return CliResult{
      2, "",
      fmt::format("error: {}\nRun {} {} --help for the usage.\n", visibleText(message), program, command)};
}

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
  std::string path = req->configPath.value_or(configPath);
  return Command(services, std::move(*req), std::move(path)).run();
}

}  // namespace tarnwick
