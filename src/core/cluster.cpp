/*
 * Decides whether a configuration is clustered, reads this node's CTDB status, puts node states
 * into words, and reloads Samba across the cluster. Every run goes through ClusterAccess: the
 * local runner when this account can reach ctdbd, the RootRoute otherwise. Permission is asked
 * once per operation, before the first root command. readCluster runs ctdb locally unless the
 * socket is plainly another account's, and it retries as root only when ctdb's answer says root is
 * needed. reloadEveryNode reads the status, sends reload-config, then pings, and turns the answers
 * into one NodeReload per node for nodeReloadLine, reloadWord and reloadNotes to word.
 */
#include "core/cluster.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {

// Returned through fail() without wrapping, here and by reloadEveryNode, so a caller can recognise
// them with is().
const Error kCtdbMissing("ctdb is not installed (it comes with the ctdb package)");
const Error kCtdbdNotRunning("ctdbd is not running on this node");

namespace {

const RootAsk kReadAsk{"The cluster's state can be read only by the administrator.", "Read it with sudo"};
const RootAsk kReloadAsk{"Reloading Samba on the cluster's nodes needs administrator permission.",
                         "Retry with sudo"};

// Where ctdb and Samba look for ctdbd when "ctdbd socket" is not set.
constexpr const char* kDefaultSocket = "/run/ctdb/ctdbd.socket";

// The nodes take one second to answer a ping: smbcontrol waits that long for
// answers, since it cannot know how many will come.
constexpr const char* kPingSeconds = "1";
// The longest ctdb may run.
constexpr const char* kMostSeconds = "10";

// The values of a [global] setting in file order; Samba reads the last one.
std::vector<std::string> globalValues(const Document& doc, std::string_view key) {
  // Every section whose name isGlobalSectionName contributes, so a file with two [global] sections
  // yields the values of both, in file order.
  std::vector<std::string> values;
  for (const auto& section : doc.sections) {
    if (!isGlobalSectionName(section->name)) {
      continue;
    }
    for (const Line& line : section->lines) {
      // Disabled lines and lines without a key are skipped, and keys are compared with
      // sambaNamesEqual rather than exactly.
      if (!line.disabled && !line.key.empty() && sambaNamesEqual(line.key.view(), key)) {
        values.push_back(line.value.str());
      }
    }
  }
  return values;
}

std::optional<bool> clusteringSetting(const Document& doc) {
  const std::vector<std::string> values = globalValues(doc, "clustering");
  // nullopt when the setting never appears, so clusteringEnabled can fall back. Otherwise only the
  // last value counts, and what it means is whatever parseSambaBool makes of it.
  return values.empty() ? std::nullopt : parseSambaBool(values.back());
}

// Whether Samba reads the registry's configuration after this file. Every
// include line is read where it stands, not only the last.
bool readsRegistry(const Document& doc) {
  // Any include value that names the registry is enough, wherever it stands among the others.
  for (const std::string& value : globalValues(doc, "include")) {
    if (sambaNamesEqual(value, "registry")) {
      return true;
    }
  }
  const std::vector<std::string> backend = globalValues(doc, "config backend");
  // config backend, unlike include, counts only by its last value.
  return !backend.empty() && sambaNamesEqual(backend.back(), "registry");
}

// With socket "/tmp/c.sock" this gives env CTDB_SOCKET=/tmp/c.sock ctdb -X -T 10 status. With no
// socket it gives ctdb -X -T 10 status, leaving ctdb its own default.
std::vector<std::string> statusArgv(const ClusterAccess& access) {
  std::vector<std::string> argv;
  if (!access.socket.empty()) {
    // One word: a socket path that begins with "-" is still no option of env.
    argv = {"env", "CTDB_SOCKET=" + access.socket};
  }
  // A ctdbd that hangs would keep ctdb waiting for two minutes by default.
  argv.insert(argv.end(), {"ctdb", "-X", "-T", kMostSeconds, "status"});
  return argv;
}

std::vector<std::string> smbcontrolArgv(const ClusterAccess& access,
                                        std::initializer_list<std::string> rest) {
  // Builds smbcontrol, then the arguments that point it at access.configPath, then the command
  // words, such as all reload-config.
  std::vector<std::string> argv{"smbcontrol"};
  for (const std::string& arg : smbcontrolConfigArgs(access.configPath)) {
    argv.push_back(arg);
  }
  argv.insert(argv.end(), rest);
  return argv;
}

// True when this account may not open the socket (it is root's, mode 0700):
// ctdb would only say so after trying.
bool socketIsAnothers(const ClusterAccess& access) {
  // AT_EACCESS checks with the effective ids, and W_OK is the permission a Unix socket needs for
  // connecting. Only EACCES and EPERM count. A socket that does not exist (ENOENT) gives false, so
  // the local run goes ahead and statusOf reports kCtdbdNotRunning.
  const std::string path = access.socket.empty() ? kDefaultSocket : access.socket;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

bool saysNeedsRoot(const ProgramAnswer& answer) {
  // Either ctdb failed to connect with EACCES, or a clustered Samba tool refused a non-root
  // account with its own message.
  return ctdbConnectErrno(answer.text) == EACCES ||
         answer.text.find("requires running as root") != std::string::npos;
}

std::string firstLine(std::string_view text) {
  // The first non-blank line, trimmed, with visibleText applied, so that a multi-line answer
  // becomes one line of an error.
  text = trimView(text);
  return visibleText(trimView(text.substr(0, text.find('\n'))));
}

// What a run that ended with a status other than 0 said, as an error.
Error answerError(const std::string& program, const ProgramAnswer& answer) {
  // With no text and status 3 the message is "ctdb status: exit status 3". Otherwise it is "ctdb
  // status: " plus the first line. Either way, Error::exited(status) is kept as the cause.
  const std::string said = firstLine(answer.text);
  return Error::withCause(
      said.empty() ? fmt::format("{}: exit status {}", program, answer.status) : program + ": " + said,
      Error::exited(answer.status));
}

Result<CtdbStatus> statusOf(const ProgramAnswer& answer) {
  if (answer.status == 0) {
    return parseCtdbStatus(answer.text);
  }
  // ENOENT (no socket file) and ECONNREFUSED (nothing listening) both mean that no ctdbd is there,
  // which is worded apart from other failures.
  if (const std::optional<int> code = ctdbConnectErrno(answer.text); code == ENOENT || code == ECONNREFUSED) {
    return fail(kCtdbdNotRunning);
  }
  return fail(answerError("ctdb status", answer));
}

Result<ProgramAnswer> runAsRoot(ClusterAccess& access, const std::vector<std::string>& argv) {
  // The route gives back text only; combinedAnswer turns it into a ProgramAnswer, so statusOf and
  // the callers read root runs and local runs alike. A failure of the route itself is wrapped as
  // "<program> as root".
  Result<std::string> text = access.root.run(combinedArgv(argv));
  if (!text) {
    return fail(Error::wrap(argv.front() + " as root", text.error()));
  }
  return combinedAnswer(std::move(*text));
}

// Permission for the root steps, or the error that says why there is none.
Result<void> permit(ClusterAccess& access, const RootAsk& ask, const std::string& needs) {
  // A refusal is reworded as "<needs> needs administrator permission" but keeps kRootDeclined as
  // its cause, so is() still matches it. Every other error passes through unchanged.
  if (Result<void> allowed = access.root.permit(ask); !allowed) {
    if (is(allowed.error(), kRootDeclined)) {
      return fail(Error::withCause(needs + " needs administrator permission", kRootDeclined));
    }
    return fail(allowed.error());
  }
  return {};
}

// ctdb status through the route, which the caller has been permitted.
Result<CtdbStatus> readAsRoot(ClusterAccess& access) {
  // Skips readCluster's checks: callers must have called permit first, and reloadEveryNode does
  // its ctdb lookup itself.
  Result<ProgramAnswer> answer = runAsRoot(access, statusArgv(access));
  if (!answer) {
    return fail(answer.error());
  }
  return statusOf(*answer);
}

bool missing(const ClusterAccess& access, const std::string& program) {
  // An empty lookPath means nothing counts as missing, so the run itself decides.
  return access.lookPath && !access.lookPath(program);
}

// Significant flags of a node: INACTIVE only sums up the others, and CTDB
// marks a node it cannot reach unhealthy too.
std::vector<std::string> significantFlags(const CtdbNode& node) {
  std::vector<std::string> flags;
  // A node flagged DISCONNECTED, UNHEALTHY and INACTIVE keeps only DISCONNECTED. If nothing is
  // left but the node is still not OK, its state stands in, so the line always names something.
  for (const std::string& word : node.flagWords()) {
    if (word == "INACTIVE" || (word == "UNHEALTHY" && node.disconnected)) {
      continue;
    }
    flags.push_back(word);
  }
  if (flags.empty() && !node.ok()) {
    flags.push_back(node.state());
  }
  return flags;
}

std::string capitalized(std::string text) {
  // Only an ASCII lowercase first letter changes: "node 0 (...)" becomes "Node 0 (...)".
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

}  // namespace

bool clusteringEnabled(const Document& file, const Document* registry) {
  // The registry is consulted only when the file reads it, and its value wins when it sets one.
  // Otherwise the file decides, and an unset or unreadable value means false.
  if (registry != nullptr && readsRegistry(file)) {
    if (std::optional<bool> said = clusteringSetting(*registry)) {
      return *said;
    }
  }
  return clusteringSetting(file).value_or(false);
}

std::string ctdbdSocket(const Document& doc) {
  const std::vector<std::string> values = globalValues(doc, "ctdbd socket");
  // The last value, trimmed; empty when the setting is absent, which statusArgv and
  // socketIsAnothers take as the default socket.
  return values.empty() ? std::string() : trim(values.back());
}

Result<CtdbStatus> readCluster(ClusterAccess& access) {
  // Checked first, so a missing ctdb is never reported as a permission or connection failure.
  if (missing(access, "ctdb")) {
    return fail(kCtdbMissing);
  }
  // The socket check avoids a local run that is bound to fail. The root account never takes the
  // route.
  if (!access.isRoot && socketIsAnothers(access)) {
    TRY(permit(access, kReadAsk, "reading the cluster's state"));
    return readAsRoot(access);
  }
  // A failure to start ctdb at all is wrapped here; a run that ends with a non-zero status is read
  // below.
  Result<ProgramAnswer> answer = runCombined(access.runner, statusArgv(access));
  if (!answer) {
    return fail(Error::wrap("ctdb status", answer.error()));
  }
  // Only a run that both failed and says root is needed is retried through the route. Other
  // failures, including those of root's own run, go to statusOf.
  if (answer->status != 0 && !access.isRoot && saysNeedsRoot(*answer)) {
    TRY(permit(access, kReadAsk, "reading the cluster's state"));
    return readAsRoot(access);
  }
  return statusOf(*answer);
}

std::string nodeName(const CtdbNode& node) {
  return fmt::format("node {} ({}{})", node.pnn, visibleText(node.address),
                     node.thisNode ? ", this node" : "");
}

std::string clusterSummary(const CtdbStatus& status) {
  const std::size_t total = status.nodes.size();
  const std::size_t ok = status.okCount();
  // With 5 nodes and 2 OK, the start is "Cluster of 5 nodes: 2 OK", with "node" singular only for
  // exactly one node.
  std::string line = fmt::format("Cluster of {} node{}: ", total, total == 1 ? "" : "s");
  if (ok == total) {
    return line + "all OK";
  }
  constexpr std::size_t kNamed = 3;
  line += fmt::format("{} OK", ok);
  std::size_t named = 0;
  for (const CtdbNode& node : status.nodes) {
    if (node.ok()) {
      continue;
    }
    // With 5 nodes and none OK, three are named and the fourth stops the loop with rest = 5 - 0 -
    // 3 = 2, giving ", and 2 more not OK". With exactly three not OK, the loop ends before this
    // branch and no count is added.
    if (named == kNamed) {
      const std::size_t rest = total - ok - kNamed;
      return line + fmt::format(", and {} more not OK", rest);
    }
    line += fmt::format(", {} {}", nodeName(node), node.state());
    ++named;
  }
  return line;
}

std::string stateInWords(std::string_view state) {
  // States other than those listed get a generic phrase, so any new CTDB flag still yields a
  // sentence.
  if (state == "OK") {
    return "it is healthy";
  }
  if (state == "DISCONNECTED") {
    return "the other nodes cannot reach it; it may be shut down, or its ctdbd stopped";
  }
  if (state == "UNKNOWN") {
    return "this node does not know its state, having not heard from it";
  }
  if (state == "BANNED") {
    return "CTDB banned it from the cluster for a while after it misbehaved (failed recoveries, for example)";
  }
  if (state == "STOPPED") {
    return "an administrator stopped it (ctdb stop): it takes no part in the cluster until ctdb continue";
  }
  if (state == "UNHEALTHY") {
    return "a service on it failed CTDB's health check (ctdb scriptstatus there says which)";
  }
  if (state == "DISABLED") {
    return "an administrator disabled it (ctdb disable): it serves no public addresses until ctdb enable";
  }
  if (state == "PARTIALLYONLINE") {
    return "some of its network interfaces are down (ctdb ifaces there says which)";
  }
  if (state == "INACTIVE") {
    return "it takes no part in the cluster";
  }
  return "CTDB reports it so";
}

std::vector<std::string> unhealthyNodeLines(const CtdbStatus& status) {
  std::vector<std::string> lines;
  for (const CtdbNode& node : status.nodes) {
    if (node.ok()) {
      continue;
    }
    // Flags are joined by " and " and their meanings by "; ": a stopped and disabled node gives
    // "is STOPPED and DISABLED: an administrator stopped it ...; an administrator disabled it
    // ...".
    const std::vector<std::string> flags = significantFlags(node);
    std::vector<std::string> meanings;
    for (const std::string& flag : flags) {
      meanings.push_back(stateInWords(flag));
    }
    lines.push_back(
        fmt::format("Cluster {} is {}: {}.", nodeName(node), join(flags, " and "), join(meanings, "; ")));
  }
  return lines;
}

Result<std::vector<NodeReload>> reloadEveryNode(ClusterAccess& access) {
  // A clustered Samba's tools refuse every account but root, so an ordinary
  // account goes through the route for all three steps, asked once.
  const bool viaRoot = !access.isRoot;
  // For a root account, readCluster does its own ctdb check and needs no permission, so only the
  // route path checks and asks here, once for all three steps.
  if (viaRoot) {
    if (missing(access, "ctdb")) {
      return fail(kCtdbMissing);
    }
    TRY(permit(access, kReloadAsk, "reloading Samba on the cluster's nodes"));
  }
  // The only failure returned apart from a cancel. Every later failure is recorded on the nodes.
  Result<CtdbStatus> status = viaRoot ? readAsRoot(access) : readCluster(access);
  if (!status) {
    return fail(status.error());
  }
  // Both branches give failures to start a common shape: local ones are wrapped with the program's
  // name, root ones inside runAsRoot.
  const auto run = [&](const std::vector<std::string>& argv) -> Result<ProgramAnswer> {
    if (viaRoot) {
      return runAsRoot(access, argv);
    }
    Result<ProgramAnswer> answer = runCombined(access.runner, argv);
    if (!answer) {
      return fail(Error::wrap(argv.front(), answer.error()));
    }
    return answer;
  };

  // notSent holds why reload-config never reached Samba; answered holds the node numbers whose
  // Samba answered the ping.
  std::optional<Error> notSent;
  std::set<int> answered;
  // A missing smbcontrol does not end the call: every connected node is marked Failed with this
  // message.
  if (missing(access, "smbcontrol")) {
    notSent = Error("smbcontrol is not installed");
  } else if (Result<ProgramAnswer> sent = run(smbcontrolArgv(access, {"all", "reload-config"})); !sent) {
    // A cancel ends the whole call; any other error only marks the nodes.
    if (is(sent.error(), kCancelled)) {
      return fail(sent.error());
    }
    notSent = sent.error();
  } else if (sent->status != 0) {
    notSent = answerError("smbcontrol", *sent);
  } else {
    // No answer at all is smbcontrol's failure too; it leaves the set empty.
    Result<ProgramAnswer> pongs = run(smbcontrolArgv(access, {"-t", kPingSeconds, "all", "ping"}));
    if (!pongs && is(pongs.error(), kCancelled)) {
      return fail(pongs.error());
    }
    if (pongs) {
      answered = pongNodes(pongs->text);
    }
  }

  std::vector<NodeReload> nodes;
  for (const CtdbNode& node : status->nodes) {
    // Down is checked first, so a disconnected node is never marked Failed, even when nothing was
    // sent.
    NodeReload reload{node, NodeReloaded::Failed, ""};
    if (!node.connected()) {
      reload.outcome = NodeReloaded::Down;
    } else if (notSent) {
      reload.outcome = NodeReloaded::Failed;
      reload.error = notSent->message();
    } else {
      reload.outcome = answered.contains(node.pnn) ? NodeReloaded::Yes : NodeReloaded::NoSamba;
    }
    nodes.push_back(std::move(reload));
  }
  return nodes;
}

std::string nodeReloadLine(const NodeReload& reload) {
  std::string who = capitalized(nodeName(reload.node));
  if (!reload.node.ok() && reload.outcome != NodeReloaded::Down) {
    who += ", " + reload.node.state();
  }
  switch (reload.outcome) {
    case NodeReloaded::Yes:
      return who + ": reloaded.";
    case NodeReloaded::NoSamba:
      return who +
             ": no Samba answered there, so nothing reloaded; smbd reads the new settings when it starts.";
    case NodeReloaded::Down:
      return fmt::format("{}: down ({}), so it did not reload.", who, reload.node.state());
    case NodeReloaded::Failed:
      break;
  }
  // Failed, and any value outside the enum, ends up here with the error made visible.
  return fmt::format("{}: not reloaded: {}.", who, visibleText(reload.error));
}

std::string_view reloadWord(NodeReloaded outcome) {
  switch (outcome) {
    case NodeReloaded::Yes:
      return "reloaded";
    case NodeReloaded::NoSamba:
      return "no-samba";
    case NodeReloaded::Down:
      return "down";
    case NodeReloaded::Failed:
      break;
  }
  // Any value outside the enum is also reported as "failed".
  return "failed";
}

std::vector<std::string> reloadNotes(const std::vector<NodeReload>& nodes, ChangeKept kept,
                                     const std::string& configPath) {
  // Registry notes first, then file notes, each worked out as if it were the only kind.
  if (kept == ChangeKept::Both) {
    std::vector<std::string> notes = reloadNotes(nodes, ChangeKept::Registry, configPath);
    for (std::string& note : reloadNotes(nodes, ChangeKept::File, configPath)) {
      notes.push_back(std::move(note));
    }
    return notes;
  }
  if (kept == ChangeKept::File) {
    // A single node has no other nodes to miss the change, so there is nothing to say.
    if (nodes.size() < 2) {
      return {};
    }
    return {
        fmt::format("The change is in {} on this node. The other nodes read their own smb.conf, so it "
                    "reaches them only where they share this file; shares kept in the registry reach every "
                    "node.",
                    visibleText(configPath))};
  }
  // With nodes 1 and 2 down, this gives "... which node 1 (...) and node 2 (...) read when they
  // come back"; with one down, "reads when it comes back".
  std::vector<std::string> down;
  for (const NodeReload& node : nodes) {
    if (node.outcome == NodeReloaded::Down) {
      down.push_back(nodeName(node.node));
    }
  }
  if (down.empty()) {
    return {};
  }
  return {fmt::format("The change is kept in the registry, which {} read{} when {} back.",
                      join(down, " and "), down.size() == 1 ? "s" : "",
                      down.size() == 1 ? "it comes" : "they come")};
}

}  // namespace tarnwick
