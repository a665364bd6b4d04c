/*
 * Reads the texts of ufw, firewalld and nft and answers, for each, which of the asked SMB ports it
 * does not let in. For ufw and firewalld a parse step turns the text into plain records and a
 * separate verdict step weighs them against the ports. For nft, parseNftRuleset does both: it
 * reads the chains, then follows jumps from each input-hook chain to gather what is accepted. All
 * three formats match ports through rangeCovers, which takes a single number, a range joined by
 * "-" or ":", or a service name of the SMB ports.
 */
#include "formats/firewall_rules.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// Splits at runs of blanks and tabs, so leading, trailing and repeated blanks give no empty words:
// " a \tb " gives {"a", "b"}.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      ++i;
    }
    if (i > start) {
      out.emplace_back(line.substr(start, i - start));
    }
  }
  return out;
}

// The whole text must be a decimal number from 0 to 65535: "445/tcp" fails because parsing stops
// at the slash, and "" fails to parse at all.
std::optional<int> number(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

// "445", "137-139" (nft, firewalld) or "137:139" (ufw), or a service name as
// /etc/services spells the SMB ports.
bool rangeCovers(std::string_view item, int port) {
  static const std::map<std::string, int, std::less<>> kNames = {
      {"netbios-ns", 137}, {"netbios-dgm", 138}, {"netbios-ssn", 139}, {"microsoft-ds", 445}};
  // Service names match exactly and case-sensitively, and each stands for one port: "microsoft-ds"
  // covers 445 only.
  if (auto named = kNames.find(item); named != kNames.end()) {
    return named->second == port;
  }
  // The first "-" or ":" splits a range: "137:139" for 138 reads 137 and 139 and covers it. A side
  // that is not a number ("137-") covers nothing, and so does a reversed range such as "139-137".
  std::size_t sep = item.find_first_of("-:");
  if (sep == std::string_view::npos) {
    return number(item) == port;
  }
  auto low = number(item.substr(0, sep));
  auto high = number(item.substr(sep + 1));
  return low && high && *low <= port && port <= *high;
}

// "139,445/tcp", "445", "137:139/udp": the ports of one ufw or firewalld
// port field, for any protocol when none is named.
bool portFieldCovers(std::string_view field, const SmbPort& want) {
  std::string_view ports = field;
  // A named protocol must equal the wanted one: "445/udp" never covers TCP 445.
  if (std::size_t slash = field.find('/'); slash != std::string_view::npos) {
    if (field.substr(slash + 1) != want.protocol) {
      return false;
    }
    ports = field.substr(0, slash);
  }
  // Walks the comma list: "139,445" for 445 tries "139", then "445". An empty item between commas
  // is no number and covers nothing.
  while (!ports.empty()) {
    std::size_t comma = ports.find(',');
    if (rangeCovers(ports.substr(0, comma), want.port)) {
      return true;
    }
    ports = comma == std::string_view::npos ? std::string_view() : ports.substr(comma + 1);
  }
  return false;
}

bool looksLikePortField(std::string_view token) {
  const std::string_view ports = token.substr(0, token.find('/'));
  return !ports.empty() && ports.front() != ':' && std::all_of(ports.begin(), ports.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ',' || c == ':';
  });
}

// ufw's and firewalld's own names for Samba's ports; each of them opens all four.
bool samba(std::string_view name) {
  // Compared case-insensitively, so "Samba" and "SAMBA" both count.
  const std::string lower = toLower(name);
  return lower == "samba" || lower == "cifs" || lower == "samba-dc";
}

// The columns of one line of ufw's table, split at runs of two or more blanks.
std::vector<std::string> columns(std::string_view line) {
  // Single blanks stay inside a cell, so "445/tcp      ALLOW IN    Anywhere" gives {"445/tcp",
  // "ALLOW IN", "Anywhere"}. Tabs are not gaps.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t gap = line.find("  ", i);
    std::string_view cell = line.substr(i, gap == std::string_view::npos ? std::string_view::npos : gap - i);
    if (!trimView(cell).empty()) {
      out.emplace_back(trimView(cell));
    }
    if (gap == std::string_view::npos) {
      break;
    }
    i = gap;
    while (i < line.size() && line[i] == ' ') {
      ++i;
    }
  }
  return out;
}

