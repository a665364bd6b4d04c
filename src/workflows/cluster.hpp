#pragma once
// The cluster as the dialogues show it: the server menu's line about it, and
// the health check's lines about its nodes.

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

// The server menu's line about the cluster ("Cluster of 3 nodes: 2 OK, node 2
// (127.0.0.3) DISCONNECTED"), or nullopt when the configuration is not
// clustered. It never asks: where the cluster's state is root's, it is read
// through sudo only when sudo needs no password now, and otherwise the line
// says where it can be read.
[[nodiscard]] std::optional<std::string> clusterStatusLine(App& app, const Document& doc);

// The health check's lines about the cluster: one for each node that is not
// healthy, its state in plain words, or why the cluster could not be read.
// Nothing when the configuration is not clustered. Reading may ask for sudo;
// only a cancel is an error.
[[nodiscard]] Result<std::vector<std::string>> clusterHealthLines(App& app, const Document& doc);

}  // namespace tarnwick
