/*
 * Finds which firewall is active, whether it blocks the SMB ports, and which commands would let
 * them through. readFirewall tries firewalld first, then ufw when its config enables it, then
 * nftables when neither was found active. Rules are read through query, which retries a failed
 * read as root after asking. The parsed verdicts fill a FirewallReport; its fix comes from
 * firewallFixCommands only when the rules were read and something is blocked, and
 * allowSmbThroughFirewall runs that fix locally or through the root route. shellLine, portsText
 * and firewallLine turn commands and reports into text for people.
 */
#include "core/firewall.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/file.hpp"
#include "base/text.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {
namespace {

// The texts of the root-permission questions, one for reading the rules and one for changing them.
const RootAsk kReadAsk{"Only the administrator may read the firewall's rules.", "Read them with sudo"};
const RootAsk kChangeAsk{"Changing the firewall needs administrator permission.", "Retry with sudo"};

// A program that is not installed: sh's status for a command it cannot find.
constexpr int kNotFound = 127;

// Returns the trimmed first line of the output, or e.g. "exit status 1" when that line is empty.
std::string firstLineOf(const std::string& text, int status) {
  const std::string line = trim(std::string_view(text).substr(0, text.find('\n')));
  return line.empty() ? fmt::format("exit status {}", status) : line;
}

// installed is false only when sh reported the program missing; text holds either the output or
// the failure.
struct Read {
  bool installed = true;
  Result<std::string> text;
};

// Runs a read-only query; when it fails without root, once more through the
// route (the commands' sudo -n, the dialogues' question).
Read query(FirewallScope& scope, const std::vector<std::string>& argv) {
  // A failure to run at all is returned as an error, with installed still true.
  Result<ProgramAnswer> answer = runCombined(scope.runner, argv);
  if (!answer) {
    return {true, fail(answer.error())};
  }
  if (answer->status == kNotFound) {
    return {false, fail(argv.front() + " is not installed")};
  }
  if (answer->status == 0) {
    return {true, std::move(answer->text)};
  }
  // The error names the command and the first line of its output, with the exit status as its
  // cause.
  Error local = Error::withCause(
      fmt::format("{}: {}", join(argv, " "), visibleText(firstLineOf(answer->text, answer->status))),
      Error::exited(answer->status));
  if (scope.isRoot) {
    return {true, fail(local)};
  }
  // Without root, permission is asked first. A declined question reports the original failure, and
  // any other refusal, such as a cancel, reports its own error. A granted one reruns the query as
  // root.
  if (Result<void> allowed = scope.root.permit(kReadAsk); !allowed) {
    return {true, fail(is(allowed.error(), kRootDeclined) ? local : allowed.error())};
  }
  return {true, scope.root.run(argv)};
}

// A cancelled question ends the whole step, as everywhere.
Result<void> passCancel(const Read& read) {
  // Only a cancellation stops readFirewall; other read errors become a report with unknown rules.
  if (!read.text && is(read.text.error(), kCancelled)) {
    return fail(read.text.error());
  }
  return {};
}

bool ufwEnabledInConfig(const std::string& path) {
  Result<std::string> conf = readFile(path);
  if (!conf) {
    return false;
  }
  // Only the first ENABLED= line counts, and ENABLED="YES" gives yes once it is lowercased and the
  // quotes are removed. An unreadable file counts as disabled.
  for (std::string_view line : splitLines(*conf)) {
    const std::string_view t = trimView(line);
    if (t.starts_with("ENABLED=")) {
      std::string value = toLower(trim(t.substr(8)));
      std::erase(value, '"');
      return value == "yes";
    }
  }
  return false;
}

std::string nftPortSet(const std::vector<int>& ports) {
  // One port stays bare, as "445", while several become an nft set, "{ 139, 445 }". The callers
  // pass only non-empty lists.
  if (ports.size() == 1) {
    return std::to_string(ports.front());
  }
  std::vector<std::string> words;
  for (int port : ports) {
    words.push_back(std::to_string(port));
  }
  return "{ " + join(words, ", ") + " }";
}

}  // namespace