bool ufwRuleCovers(const UfwStatus::Rule& rule, const SmbPort& want) {
  std::string to = rule.to;
  // Drops " (v6)" and everything after it, so the IPv6 copy of a rule reads like the IPv4 one.
  if (std::size_t v6 = to.find(" (v6)"); v6 != std::string::npos) {
    to.erase(v6);
  }
  std::vector<std::string> tokens = words(to);
  if (std::size_t on = std::find(tokens.begin(), tokens.end(), "on") - tokens.begin(); on < tokens.size()) {
    tokens.resize(on);  // "445/tcp on eth0": the interface limits the rule, not the ports
  }
  // Remembers whether any port was named, so a rule for other ports is not mistaken for an
  // every-port rule below.
  bool portNamed = false;
  for (const std::string& token : tokens) {
    if (samba(token)) {
      return true;
    }
    if (looksLikePortField(token)) {
      portNamed = true;
      if (portFieldCovers(token, want)) {
        return true;
      }
    }
  }
  if (portNamed) {
    return false;
  }
  // "Anywhere" or only an address (an "allow from" rule): every port. Any
  // other word is an application profile that is not Samba's.
  return !tokens.empty() && std::all_of(tokens.begin(), tokens.end(), [](const std::string& t) {
    return t == "Anywhere" || t.find_first_of(".:/") != std::string::npos;
  });
}

}  // namespace

// The order here is the order of any blocked list built from it.
std::vector<SmbPort> smbPorts(bool netbios) {
  if (!netbios) {
    return {{445, "tcp"}};
  }
  return {{445, "tcp"}, {137, "udp"}, {138, "udp"}, {139, "tcp"}};
}

UfwStatus parseUfwStatus(std::string_view text) {
  UfwStatus status;
  bool table = false;
  for (std::string_view line : splitLines(text)) {
    const std::string_view trimmed = trimView(line);
    // Only the exact word "active" sets it; "Status: inactive" leaves it false.
    if (trimmed.starts_with("Status:")) {
      status.active = trimView(trimmed.substr(7)) == "active";
    } else if (trimmed.starts_with("Default:")) {
      // "Default: deny (incoming), allow (outgoing), disabled (routed)"
      const std::string_view rest = trimView(trimmed.substr(8));
      // Takes the word just before " (incoming)". For "deny (incoming), allow (outgoing)", rfind
      // finds no blank before index 4, so start is 0 and "deny" is kept.
      if (std::size_t in = rest.find(" (incoming)"); in != std::string_view::npos) {
        std::size_t start = rest.rfind(' ', in == 0 ? 0 : in - 1);
        status.defaultIncoming = trim(rest.substr(start == std::string_view::npos ? 0 : start + 1,
                                                  in - (start == std::string_view::npos ? 0 : start + 1)));
      }
    } else if (trimmed.starts_with("--")) {
      // The dashed line under the header starts the table, so the header row "To Action From" is
      // never read as a rule.
      table = true;
    } else if (table && !trimmed.empty()) {
      std::vector<std::string> cells = columns(trimmed);
      // Rows with fewer than two columns are skipped; a missing From is stored empty.
      if (cells.size() >= 2) {
        status.rules.push_back({cells[0], cells[1], cells.size() > 2 ? cells[2] : ""});
      }
    }
  }
  return status;
}

PortVerdict ufwVerdict(const UfwStatus& status, const std::vector<SmbPort>& ports) {
  PortVerdict verdict;
  for (const SmbPort& port : ports) {
    std::optional<bool> allowed;
    for (const UfwStatus::Rule& rule : status.rules) {
      const std::vector<std::string> action = words(rule.action);
      // Outgoing rules ("ALLOW OUT") are skipped, while a one-word action such as "ALLOW" is read
      // as incoming.
      if (action.empty() || (action.size() > 1 && action[1] != "IN")) {
        continue;
      }
      if (ufwRuleCovers(rule, port)) {
        // The first covering rule decides: ALLOW and LIMIT let the port in, and DENY or REJECT
        // block it.
        allowed = action[0] == "ALLOW" || action[0] == "LIMIT";
        break;
      }
    }
    // With no covering rule the default decides, and an empty default counts as not allowing. The
    // active flag is not consulted here.
    if (!allowed.value_or(status.defaultIncoming == "allow")) {
      verdict.blocked.push_back(port);
    }
  }
  return verdict;
}

