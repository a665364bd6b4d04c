#pragma once
// What the firewalls of a Linux server say about themselves, read for one
// question: may clients reach SMB (TCP 445, and the NetBIOS ports 137-139)?
// The texts are the answers of `ufw status verbose`, `firewall-cmd
// --list-all` (or `firewall-offline-cmd --list-all`) and `nft list ruleset`.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One port a client needs, with its protocol ("tcp" or "udp").
struct SmbPort {
  int port = 0;
  std::string protocol;
  friend bool operator==(const SmbPort&, const SmbPort&) = default;
};

// TCP 445; with NetBIOS also UDP 137 and 138 and TCP 139 (nmbd's name and
// datagram services and the old session service).
[[nodiscard]] std::vector<SmbPort> smbPorts(bool netbios);

// The answer to "which of these ports does this firewall let in": the ports
// it does not, in the order asked. Empty: everything asked for is allowed.
struct PortVerdict {
  std::vector<SmbPort> blocked;
};

// `ufw status verbose`.
struct UfwStatus {
  bool active = false;
  std::string defaultIncoming;  // "deny", "reject" or "allow"; empty when not said
  struct Rule {
    std::string to;      // "445/tcp", "Samba", "139,445/tcp", "10.0.0.2 445/tcp"
    std::string action;  // "ALLOW IN", "DENY IN", "LIMIT IN", "ALLOW OUT", ...
    std::string from;
  };
  std::vector<Rule> rules;
};
[[nodiscard]] UfwStatus parseUfwStatus(std::string_view text);
// ufw takes the first rule that matches, then the default policy. An
// application profile counts by the ports of ufw's own Samba and CIFS profiles.
[[nodiscard]] PortVerdict ufwVerdict(const UfwStatus& status, const std::vector<SmbPort>& ports);

// `firewall-cmd --list-all` of one zone.
struct FirewalldZone {
  std::string name;
  std::string target;  // "default", "ACCEPT", "DROP", "%%REJECT%%"
  std::vector<std::string> services;
  std::vector<std::string> ports;  // "445/tcp", "137-139/udp"
};
[[nodiscard]] FirewalldZone parseFirewalldZone(std::string_view text);
[[nodiscard]] PortVerdict firewalldVerdict(const FirewalldZone& zone, const std::vector<SmbPort>& ports);

// `nft list ruleset`: the base chains on the input hook, each with its policy
// and the ports its rules (and the chains they jump to) accept.
struct NftInputChain {
  std::string family;  // "inet", "ip", "ip6"
  std::string table;
  std::string chain;
  std::string policy;  // "accept" or "drop"
  PortVerdict verdict;
};
struct NftRuleset {
  std::vector<NftInputChain> inputChains;
};
// Reads the ruleset for the ports asked. A rule is read as accepting a port
// when it says `accept` and names the port after `dport` (alone, in a set
// `{ 139, 445 }` or in a range `137-139`) with its protocol or `th`; a rule
// with other conditions (an address, an interface) is read the same way, so
// the verdict is what the ruleset allows to somebody.
[[nodiscard]] NftRuleset parseNftRuleset(std::string_view text, const std::vector<SmbPort>& ports);

// A name nft may be given as a word of its command line: letters, digits, "_",
// "." and "-", beginning with a letter or "_". nft joins its arguments into one
// text it parses again, so any other character could add a rule of its own.
[[nodiscard]] bool plainNftName(std::string_view name);

}  // namespace tarnwick
