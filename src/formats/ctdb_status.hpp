#pragma once
// What a CTDB cluster says of itself: its nodes and their states from
// `ctdb -X status`, and which nodes' Samba answered `smbcontrol all ping`
// (on a clustered Samba a broadcast reaches every connected node through
// ctdbd, and each answer names its node).

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// One node of the cluster, with CTDB's flags.
struct CtdbNode {
  int pnn = -1;         // CTDB's node number, from 0
  std::string address;  // its private address, as CTDB prints it
  bool disconnected = false;
  bool unknown = false;
  bool banned = false;
  bool disabled = false;
  bool unhealthy = false;
  bool stopped = false;
  bool inactive = false;  // CTDB's summary: banned, stopped or disconnected
  bool partiallyOnline = false;
  bool thisNode = false;  // the node whose ctdbd answered

  // No flag at all: "OK" in ctdb status.
  [[nodiscard]] bool ok() const;
  // Messages reach it: every node but a disconnected one.
  [[nodiscard]] bool connected() const { return !disconnected; }
  // CTDB's words for the flags that are set, in the order ctdb status prints
  // them ("DISCONNECTED", "UNHEALTHY", "INACTIVE"); empty when OK.
  [[nodiscard]] std::vector<std::string> flagWords() const;
  // The one word that says most: "OK", or the gravest flag (DISCONNECTED
  // before BANNED before STOPPED, ...).
  [[nodiscard]] std::string state() const;

  friend bool operator==(const CtdbNode&, const CtdbNode&) = default;
};

struct CtdbStatus {
  std::vector<CtdbNode> nodes;

  // The node that answered, or null when none says so.
  [[nodiscard]] const CtdbNode* thisNode() const;
  [[nodiscard]] std::size_t okCount() const;
};

// The nodes of `ctdb -X status`: fields between "|", a first row naming the
// columns. Columns are found by their names, so a CTDB that adds one still
// reads, and a missing flag column reads as not set; rows after the table of
// nodes (another table) end it. No table, a row without a number or an
// address, or a number given twice is an error.
[[nodiscard]] Result<CtdbStatus> parseCtdbStatus(std::string_view text);

// The errno of ctdb's "connect() failed, errno=13" when it could not reach
// ctdbd's socket: 13 (EACCES) when the socket is another account's, 2
// (ENOENT) or 111 (ECONNREFUSED) when no ctdbd runs. Nullopt otherwise.
[[nodiscard]] std::optional<int> ctdbConnectErrno(std::string_view text);

// The nodes of the answers to `smbcontrol all ping` on a clustered Samba
// ("PONG from pid 1:17054", "PONG from pid 1:17054.3"). A Samba that is not
// clustered names no node ("PONG from pid 17054").
[[nodiscard]] std::set<int> pongNodes(std::string_view text);

}  // namespace tarnwick
