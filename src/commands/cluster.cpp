// The reload of every node's Samba after a command saved a clustered
// configuration, and its part of the output.

#include "core/cluster.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "commands/share_command.hpp"

namespace tarnwick::cli {

void Command::reloadCluster(Outcome& outcome) {
  if (!outcome.fileChanged || req_.check) {
    return;
  }
  // The file as saved says whether it is clustered and where ctdbd listens.
  Result<Read> read = readConfig();
  if (!read || !clusteringEnabled(read->doc)) {
    return;
  }
  ClusterAccess access{runner_, root_, sv_.isRoot(), path_, ctdbdSocket(read->doc), sv_.lookPath};
  Result<std::vector<NodeReload>> nodes = reloadEveryNode(access);
  ClusterReload reload;
  if (nodes) {
    reload.nodes = std::move(*nodes);
  } else {
    reload.error = nodes.error().message();
    warn("the change is saved, but I couldn't reload Samba on the cluster: " + reload.error);
  }
  outcome.reload = std::move(reload);
}

std::string Command::reloadText(const Outcome& outcome) const {
  if (!outcome.reload || outcome.reload->nodes.empty()) {
    return "";
  }
  const std::vector<NodeReload>& nodes = outcome.reload->nodes;
  std::string text = fmt::format("Samba on the {} nodes of the cluster:\n", nodes.size());
  for (const NodeReload& node : nodes) {
    text += "  " + nodeReloadLine(node) + "\n";
  }
  // A change of the registry reaches every node; one of this node's file
  // only this node.
  const bool registry = std::ranges::find(outcome.saved, StoreKind::Registry) != outcome.saved.end();
  const bool file = std::ranges::find(outcome.saved, StoreKind::File) != outcome.saved.end();
  const ChangeKept kept = registry && file ? ChangeKept::Both
                          : registry       ? ChangeKept::Registry
                                           : ChangeKept::File;
  for (const std::string& note : reloadNotes(nodes, kept, path_)) {
    text += note + "\n";
  }
  return text;
}

void Command::reloadJson(const Outcome& outcome, JsonWriter& json) const {
  if (!outcome.reload) {
    return;
  }
  json.key("reload").beginObject();
  if (!outcome.reload->error.empty()) {
    json.key("error").value(outcome.reload->error);
  }
  json.key("nodes").beginArray();
  for (const NodeReload& node : outcome.reload->nodes) {
    json.beginObject()
        .key("node")
        .value(static_cast<long long>(node.node.pnn))
        .key("address")
        .value(node.node.address)
        .key("this_node")
        .value(node.node.thisNode)
        .key("state")
        .value(node.node.state())
        .key("result")
        .value(reloadWord(node.outcome));
    if (!node.error.empty()) {
      json.key("error").value(node.error);
    }
    json.endObject();
  }
  json.endArray().endObject();
}

}  // namespace tarnwick::cli
