#pragma once
// Whether the firewall of this system lets clients reach Samba, and the rule
// that would: ufw, firewalld or a plain nftables ruleset, asked in that order
// (ufw and firewalld write nftables rules of their own, which are theirs to
// change). Every command is shown to the user before it runs.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/root.hpp"
#include "formats/firewall_rules.hpp"
#include "system/process.hpp"

namespace tarnwick {

enum class FirewallKind { None, Ufw, Firewalld, Nftables };

[[nodiscard]] std::string firewallName(FirewallKind kind);

struct FirewallScope {
  CommandRunner& runner;
  RootRoute& root;
  bool isRoot = false;
  bool netbios = true;  // also the ports 137-139
  // ufw says here whether it starts (readable by all, unlike its rules).
  std::string ufwConfig = "/etc/ufw/ufw.conf";
};

struct FirewallReport {
  FirewallKind kind = FirewallKind::None;
  bool known = true;                          // false: the rules could not be read (detail says why)
  std::vector<SmbPort> blocked;               // the SMB ports it does not let in
  std::string detail;                         // why the rules are unknown, or where they block
  std::vector<std::vector<std::string>> fix;  // the commands that let SMB in, in order

  [[nodiscard]] bool allowsSmb() const { return known && blocked.empty(); }
};

// Finds the active firewall and reads its rules (through the root route when
// only root may read them). Rules that cannot be read are a report that says
// so; the error is only a cancel of the route's question.
[[nodiscard]] Result<FirewallReport> readFirewall(FirewallScope& scope);

// The commands that let SMB in through this firewall: `ufw allow samba`;
// `firewall-cmd --permanent --add-service=samba` then `firewall-cmd --reload`;
// for nftables, `nft insert rule FAMILY TABLE CHAIN tcp dport ... accept` in
// each input chain that drops SMB (an accept in a table of its own would not
// do: nftables drops a packet that any base chain drops). A chain whose name
// nft could read as more than a name gets no command.
[[nodiscard]] std::vector<std::vector<std::string>> firewallFixCommands(
    FirewallKind kind, const std::vector<NftInputChain>& chains, bool netbios);

// Runs the report's fix, with the user's own rights first and then through
// the root route.
[[nodiscard]] Result<void> allowSmbThroughFirewall(FirewallScope& scope, const FirewallReport& report);

// A command line as the user may type it again (words with blanks or shell
// characters in single quotes).
[[nodiscard]] std::string shellLine(const std::vector<std::string>& argv);

// "TCP 445", "TCP 445, UDP 137, UDP 138 and TCP 139".
[[nodiscard]] std::string portsText(const std::vector<SmbPort>& ports);

// One line for people: "Firewall (ufw): SMB is allowed." and so on.
[[nodiscard]] std::string firewallLine(const FirewallReport& report);

}  // namespace tarnwick
