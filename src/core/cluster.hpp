#pragma once
// A configuration that a CTDB cluster serves: whether it is one, the cluster's
// nodes and their states as this node's ctdbd reports them, and the reload of
// Samba on every node after a change, through CTDB's messaging. What both
// doors share. ctdbd's socket is root's, and a clustered Samba's tools refuse
// every other account ("Cluster mode requires running as root"), so an
// ordinary account reaches them through the RootRoute.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/root.hpp"
#include "formats/ctdb_status.hpp"
#include "formats/smb_conf.hpp"
#include "system/process.hpp"

namespace tarnwick {

// The kinds of failure a door words on its own.
extern const Error kCtdbMissing;      // ctdb is not installed
extern const Error kCtdbdNotRunning;  // no ctdbd answers on this node

// clustering = yes in [global]: Samba reads the file, then the registry's
// [global] where the file includes it (include = registry, or config backend
// = registry), so the registry's word decides when it has one. registry is
// the registry's configuration (`net conf list`), or null when none was read.
[[nodiscard]] bool clusteringEnabled(const Document& file, const Document* registry = nullptr);

// The socket of this node's ctdbd that Samba uses ("ctdbd socket"); empty for
// CTDB's own default.
[[nodiscard]] std::string ctdbdSocket(const Document& doc);

// Where the cluster is and how to reach root.
struct ClusterAccess {
  CommandRunner& runner;
  RootRoute& root;
  bool isRoot = false;
  std::string configPath;
  std::string socket;     // ctdbdSocket of the configuration
  LookPathFunc lookPath;  // empty: every program is taken to be there
};

// `ctdb -X status` of this node's ctdbd: through the route when its socket is
// another account's (a socket the account may not open, or ctdb saying so).
// kCtdbMissing without ctdb, kCtdbdNotRunning when no ctdbd answers.
[[nodiscard]] Result<CtdbStatus> readCluster(ClusterAccess& access);

// "node 2 (127.0.0.3)", or "node 0 (127.0.0.1, this node)"; the address is
// shown without its control characters.
[[nodiscard]] std::string nodeName(const CtdbNode& node);

// The cluster in one line: "Cluster of 3 nodes: 2 OK, node 2 (127.0.0.3)
// DISCONNECTED"; every node OK gives "Cluster of 3 nodes: all OK". At most
// three nodes are named, then how many more are not OK.
[[nodiscard]] std::string clusterSummary(const CtdbStatus& status);

// What a state of a node means, in plain words ("an administrator stopped it
// (ctdb stop): it takes no part in the cluster until ctdb continue").
[[nodiscard]] std::string stateInWords(std::string_view state);

// One line for each node that is not OK, its state in plain words: "Cluster
// node 2 (127.0.0.3) is DISCONNECTED: the other nodes cannot reach it; it may
// be shut down, or its ctdbd stopped."
[[nodiscard]] std::vector<std::string> unhealthyNodeLines(const CtdbStatus& status);

// What the reload did on one node.
enum class NodeReloaded {
  Yes,      // its Samba answered after the reload was sent
  NoSamba,  // connected, but no Samba answered there
  Down,     // disconnected: nothing reaches it
  Failed,   // the reload could not be sent
};

struct NodeReload {
  CtdbNode node;
  NodeReloaded outcome = NodeReloaded::Failed;
  std::string error;  // for Failed: why
};

// Sends reload-config to the Samba of every connected node (`smbcontrol all
// reload-config`, which a clustered Samba broadcasts through ctdbd), then
// pings them all for a second (`smbcontrol -t 1 all ping`) to learn which
// nodes' Samba answered after it. Nothing waits for a node that is down. The
// error is only for a cluster that cannot be read (or a cancel); a reload that
// could not be sent fails each connected node, with its reason.
[[nodiscard]] Result<std::vector<NodeReload>> reloadEveryNode(ClusterAccess& access);

// "Node 0 (127.0.0.1, this node): reloaded.", "Node 1 (127.0.0.2): down
// (DISCONNECTED), so it did not reload.", ...
[[nodiscard]] std::string nodeReloadLine(const NodeReload& reload);
// The outcome in one word, for JSON: "reloaded", "no-samba", "down", "failed".
[[nodiscard]] std::string_view reloadWord(NodeReloaded outcome);

// Where a change was kept: this node's smb.conf, Samba's registry, which
// every node of a cluster reads, or both.
enum class ChangeKept { File, Registry, Both };

// What the reload leaves to say of the change: a change in the registry is
// kept for the nodes that were down, which read it when they come back; the
// other nodes read their own smb.conf, so a change of this node's file reaches
// them only where they share it.
[[nodiscard]] std::vector<std::string> reloadNotes(const std::vector<NodeReload>& nodes, ChangeKept kept,
                                                   const std::string& configPath);

}  // namespace tarnwick
