// `tarnwick mounts list|set|remove`: the client mounts of /etc/fstab without a
// terminal. The fstab text goes through the core's FileStore (lock, lost-update
// check, backup, atomic replace, sudo -n), the line through the core's mount
// plan, and the password only through standard input or a file into the
// credentials file, never through a command line.

#include "core/mounts.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/file.hpp"
#include "base/text.hpp"
#include "commands/command_line.hpp"
#include "commands/command_root.hpp"
#include "core/store.hpp"
#include "formats/fstab.hpp"
#include "formats/json.hpp"
#include "formats/mountinfo.hpp"
#include "formats/unified_diff.hpp"
#include "system/files.hpp"

namespace tarnwick {
namespace {

// Help is the default, so a request that returns early for -h keeps it.
enum class Verb { List, Set, Remove, Help };

// A yes/no flag given as --x or --no-x; unset when neither was given.
using Toggle = std::optional<bool>;

// Each optional value or Toggle stays empty unless its flag was given. This lets set() change only
// what the command line names and keep every other option of an existing line.
struct MountsRequest {
  Verb verb = Verb::Help;
  std::vector<std::string> positional;
  std::string fstabPath = "/etc/fstab";
  bool json = false;
  bool check = false;
  bool diff = false;
  std::optional<std::string> username;
  std::optional<std::string> domain;
  std::optional<std::string> uid;
  std::optional<std::string> gid;
  std::optional<std::string> fileMode;
  std::optional<std::string> dirMode;
  std::optional<std::string> vers;
  std::optional<std::string> cruid;
  std::optional<std::string> passwordFile;
  std::optional<std::string> idleTimeout;
  std::optional<std::string> mountTimeout;
  bool passwordStdin = false;
  Toggle readOnly;
  Toggle automount;
  Toggle noFail;
  Toggle seal;
  Toggle kerberos;
  Toggle multiuser;
  Toggle atStartup;
  bool smb3 = false;
};

// Pairs a flag name with the MountsRequest member it fills, so one loop in parseMounts handles
// every flag that takes a string.
struct ValueFlag {
  std::string_view name;
  std::optional<std::string> MountsRequest::* field;
};

constexpr ValueFlag kValueFlags[] = {
    {"username", &MountsRequest::username},
    {"domain", &MountsRequest::domain},
    {"uid", &MountsRequest::uid},
    {"gid", &MountsRequest::gid},
    {"file-mode", &MountsRequest::fileMode},
    {"dir-mode", &MountsRequest::dirMode},
    {"vers", &MountsRequest::vers},
    {"cruid", &MountsRequest::cruid},
    {"password-file", &MountsRequest::passwordFile},
    {"idle-timeout", &MountsRequest::idleTimeout},
    {"mount-timeout", &MountsRequest::mountTimeout},
};

struct ToggleFlag {
  std::string_view on;
  std::string_view off;
  Toggle MountsRequest::* field;
};

// Each entry gives the spelling that sets the member to true and the one that sets it to false;
// "auto" and "noauto" drive atStartup.
constexpr ToggleFlag kToggleFlags[] = {
    {"read-only", "read-write", &MountsRequest::readOnly},
    {"automount", "no-automount", &MountsRequest::automount},
    {"nofail", "no-nofail", &MountsRequest::noFail},
    {"seal", "no-seal", &MountsRequest::seal},
    {"kerberos", "no-kerberos", &MountsRequest::kerberos},
    {"multiuser", "no-multiuser", &MountsRequest::multiuser},
    {"auto", "noauto", &MountsRequest::atStartup},
};

// Reads args as "mounts VERB ...": args[0] is not looked at, args[1] picks the verb, and the rest
// are flags and operands in any order. The checks that span several flags (the two password
// sources, the operand count) run after the loop, once every flag has been read.
std::expected<MountsRequest, std::string> parseMounts(const std::vector<std::string>& args) {
  MountsRequest req;
  if (args.size() < 2) {
    return std::unexpected("mounts needs a command: list, set or remove");
  }
  const std::string& verb = args[1];
  if (verb == "list") {
    req.verb = Verb::List;
  } else if (verb == "set") {
    req.verb = Verb::Set;
  } else if (verb == "remove") {
    req.verb = Verb::Remove;
  } else if (verb == "-h" || verb == "-help" || verb == "--help" || verb == "help") {
    return req;
  } else {
    return std::unexpected(
        fmt::format("unknown mounts command {}: the commands are list, set and remove", quoted(verb)));
  }
  bool flagsDone = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An operand is any word not starting with '-', a lone "-", or any word after "--". So a
    // folder named "-x" can be given as "-- -x".
    if (flagsDone || arg.size() < 2 || arg[0] != '-') {
      req.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      flagsDone = true;
      continue;
    }
    // One or two dashes mean the same flag: "-json" and "--json" both become "json".
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // "--uid=1000" splits into name "uid" and value "1000". Without '=', a flag that needs a value
    // takes the next argument.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help wins over everything after it, even flags that would not parse.
    if (name == "h" || name == "help") {
      req.verb = Verb::Help;
      return req;
    }
    // A password is a secret: on a command line every account could read it.
    if (name == "password") {
      return std::unexpected(
          "--password is not taken: a password on the command line can be read by every account; use "
          "--password-stdin or --password-file FILE");
    }
    // Advances i past the argument it consumes, so "--uid 1000" resumes the loop at the word after
    // 1000. A value flag at the very end has nothing to take and fails.
    auto takeValue = [&]() -> std::expected<std::string, std::string> {
      if (value) {
        return *value;
      }
      if (i + 1 >= args.size()) {
        return std::unexpected(fmt::format("flag needs an argument: --{}", name));
      }
      return args[++i];
    };
    // Every flag except these four belongs to set only. The verb here is List, Set or Remove, so
    // the message can name list or remove. An unknown flag given to list or remove also fails
    // here, with this message rather than "not defined".
    const bool setOnly = name != "json" && name != "check" && name != "diff" && name != "fstab";
    if (setOnly && req.verb != Verb::Set) {
      return std::unexpected(
          fmt::format("--{} does not go with mounts {}", name, req.verb == Verb::List ? "list" : "remove"));
    }
    // remove still accepts --check and --diff.
    if ((name == "check" || name == "diff") && req.verb == Verb::List) {
      return std::unexpected(fmt::format("--{} does not go with mounts list", name));
    }
    auto noValue = [&](std::string_view flag) -> std::expected<void, std::string> {
      if (value) {
        return std::unexpected(fmt::format("--{} takes no value", flag));
      }
      return {};
    };
    // These five only switch a bool on, and "--json=x" is refused.
    if (name == "json" || name == "check" || name == "diff" || name == "password-stdin" || name == "smb3") {
      if (auto ok = noValue(name); !ok) {
        return std::unexpected(ok.error());
      }
      (name == "json"             ? req.json
       : name == "check"          ? req.check
       : name == "diff"           ? req.diff
       : name == "password-stdin" ? req.passwordStdin
                                  : req.smb3) = true;
      continue;
    }
    if (name == "fstab") {
      auto v = takeValue();
      if (!v) {
        return std::unexpected(v.error());
      }
      req.fstabPath = *v;
      continue;
    }
    bool known = false;
    // Both tables are scanned in full. No name appears in both, so at most one entry matches. A
    // repeated value flag overwrites, e.g. "--uid 1 --uid 2" keeps 2.
    for (const ValueFlag& f : kValueFlags) {
      if (f.name == name) {
        auto v = takeValue();
        if (!v) {
          return std::unexpected(v.error());
        }
        req.*(f.field) = *v;
        known = true;
      }
    }
    for (const ToggleFlag& f : kToggleFlags) {
      if (f.on == name || f.off == name) {
        if (auto ok = noValue(name); !ok) {
          return std::unexpected(ok.error());
        }
        const bool on = f.on == name;
        // Repeating the same spelling is accepted, but "--seal --no-seal" in either order fails
        // instead of letting the last one win.
        if ((req.*(f.field)).has_value() && *(req.*(f.field)) != on) {
          return std::unexpected(fmt::format("--{} and --{} contradict each other", f.on, f.off));
        }
        req.*(f.field) = on;
        known = true;
      }
    }
    if (!known) {
      return std::unexpected(fmt::format("flag provided but not defined: {}", arg));
    }
  }
  // Only one password source is ever read, so both together are refused.
  if (req.passwordStdin && req.passwordFile) {
    return std::unexpected("--password-stdin and --password-file contradict each other: give one");
  }
  // list takes no operands, set takes two (source and folder), and remove takes one (folder).
  const std::size_t wanted = req.verb == Verb::List ? 0 : req.verb == Verb::Set ? 2 : 1;
  if (req.positional.size() != wanted) {
    return std::unexpected(req.verb == Verb::List  ? "mounts list takes no operand"
                           : req.verb == Verb::Set ? "mounts set needs //SERVER/SHARE and the mount FOLDER"
                                                   : "mounts remove needs the mount FOLDER");
  }
  return req;
}

// Text from files and arguments, shown without its control characters, line by line.
std::string visibleLines(std::string_view text) {
  // Empty lines are dropped. Each kept line ends with a newline, even when the text's last line
  // had none.
  std::string out;
  for (std::string_view line : splitLines(text)) {
    if (!line.empty()) {
      out += visibleText(line);
      out += '\n';
    }
  }
  return out;
}

// What set or remove report back. changed covers either the fstab line or the credentials file;
// diff is the fstab diff; backup is the path the store wrote; messages are printed in order.
struct MountsOutcome {
  bool changed = false;
  std::string diff;
  std::string backup;
  std::vector<std::string> messages;
};

class MountsCommand {
 public:
  // store_ is built from req_.fstabPath and root_, so those members must stay declared before it.
  // Members are initialised in declaration order, not in the order of this list.
  MountsCommand(const CliServices& services, MountsRequest req)
      : sv_(services),
        req_(std::move(req)),
        root_(services),
        store_(req_.fstabPath, fstabWords(), root_, services.isRoot, services.now) {
    store_.readThroughRoot(true);
  }

