/*
 * Turns ctdb's state into the text the dialogues show: a status line for the menu and health-check
 * lines about the nodes. Both return nothing when the configuration is not clustered. Both build
 * their access through accessFor, so they differ only in the root route, which decides whether
 * sudo may ask. A read failure is worded through unreadable.
 */
#include "workflows/cluster.hpp"

#include <fmt/format.h>

#include "app/privilege.hpp"
#include "core/cluster.hpp"

namespace tarnwick {
namespace {

ClusterAccess accessFor(App& app, RootRoute& root, const Document& doc) {
  return ClusterAccess{app.runner(),      root, app.isRoot(), app.configPath, ctdbdSocket(doc),
                       app.lookPathFunc()};
}

// Why the cluster could not be read, as the rest of a sentence.
std::string unreadable(const Error& err) {
  if (is(err, kCtdbMissing)) {
    return "ctdb is not installed, so I can't read its nodes";
  }
  if (is(err, kCtdbdNotRunning)) {
    return "ctdbd is not running on this node, so I can't read its nodes";
  }
  if (is(err, kRootDeclined)) {
    return "reading its nodes needs administrator permission";
  }
  // Any other failure keeps its own message after the fixed wording.
  return "I couldn't read its nodes: " + err.message();
}

}  // namespace

std::optional<std::string> clusterStatusLine(App& app, const Document& doc) {
  if (!clusteringEnabled(doc)) {
    return std::nullopt;
  }
  PasswordlessRoot passwordless(app);
  ClusterAccess access = accessFor(app, passwordless, doc);
  Result<CtdbStatus> status = readCluster(access);
  if (status) {
    return clusterSummary(*status);
  }
  // Only a declined root points to the health check, whose route may ask for sudo; other failures
  // end with a plain full stop.
  if (is(status.error(), kRootDeclined)) {
    return "Cluster (clustering = yes): " + unreadable(status.error()) +
           "; Health check (h) reads them with sudo.";
  }
  return "Cluster (clustering = yes): " + unreadable(status.error()) + ".";
}

Result<std::vector<std::string>> clusterHealthLines(App& app, const Document& doc) {
  if (!clusteringEnabled(doc)) {
    return std::vector<std::string>{};
  }
  DialogueRoot root(app);
  ClusterAccess access = accessFor(app, root, doc);
  Result<CtdbStatus> status = readCluster(access);
  if (!status) {
    // A cancel goes back to the caller as an error; any other failure becomes a single line of the
    // report.
    if (is(status.error(), kCancelled)) {
      return fail(status.error());
    }
    return std::vector<std::string>{"The configuration is clustered (clustering = yes), but " +
                                    unreadable(status.error()) + "."};
  }
  return unhealthyNodeLines(*status);
}

}  // namespace tarnwick