// The first non-empty line names the zone ("public (active)" gives "public"); later lines are read
// as "key: value", and unknown keys such as "rich rules" are ignored.
FirewalldZone parseFirewalldZone(std::string_view text) {
  FirewalldZone zone;
  bool first = true;
  for (std::string_view line : splitLines(text)) {
    const std::string_view trimmed = trimView(line);
    if (trimmed.empty()) {
      continue;
    }
    if (first) {
      first = false;
      const std::vector<std::string> head = words(trimmed);
      zone.name = head.empty() ? "" : head[0];
      continue;
    }
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trimmed.substr(0, colon);
    const std::string_view value = trimView(trimmed.substr(colon + 1));
    if (key == "target") {
      zone.target = value;
    } else if (key == "services") {
      zone.services = words(value);
    } else if (key == "ports") {
      zone.ports = words(value);
    }
  }
  return zone;
}

PortVerdict firewalldVerdict(const FirewalldZone& zone, const std::vector<SmbPort>& ports) {
  PortVerdict verdict;
  // An ACCEPT target lets everything in, whatever the lists say.
  if (zone.target == "ACCEPT") {
    return verdict;
  }
  // Any of ufw's or firewalld's Samba names opens every asked port. Otherwise each port must
  // appear in the ports list: "137-139/udp" covers UDP 138.
  const bool service =
      std::any_of(zone.services.begin(), zone.services.end(), [](const std::string& s) { return samba(s); });
  for (const SmbPort& port : ports) {
    const bool opened =
        service || std::any_of(zone.ports.begin(), zone.ports.end(),
                               [&](const std::string& p) { return portFieldCovers(p, port); });
    if (!opened) {
      verdict.blocked.push_back(port);
    }
  }
  return verdict;
}

namespace {

// One chain as read from the text; each rule is kept as its list of words.
struct NftChainText {
  std::string family;
  std::string table;
  std::string name;
  bool inputHook = false;
  std::string policy = "accept";  // nft's default for a base chain
  std::vector<std::vector<std::string>> rules;
};

// The ports one rule accepts (nothing for a rule that does not accept), and
// whether it accepts everything (a rule of no condition but a counter).
void rulePorts(const std::vector<std::string>& rule, const std::vector<SmbPort>& ports,
               std::set<std::size_t>& out, bool& all) {
  // A rule without the word "accept" (a drop, a jump) adds no ports.
  if (std::find(rule.begin(), rule.end(), "accept") == rule.end()) {
    return;
  }
  // "counter packets 0 bytes 0 accept" has nothing but a counter and the verdict, so it accepts
  // every port.
  if (std::all_of(rule.begin(), rule.end(), [](const std::string& w) {
        return w == "accept" || w == "counter" || w == "packets" || w == "bytes" || number(w);
      })) {
    all = true;
    return;
  }
  // The word before "dport" is taken as the protocol, as in "tcp dport 445 accept"; the bound
  // keeps rule[i + 1] in range.
  for (std::size_t i = 1; i + 1 < rule.size(); ++i) {
    if (rule[i] != "dport") {
      continue;
    }
    const std::string& protocol = rule[i - 1];
    std::vector<std::string> items;
    std::size_t j = i + 1;
    // A negated match ("dport != 445") accepts other ports, so it names none here.
    if (rule[j] == "!=") {
      continue;
    }
    // "{ 139, 445 }" arrives as the words "{", "139,", "445", "}"; trailing commas are cut,
    // leaving "139" and "445".
    if (rule[j] == "{") {
      for (++j; j < rule.size() && rule[j] != "}"; ++j) {
        std::string item = rule[j];
        if (!item.empty() && item.back() == ',') {
          item.pop_back();
        }
        items.push_back(item);
      }
    } else {
      items.push_back(rule[j]);
    }
    for (std::size_t p = 0; p < ports.size(); ++p) {
      // "th" stands for the transport header of either protocol, so it matches TCP and UDP ports
      // alike.
      if (protocol != ports[p].protocol && protocol != "th") {
        continue;
      }
      if (std::any_of(items.begin(), items.end(),
                      [&](const std::string& item) { return rangeCovers(item, ports[p].port); })) {
        out.insert(p);
      }
    }
  }
}

void chainPorts(const std::vector<NftChainText>& chains, const NftChainText& chain,
                const std::vector<SmbPort>& ports, std::set<std::string>& seen, std::set<std::size_t>& out,
                bool& all) {
  // The key of family, table and name stops cycles: when A jumps to B and B jumps back to A, the
  // second visit returns at once.
  if (!seen.insert(chain.family + " " + chain.table + " " + chain.name).second) {
    return;
  }
  for (const std::vector<std::string>& rule : chain.rules) {
    rulePorts(rule, ports, out, all);
    for (std::size_t i = 0; i + 1 < rule.size(); ++i) {
      if (rule[i] != "jump" && rule[i] != "goto") {
        continue;
      }
      for (const NftChainText& target : chains) {
        // Jump targets are looked up only in the same family and table as the jumping chain.
        if (target.family == chain.family && target.table == chain.table && target.name == rule[i + 1]) {
          chainPorts(chains, target, ports, seen, out, all);
        }
      }
    }
  }
}

}  // namespace