  CliResult run();

 private:
  Result<Snapshot> readFstab();
  Result<void> list(JsonWriter& json, std::string& text);
  Result<MountsOutcome> set();
  Result<MountsOutcome> remove();
  Result<std::optional<CIFSCredentials>> readCredentials(const std::string& path);
  Result<std::optional<std::string>> givenPassword();
  Result<void> saveText(const Snapshot& before, const std::string& after, MountsOutcome& outcome);

  const CliServices& sv_;
  MountsRequest req_;
  CommandRoot root_;
  FileStore store_;
};

Result<Snapshot> MountsCommand::readFstab() {
  // Wraps the store's error with the path, e.g. "read /etc/fstab: ...".
  Result<Snapshot> snapshot = store_.read();
  if (!snapshot) {
    return fail(Error::wrap("read " + req_.fstabPath, snapshot.error()));
  }
  return snapshot;
}

Result<void> MountsCommand::list(JsonWriter& json, std::string& text) {
  Result<Snapshot> fstab = readFstab();
  if (!fstab) {
    return fail(fstab.error());
  }
  // A mountinfo that cannot be read is parsed as empty text rather than failing the listing.
  const std::vector<MountInfoEntry> mounted = parseMountInfo(readFile(sv_.mountInfoPath).value_or(""));
  json.key("mounts").beginArray();
  // Every entry gets both a JSON object and two text lines; run() picks which one is printed.
  for (const FstabMountEntry& entry : parseCIFSMountEntries(fstab->text)) {
    const MountState state = mountStateOf(mounted, entry.mountPoint);
    const char* stateWord = state == MountState::Mounted              ? "mounted"
                            : state == MountState::WaitingForFirstUse ? "waiting"
                                                                      : "not mounted";
    json.beginObject();
    json.key("source").value(unescapeFstabValue(entry.source));
    json.key("mount_point").value(entry.mountPoint);
    json.key("type").value(entry.fsType);
    json.key("options").beginArray();
    for (const std::string& option : entry.options) {
      json.value(option);
    }
    json.endArray();
    json.key("state").value(stateWord);
    // The parsed fields appear only when the line can be read as a CIFS mount config. The raw
    // source, options and state are always present.
    std::optional<CIFSMountConfig> config = cifsMountConfigFromEntry(entry);
    if (config) {
      json.key("server").value(config->server);
      json.key("share").value(config->share);
      json.key("read_only").value(config->readOnly);
      json.key("at_startup").value(config->autoMount);
      json.key("automount").value(config->automount);
      json.key("nofail").value(config->noFail);
      json.key("vers").value(config->vers);
      json.key("seal").value(config->seal);
      json.key("kerberos").value(usesKerberos(*config));
      json.key("multiuser").value(config->multiuser);
      json.key("credentials_file").value(config->credentialsFile);
      // Only whether the line itself holds a password, never the password.
      json.key("password_in_fstab").value(!config->password.empty());
    }
    json.endObject();
    text += fmt::format("{} -> {} ({})\n", entry.displayName, entry.mountPoint, stateWord);
    text += fmt::format("    {}\n", join(entry.options, ","));
  }
  json.endArray();
  return {};
}

Result<std::optional<CIFSCredentials>> MountsCommand::readCredentials(const std::string& path) {
  // As root, the file is read directly, and a missing file means no stored credentials rather than
  // an error.
  if (sv_.isRoot()) {
    Result<std::string> text = readFile(path);
    if (!text) {
      if (isNotExist(text.error())) {
        return std::nullopt;
      }
      return fail(Error::wrap("read credentials file " + path, text.error()));
    }
    return parseCIFSCredentials(*text);
  }
  TRY(root_.permit(RootAsk{"The credentials file is readable only by root.", "Read it with sudo"}));
  // Through sudo, the shell prints the file only when it exists, so a missing file gives empty
  // output instead of a failure. The path travels as $1, never inside the script text. An empty
  // file ends up the same as a missing one.
  Result<std::string> text =
      root_.run({"sh", "-c", "if [ -e \"$1\" ]; then exec cat -- \"$1\"; fi", "sh", path});
  if (!text) {
    return fail(Error::wrap("read credentials file " + path, text.error()));
  }
  if (text->empty()) {
    return std::nullopt;
  }
  return parseCIFSCredentials(*text);
}

Result<std::optional<std::string>> MountsCommand::givenPassword() {
  Result<std::string> text;
  // parseMounts has already refused both sources together, so at most one branch here has a flag
  // to act on.
  if (req_.passwordStdin) {
    if (!sv_.readInput) {
      return fail("--password-stdin: standard input cannot be read here");
    }
    text = sv_.readInput();
  } else if (req_.passwordFile) {
    text = readFile(*req_.passwordFile);
  } else {
    return std::nullopt;
  }
  if (!text) {
    return fail(Error::wrap(req_.passwordStdin ? "--password-stdin" : "--password-file", text.error()));
  }
  // One line: the password itself, as `echo secret |` and files give it.
  std::string password = *text;
  // Strips one trailing line ending: "secret\n" and "secret\r\n" both give "secret". "a\nb\n"
  // keeps its inner newline and is refused below.
  if (password.ends_with('\n')) {
    password.pop_back();
    if (password.ends_with('\r')) {
      password.pop_back();
    }
  }
  if (password.find('\n') != std::string::npos) {
    return fail("the password must be one line");
  }
  return password;
}

Result<void> MountsCommand::saveText(const Snapshot& before, const std::string& after,
                                     MountsOutcome& outcome) {
  // The diff is made even under --check, which writes nothing but can still show it.
  outcome.diff = unifiedDiff(before.text, after, req_.fstabPath, req_.fstabPath);
  if (req_.check) {
    return {};
  }
  // write gets the snapshot that was read. If the file changed in between, the write fails with
  // kChangedMeanwhile instead of overwriting the other change.
  Result<Saved> saved = store_.write(before, after);
  if (!saved) {
    if (is(saved.error(), kChangedMeanwhile)) {
      return fail(fmt::format("{} changed since I read it; nothing was saved: run the command again",
                              req_.fstabPath));
    }
    return fail(saved.error());
  }
  outcome.backup = saved->backup;
  outcome.messages.push_back(fmt::format("Backup saved to {}", saved->backup));
  // systemd turns fstab lines into units only when told to read them again.
  if (pathKind(sv_.systemdMarker).value_or(PathKind::Missing) == PathKind::Folder &&
      sv_.lookPath("systemctl")) {
    // Reached only when the systemd marker is a folder and systemctl is found. Root runs it
    // directly, others through sudo -n. A failure becomes a warning message, because the file is
    // already saved.
    Result<void> reloaded;
    if (sv_.isRoot()) {
      CapturedRunner runner(sv_);
      reloaded = runner.run("systemctl", {"daemon-reload"});
    } else {
      Result<std::string> ran = root_.run({"systemctl", "daemon-reload"});
      reloaded = ran ? Result<void>{} : fail(ran.error());
    }
    outcome.messages.push_back(
        reloaded ? std::string("systemd read the new /etc/fstab (systemctl daemon-reload).")
                 : "warning: systemctl daemon-reload failed: " + reloaded.error().message());
  }
  return {};
}

Result<MountsOutcome> MountsCommand::set() {
  // Operands and flags are checked and the password is read before fstab is touched, so a bad
  // command line reads nothing from the system.
  std::optional<CIFSSource> source = splitServerAnswer(req_.positional[0]);
  if (!source) {
    return fail(fmt::format("{} is not //SERVER/SHARE", quoted(req_.positional[0])));
  }
  const std::string folder = cleanPath(trim(req_.positional[1]));
  if (!folder.starts_with('/')) {
    return fail(fmt::format("the mount folder {} is not absolute", quoted(req_.positional[1])));
  }
  // "default" is accepted here and turned into an empty vers below. The seal check treats an empty
  // vers as acceptable.
  if (req_.vers && *req_.vers != "3.1.1" && *req_.vers != "3.0" && *req_.vers != "2.1" &&
      *req_.vers != "1.0" && *req_.vers != "default") {
    return fail(fmt::format("--vers takes 3.1.1, 3.0, 2.1, 1.0 or default, not {}", quoted(*req_.vers)));
  }
  Result<std::optional<std::string>> password = givenPassword();
  if (!password) {
    return fail(password.error());
  }

  Result<Snapshot> before = readFstab();
  if (!before) {
    return fail(before.error());
  }
  const std::vector<FstabMountEntry> entries = parseCIFSMountEntries(before->text);
  // An existing line for the same folder is the starting point, so only the flagged fields change;
  // otherwise the defaults below apply.
  std::optional<FstabMountEntry> existing = findMountEntry(entries, folder);
  CIFSMountConfig config;
  if (existing) {
    std::optional<CIFSMountConfig> read = cifsMountConfigFromEntry(*existing);
    if (!read) {
      return fail(fmt::format("could not read mount details from {}", existing->displayName));
    }
    config = *read;
  } else {
    // A new mount gets the safe defaults: SMB 3.1.1, a boot that does not
    // wait for the server, and on systemd a mount on first use.
    config.autoMount = true;
    config.vers = std::string(kDefaultSMBVersion);
    config.noFail = true;
    config.netdev = true;
    config.mountTimeout = std::string(kDefaultMountTimeout);
    // automount, and with it the idle timeout, depends on whether the systemd marker is a folder.
    config.automount = pathKind(sv_.systemdMarker).value_or(PathKind::Missing) == PathKind::Folder;
    config.idleTimeout = config.automount ? std::string(kDefaultIdleTimeout) : "";
  }
  config.server = source->server;
  config.share = source->share;
  config.mountPoint = folder;
  if (req_.smb3) {
    config.fsType = "smb3";
  }
  // give trims and overwrites only when the flag was given. "--uid ' 1000 '" stores "1000", and an
  // empty value clears the field.
  auto give = [](const std::optional<std::string>& flag, std::string& field) {
    if (flag) {
      field = trim(*flag);
    }
  };
  give(req_.domain, config.domain);
  give(req_.uid, config.uid);
  give(req_.gid, config.gid);
  give(req_.fileMode, config.fileMode);
  give(req_.dirMode, config.dirMode);
  if (req_.vers) {
    config.vers = *req_.vers == "default" ? "" : *req_.vers;
  }
  if (req_.readOnly) {
    config.readOnly = *req_.readOnly;
  }
  if (req_.atStartup) {
    config.autoMount = *req_.atStartup;
  }
  if (req_.automount) {
    config.automount = *req_.automount;
    // Switching automount on keeps the current idle timeout or takes the default; switching it off
    // clears it. --idle-timeout is applied afterwards, so "--no-automount --idle-timeout 60" still
    // leaves 60.
    config.idleTimeout =
        config.automount ? defaultString(config.idleTimeout, std::string(kDefaultIdleTimeout)) : "";
  }
  give(req_.idleTimeout, config.idleTimeout);
  // Likewise, --nofail brings _netdev and a mount timeout (the current one or the default).
  // --no-nofail clears the timeout but leaves netdev as it was. --mount-timeout, applied below,
  // overrides either.
  if (req_.noFail) {
    config.noFail = *req_.noFail;
    if (config.noFail) {
      config.netdev = true;
      config.mountTimeout = defaultString(config.mountTimeout, std::string(kDefaultMountTimeout));
    } else {
      config.mountTimeout.clear();
    }
  }
  give(req_.mountTimeout, config.mountTimeout);
  if (req_.seal) {
    config.seal = *req_.seal;
  }
  // Checked after every flag is applied. Seal with vers=2.1 fails, while an empty vers or any vers
  // starting with '3' passes.
  if (config.seal && !config.vers.empty() && !config.vers.starts_with('3')) {
    return fail(fmt::format("--seal needs SMB 3: vers={} cannot encrypt", config.vers));
  }
  if (req_.multiuser) {
    config.multiuser = *req_.multiuser;
  }
  // --no-kerberos clears sec and cruid. A --cruid given at the same time is applied after this and
  // wins.
  if (req_.kerberos) {
    config.sec = *req_.kerberos ? "krb5" : "";
    if (!*req_.kerberos) {
      config.cruid.clear();
    }
  }
  give(req_.cruid, config.cruid);
  const bool kerberos = usesKerberos(config);
  // Kerberos use is judged from the merged config, so an existing krb5 line also refuses
  // --username and a password.
  if (kerberos && (password->has_value() || req_.username)) {
    return fail(
        "a mount that signs in with Kerberos keeps no user name or password: drop --username and "
        "the password");
  }

  // The credentials: the mount's own file, written after the line is saved.
  const std::string lineUsername = config.username;
  // The user name and password are taken off the line and go only into the credentials file. The
  // old values serve as the last fallback below.
  const std::string linePassword = config.password;
  config.username.clear();
  config.password.clear();
  std::optional<CIFSCredentials> stored;
  const std::string oldFile = config.credentialsFile.empty() ? "" : cleanPath(config.credentialsFile);
  if (kerberos) {
    config.credentialsFile.clear();
  } else {
    // files[i] belongs to entries[i]. Other lines naming the same file are counted, so a shared
    // file is not rewritten under them.
    int othersNaming = 0;
    const std::vector<std::string> files = credentialsFilesOf(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if ((!existing || entries[i].lineIndex != existing->lineIndex) && files[i] == oldFile) {
        ++othersNaming;
      }
    }
    // Only a file of the mount's own kind is read. Any other named file is neither read nor kept,
    // and the mount gets a new path.
    if (isOwnCIFSCredentialsFile(oldFile)) {
      Result<std::optional<CIFSCredentials>> read = readCredentials(oldFile);
      if (!read) {
        return fail(read.error());
      }
      stored = *read;
    }
    if (!isOwnCIFSCredentialsFile(oldFile) || othersNaming > 0) {
      config.credentialsFile = cifsCredentialsPath(config, entries);
    } else {
      config.credentialsFile = oldFile;
    }
    // What the file should hold: the flags, else what the file or the line held.
    config.username = req_.username ? trim(*req_.username) : stored ? stored->username : lineUsername;
    // For both user name and password the order is: the flag, then the stored file, then the old
    // line. A --domain given is kept; otherwise an empty domain is filled from the file.
    config.password = password->has_value() ? **password : stored ? stored->password : linePassword;
    if (!req_.domain && config.domain.empty() && stored) {
      config.domain = stored->domain;
    }
    if (config.username.empty()) {
      return fail("a mount needs --username (or --kerberos)");
    }
    // A new mount without a password source fails here. An existing one can keep the password from
    // its file or its line.
    if (!password->has_value() && !stored && linePassword.empty()) {
      return fail(fmt::format("{} has no password yet: give it with --password-stdin or --password-file",
                              existing ? existing->displayName : "a new mount"));
    }
  }
  // A lineIndex of -1 and an empty raw line ask for a new line; otherwise the plan replaces the
  // line found.
  Result<MountLinePlan> plan = planMountLine(before->text, config, existing ? existing->lineIndex : -1,
                                             existing ? existing->rawLine : "");
  if (!plan) {
    return fail(plan.error());
  }
  // The file is written when none was read, when it moves to another path, or when its contents
  // would differ. A Kerberos mount never writes one.
  const bool credentialsChange =
      !kerberos && (!stored || config.credentialsFile != oldFile || credentialsDiffer(config, *stored));
  MountsOutcome outcome;
  outcome.changed = plan->changed || credentialsChange;
  if (config.vers == "1.0") {
    outcome.messages.emplace_back(
        "warning: SMB 1.0 has no encryption and weak signing, and is the protocol WannaCry spread through: "
        "use "
        "it only for an old device on a network you trust");
  }
  const std::string name = fmt::format("//{}/{}", config.server, config.share);
  if (plan->changed) {
    TRY(saveText(*before, plan->newText, outcome));
    // Inserted at the front so the headline comes before the backup and reload messages that
    // saveText added.
    outcome.messages.insert(
        outcome.messages.begin(),
        fmt::format(
            fmt::runtime(existing
                             ? (req_.check ? "Mount {} on {} would be updated." : "Mount {} on {} updated.")
                             : (req_.check ? "Mount {} on {} would be added." : "Mount {} on {} added.")),
            name, folder));
  }
  // Under --check only the intent is reported, and the file is neither read for comparison again
  // nor written.
  if (credentialsChange) {
    if (req_.check) {
      outcome.messages.push_back(fmt::format("Would write credentials file {}", config.credentialsFile));
    } else {
      // After the line: a failed save of /etc/fstab leaves no secret behind.
      if (auto saved =
              saveCredentialsFile(config.credentialsFile, buildCIFSCredentials(config), sv_.isRoot(), root_);
          !saved) {
        // The wrap says whether the fstab line already went through, because the line is not
        // rolled back here.
        return fail(Error::wrap(plan->changed ? "the fstab line was saved, but" : "nothing was changed",
                                saved.error()));
      }
      outcome.messages.push_back(fmt::format("Credentials written to {}", config.credentialsFile));
    }
  }
  return outcome;
}

Result<MountsOutcome> MountsCommand::remove() {
  const std::string folder = cleanPath(trim(req_.positional[0]));
  Result<Snapshot> before = readFstab();
  if (!before) {
    return fail(before.error());
  }
  const std::vector<FstabMountEntry> entries = parseCIFSMountEntries(before->text);
  std::optional<FstabMountEntry> existing = findMountEntry(entries, folder);
  MountsOutcome outcome;
  // A folder with no line is not an error: the outcome comes back with changed false and no
  // messages.
  if (!existing) {
    return outcome;
  }
  Result<MountLinePlan> plan = planMountRemoval(before->text, existing->lineIndex, existing->rawLine);
  if (!plan) {
    return fail(plan.error());
  }
  outcome.changed = true;
  TRY(saveText(*before, plan->newText, outcome));
  outcome.messages.insert(
      outcome.messages.begin(),
      fmt::format(fmt::runtime(req_.check ? "Mount on {} would be removed." : "Mount on {} removed."),
                  folder));
  // The mount's own credentials file goes with its last line.
  const std::string file = credentialsFilesOf({*existing}).front();
  const std::vector<std::string> files = credentialsFilesOf(parseCIFSMountEntries(plan->newText));
  // The file is removed only when it is of the mount's own kind and no line left in the new text
  // names it. A file still named by another mount stays.
  if (isOwnCIFSCredentialsFile(file) && std::find(files.begin(), files.end(), file) == files.end()) {
    if (req_.check) {
      outcome.messages.push_back(fmt::format("Would remove credentials file {}", file));
    } else {
      Result<void> removed;
      if (sv_.isRoot()) {
        removed = removeFileIfPresent(file);
      } else if (removed = root_.permit(RootAsk{"", ""}); removed) {
        Result<std::string> ran = root_.run({"rm", "-f", "--", file});
        removed = ran ? Result<void>{} : fail(ran.error());
      }
      if (!removed) {
        return fail(Error::wrap("the line was removed, but the credentials file " + file + " was not",
                                removed.error()));
      }
      outcome.messages.push_back(fmt::format("Removed credentials file {}", file));
    }
  }
  // Removing the line does not unmount, so the user is told when the folder is still mounted.
  if (mountStateOf(parseMountInfo(readFile(sv_.mountInfoPath).value_or("")), folder) == MountState::Mounted) {
    outcome.messages.push_back(fmt::format("{} is still mounted: umount {} unmounts it", folder, folder));
  }
  return outcome;
}

CliResult MountsCommand::run() {
  CliResult result;
  // Errors go to err as text. With --json they also go to out as an object with changed false, so
  // a script always finds JSON on standard output.
  auto failed = [&](const Error& err) {
    result.status = 1;
    result.err = "error: " + visibleText(err.message()) + "\n";
    if (req_.json) {
      JsonWriter out;
      out.beginObject().key("changed").value(false).key("diff").value("").key("error").value(err.message());
      out.endObject();
      result.out = out.text() + "\n";
    }
    return result;
  };
  // list builds the JSON and the text together and chooses between them at the end.
  if (req_.verb == Verb::List) {
    JsonWriter json;
    json.beginObject().key("changed").value(false).key("diff").value("");
    std::string text;
    if (auto listed = list(json, text); !listed) {
      return failed(listed.error());
    }
    json.endObject();
    result.out = req_.json ? json.text() + "\n" : visibleLines(text);
    return result;
  }
  Result<MountsOutcome> outcome = req_.verb == Verb::Set ? set() : remove();
  if (!outcome) {
    return failed(outcome.error());
  }
  // The diff is printed only with --diff, though set and remove always compute it.
  const std::string diff = req_.diff ? outcome->diff : "";
  if (req_.json) {
    JsonWriter json;
    json.beginObject().key("changed").value(outcome->changed).key("diff").value(diff);
    if (!outcome->backup.empty()) {
      json.key("backup").value(outcome->backup);
    }
    json.key("messages").beginArray();
    for (const auto& m : outcome->messages) {
      json.value(m);
    }
    json.endArray().endObject();
    result.out = json.text() + "\n";
    return result;
  }
  std::string text;
  // Under --check the first line says whether anything would change. Otherwise that first line
  // appears only when nothing changed.
  if (req_.check) {
    text += outcome->changed ? "Something would change (check only: nothing was changed).\n"
                             : "Nothing would change.\n";
  } else if (!outcome->changed) {
    text += req_.verb == Verb::Set ? "The mount is already as asked; nothing changed.\n"
                                   : "There is no mount on that folder; nothing changed.\n";
  }
  for (const auto& m : outcome->messages) {
    text += m + "\n";
  }
  // Messages pass through visibleLines, but the diff is appended as it is.
  result.out = visibleLines(text) + diff;
  return result;
}

}  // namespace