std::string firewallName(FirewallKind kind) {
  switch (kind) {
    case FirewallKind::None:
      return "none";
    case FirewallKind::Ufw:
      return "ufw";
    case FirewallKind::Firewalld:
      return "firewalld";
    case FirewallKind::Nftables:
      return "nftables";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::vector<std::vector<std::string>> firewallFixCommands(FirewallKind kind,
                                                          const std::vector<NftInputChain>& chains,
                                                          bool netbios) {
  // ufw and firewalld get fixed commands whatever the chains; only nftables builds its rules chain
  // by chain.
  switch (kind) {
    case FirewallKind::None:
      return {};
    case FirewallKind::Ufw:
      return {{"ufw", "allow", "samba"}};
    case FirewallKind::Firewalld:
      return {{"firewall-cmd", "--permanent", "--add-service=samba"}, {"firewall-cmd", "--reload"}};
    case FirewallKind::Nftables:
      break;
  }
  std::vector<std::vector<std::string>> commands;
  for (const NftInputChain& chain : chains) {
    // A chain that blocks nothing gets no rule. So does a chain whose family, table or chain name
    // fails plainNftName.
    if (chain.verdict.blocked.empty()) {
      continue;
    }
    if (!plainNftName(chain.family) || !plainNftName(chain.table) || !plainNftName(chain.chain)) {
      continue;
    }
    std::vector<int> tcp;
    std::vector<int> udp;
    // With netbios, the ports opened are those the chain blocks; without it, the chain gets the
    // whole set smbPorts(false) returns. Any protocol other than "tcp" goes to udp.
    for (const SmbPort& port : netbios ? chain.verdict.blocked : smbPorts(false)) {
      (port.protocol == "tcp" ? tcp : udp).push_back(port.port);
    }
    std::sort(tcp.begin(), tcp.end());
    std::sort(udp.begin(), udp.end());
    // nft reads its words joined as one text: each rule is one word here, and
    // the names were checked to be only names.
    if (!tcp.empty()) {
      // insert places the accept rule at the head of the chain, ahead of the rules that drop.
      commands.push_back({"nft", "insert", "rule", chain.family, chain.table, chain.chain,
                          "tcp dport " + nftPortSet(tcp) + " accept"});
    }
    if (!udp.empty()) {
      commands.push_back({"nft", "insert", "rule", chain.family, chain.table, chain.chain,
                          "udp dport " + nftPortSet(udp) + " accept"});
    }
  }
  return commands;
}

Result<FirewallReport> readFirewall(FirewallScope& scope) {
  const std::vector<SmbPort> ports = smbPorts(scope.netbios);
  FirewallReport report;

  // This probe runs without the root route, and only a zero status with the output "running"
  // counts as firewalld being active.
  Result<ProgramAnswer> state = runCombined(scope.runner, {"firewall-cmd", "--state"});
  if (state && state->status == 0 && trim(state->text) == "running") {
    report.kind = FirewallKind::Firewalld;
    Read zone = query(scope, {"firewall-cmd", "--list-all"});
    TRY(passCancel(zone));
    if (!zone.text) {
      report.known = false;
      report.detail = zone.text.error().message();
    } else {
      const FirewalldZone parsed = parseFirewalldZone(*zone.text);
      report.blocked = firewalldVerdict(parsed, ports).blocked;
      report.detail = "zone " + parsed.name;
    }
  } else if (ufwEnabledInConfig(scope.ufwConfig)) {
    Read status = query(scope, {"ufw", "status", "verbose"});
    TRY(passCancel(status));
    // When ufw is not installed, the kind stays None and nftables is checked next.
    if (status.installed) {
      report.kind = FirewallKind::Ufw;
      if (!status.text) {
        report.known = false;
        report.detail = status.text.error().message();
      } else {
        const UfwStatus parsed = parseUfwStatus(*status.text);
        // An inactive ufw leaves the kind at None, so nftables is examined.
        if (!parsed.active) {
          report.kind = FirewallKind::None;
        } else {
          report.blocked = ufwVerdict(parsed, ports).blocked;
        }
      }
    }
  }
  std::vector<NftInputChain> chains;
  if (report.kind == FirewallKind::None) {
    Read ruleset = query(scope, {"nft", "list", "ruleset"});
    TRY(passCancel(ruleset));
    // An installed nft whose ruleset could not be read is reported as nftables with unknown rules.
    if (ruleset.installed && !ruleset.text) {
      report.kind = FirewallKind::Nftables;
      report.known = false;
      report.detail = ruleset.text.error().message();
    } else if (ruleset.installed) {
      NftRuleset parsed = parseNftRuleset(*ruleset.text, ports);
      // Without input chains the report stays None. Otherwise blocked is the union of every
      // chain's blocked ports without repeats, and detail lists the chains that block.
      if (!parsed.inputChains.empty()) {
        report.kind = FirewallKind::Nftables;
        std::vector<std::string> where;
        for (const NftInputChain& chain : parsed.inputChains) {
          for (const SmbPort& port : chain.verdict.blocked) {
            if (std::find(report.blocked.begin(), report.blocked.end(), port) == report.blocked.end()) {
              report.blocked.push_back(port);
            }
          }
          if (!chain.verdict.blocked.empty()) {
            where.push_back(visibleText(chain.family + " " + chain.table + " " + chain.chain));
          }
        }
        if (!where.empty()) {
          report.detail = "dropped in " + join(where, ", ");
        }
        // The chains are kept for firewallFixCommands, which uses them only for nftables.
        chains = std::move(parsed.inputChains);
      }
    }
  }
  // There is no fix when the rules could not be read or nothing is blocked.
  if (report.known && !report.blocked.empty()) {
    report.fix = firewallFixCommands(report.kind, chains, scope.netbios);
  }
  return report;
}

Result<void> allowSmbThroughFirewall(FirewallScope& scope, const FirewallReport& report) {
  // An empty fix means there is nothing to do.
  if (report.fix.empty()) {
    return {};
  }
  // Runs the fix commands in order as the current user, stopping at the first that fails to start
  // or exits non-zero.
  const auto local = [&]() -> Result<void> {
    for (const std::vector<std::string>& argv : report.fix) {
      Result<ProgramAnswer> answer = runCombined(scope.runner, argv);
      if (!answer) {
        return fail(answer.error());
      }
      if (answer->status != 0) {
        return fail(Error::withCause(visibleText(firstLineOf(answer->text, answer->status)),
                                     Error::exited(answer->status)));
      }
    }
    return {};
  };
  std::vector<RootCommand> commands;
  for (const std::vector<std::string>& argv : report.fix) {
    // Each command also carries its shell text, e.g. nft insert rule inet filter input 'tcp dport
    // 445 accept'.
    commands.push_back({argv, shellLine(argv)});
  }
  return localOrRoot(scope.isRoot, local, "let SMB through " + firewallName(report.kind), scope.root,
                     kChangeAsk, commands, true);
}

std::string shellLine(const std::vector<std::string>& argv) {
  std::vector<std::string> words;
  for (const std::string& word : argv) {
    // Words made only of letters, digits and -_./=:,@%+ stay bare. Any other word, the empty one
    // included, is wrapped in single quotes, with each ' written as '\'', so it's becomes
    // 'it'\''s'.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) ||
             std::string_view("-_./=:,@%+").find(c) != std::string_view::npos;
    });
    if (plain) {
      words.push_back(word);
      continue;
    }
    std::string q = "'";
    for (char c : word) {
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    words.push_back(q + "'");
  }
  return visibleText(join(words, " "));
}

std::string portsText(const std::vector<SmbPort>& ports) {
  // The result reads "TCP 139, TCP 445 and UDP 137": commas between, and "and" before the last.
  // One port stands alone, and none gives an empty string.
  std::vector<std::string> parts;
  for (const SmbPort& port : ports) {
    parts.push_back(fmt::format("{} {}", toUpper(port.protocol), port.port));
  }
  if (parts.size() <= 1) {
    return parts.empty() ? "" : parts.front();
  }
  const std::string last = parts.back();
  parts.pop_back();
  return join(parts, ", ") + " and " + last;
}

std::string firewallLine(const FirewallReport& report) {
  // Kind None means no firewall was found active, including a ufw whose status says inactive.
  if (report.kind == FirewallKind::None) {
    return "Firewall: I found no active ufw, firewalld or nftables rules, so nothing blocks SMB here.";
  }
  const std::string name = firewallName(report.kind);
  // When the rules are unknown, the read error kept in detail is shown.
  if (!report.known) {
    return fmt::format("Firewall ({}): I couldn't read its rules: {}", name, visibleText(report.detail));
  }
  if (report.blocked.empty()) {
    return fmt::format("Firewall ({}): SMB is allowed.", name);
  }
  return fmt::format("Firewall ({}): it blocks {}{}.", name, portsText(report.blocked),
                     report.detail.empty() ? "" : " (" + report.detail + ")");
}

}  // namespace tarnwick