NftRuleset parseNftRuleset(std::string_view text, const std::vector<SmbPort>& ports) {
  std::vector<NftChainText> chains;
  std::string family;
  std::string table;
  // Depth 1 is inside a table, 2 inside a chain, and higher inside any other block.
  int depth = 0;
  bool inChain = false;
  for (std::string_view line : splitLines(text)) {
    std::vector<std::string> w = words(line);
    if (w.empty()) {
      continue;
    }
    if (w[0] == "}") {
      depth = std::max(0, depth - 1);
      inChain = inChain && depth >= 2;
      continue;
    }
    const bool opens = w.back() == "{";
    // Matches "table inet filter {", which has exactly four words.
    if (w[0] == "table" && w.size() >= 4 && opens) {
      family = w[1];
      table = w[2];
      depth = 1;
      inChain = false;
      continue;
    }
    if (depth == 1 && w[0] == "chain" && w.size() >= 3 && opens) {
      // A new chain starts with the policy "accept" until a type or policy line says otherwise.
      chains.push_back({family, table, w[1], false, "accept", {}});
      depth = 2;
      inChain = true;
      continue;
    }
    if (opens) {
      // Raising the depth makes the lines of the block fail the depth check below, so they are not
      // taken as rules.
      ++depth;  // a set, a map or a flowtable: not rules
      continue;
    }
    if (!inChain || depth != 2) {
      continue;
    }
    NftChainText& chain = chains.back();
    // "type filter hook input priority 0; policy drop;" sets the hook and the policy, with the
    // trailing ";" cut from "drop;".
    if (w[0] == "type") {
      for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == "hook") {
          chain.inputHook = w[i + 1] == "input";
        } else if (w[i] == "policy") {
          std::string policy = w[i + 1];
          if (!policy.empty() && policy.back() == ';') {
            policy.pop_back();
          }
          chain.policy = policy;
        }
      }
      continue;
    }
    if (w[0] == "policy" && w.size() >= 2) {
      std::string policy = w[1];
      if (!policy.empty() && policy.back() == ';') {
        policy.pop_back();
      }
      chain.policy = policy;
      continue;
    }
    // Every other line at depth 2 of a chain is kept as a rule.
    chain.rules.push_back(std::move(w));
  }
  NftRuleset ruleset;
  for (const NftChainText& chain : chains) {
    // Only chains on the input hook are reported; other chains matter only as jump targets.
    if (!chain.inputHook) {
      continue;
    }
    NftInputChain input{chain.family, chain.table, chain.name, chain.policy, {}};
    std::set<std::string> seen;
    std::set<std::size_t> accepted;
    bool all = false;
    chainPorts(chains, chain, ports, seen, accepted, all);
    // An accept policy or an all-accepting rule blocks nothing. For example, with policy drop, the
    // rule "tcp dport 445 accept" and smbPorts(true), the blocked ports are UDP 137, UDP 138 and
    // TCP 139, in that order.
    if (chain.policy != "accept" && !all) {
      for (std::size_t p = 0; p < ports.size(); ++p) {
        if (!accepted.contains(p)) {
          input.verdict.blocked.push_back(ports[p]);
        }
      }
    }
    ruleset.inputChains.push_back(std::move(input));
  }
  return ruleset;
}

bool plainNftName(std::string_view name) {
  // Between 1 and 64 characters; casting to unsigned char keeps isalpha and isalnum defined for
  // bytes above 127.
  if (name.empty() || name.size() > 64 ||
      !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

}  // namespace tarnwick