std::string mountsUsageText(const std::string& program) {
  return fmt::format(
      "  {0} mounts list [--json] [--fstab F]\n"
      "    \tevery CIFS line of /etc/fstab, and whether it is mounted now\n"
      "  {0} mounts set //SERVER/SHARE FOLDER [--username U] [--password-stdin | --password-file F]\n"
      "      [--domain D] [--uid U] [--gid G] [--file-mode M] [--dir-mode M] [--read-only | --read-write]\n"
      "      [--automount | --no-automount] [--idle-timeout S] [--nofail | --no-nofail] [--mount-timeout S]\n"
      "      [--vers 3.1.1|3.0|2.1|1.0|default] [--seal | --no-seal] [--kerberos [--cruid U]] [--multiuser]\n"
      "      [--auto | --noauto] [--smb3] [--check] [--diff] [--json] [--fstab F]\n"
      "    \tadds the mount of FOLDER or changes only what the flags give; a new one gets vers=3.1.1,\n"
      "    \tnofail, _netdev and, on systemd, x-systemd.automount; the user name and password go into a\n"
      "    \tcredentials file only root can read, written after the line; other options stay as written\n"
      "  {0} mounts remove FOLDER [--check] [--diff] [--json] [--fstab F]\n"
      "    \tremoves the line (and its credentials file); the share stays mounted until unmounted\n"
      "  --password-stdin\tread the password from standard input (one line); never give it as an argument\n"
      "  --fstab\tthe fstab file to edit (default /etc/fstab)\n",
      program);
}

// Parse errors go through usageError. If the exact word "--json" is among the arguments, the error
// is also given as JSON; "-json" does not trigger it.
CliResult runMountsCommand(const std::string& program, const std::vector<std::string>& args,
                           const CliServices& services) {
  auto req = parseMounts(args);
  if (!req) {
    CliResult result = usageError(program, "mounts", req.error());
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
      JsonWriter out;
      out.beginObject().key("changed").value(false).key("diff").value("").key("error").value(req.error());
      out.endObject();
      result.out = out.text() + "\n";
    }
    return result;
  }
  if (req->verb == Verb::Help) {
    // Help exits with status 0 and writes the usage to err, leaving out empty.
    return CliResult{0, "", "\nCommands for client mounts:\n" + mountsUsageText(program)};
  }
  return MountsCommand(services, std::move(*req)).run();
}

}  // namespace tarnwick
