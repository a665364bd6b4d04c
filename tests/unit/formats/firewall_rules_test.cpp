/*
 * Tests how three firewalls are read and then judged against the SMB ports. Text from ufw status,
 * a firewalld zone listing and an nft ruleset are each parsed into a structure, and a verdict then
 * lists which of the smbPorts entries stay blocked. blockedNames writes each blocked port as
 * "port/protocol" in the verdict's order, so the expected lists compare as plain strings. With
 * smbPorts(true) the full set is the four ports in kAllBlocked.
 */
#include "formats/firewall_rules.hpp"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

std::vector<std::string> blockedNames(const PortVerdict& verdict) {
  std::vector<std::string> out;
  for (const SmbPort& p : verdict.blocked) {
    out.push_back(std::to_string(p.port) + "/" + p.protocol);
  }
  return out;
}

// The order a verdict keeps when every port is blocked.
const std::vector<std::string> kAllBlocked = {"445/tcp", "137/udp", "138/udp", "139/tcp"};

// Builds a ufw report with the given Default line, then the To/Action/From table header with the
// rules under it.
std::string ufwStatus(const std::string& defaults, const std::string& rules) {
  return "Status: active\nLogging: on (low)\nDefault: " + defaults +
         "\nNew profiles: skip\n\nTo                         Action      From\n"
         "--                         ------      ----\n" +
         rules;
}

TEST(UfwStatus, FirstMatchingRuleThenTheDefault) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> blocked;
  };
  // Most cases deny incoming by default, so only the rules can open a port.
  const std::string deny = "deny (incoming), allow (outgoing), disabled (routed)";
  // Rules matter only for incoming traffic: a named Samba profile opens every port, even in its
  // IPv6 form, while another profile opens none. A port with no protocol or bound to one interface
  // still opens 445/tcp, and an allow from a network to Anywhere opens all. Where a DENY for
  // 445/tcp comes before the Samba profile, the first match wins, leaving 445/tcp alone blocked.
  const std::vector<Case> cases = {
      {"no rules, deny", ufwStatus(deny, "22/tcp                     ALLOW IN    Anywhere\n"), kAllBlocked},
      {"no rules, allow", ufwStatus("allow (incoming), allow (outgoing), disabled (routed)", ""), {}},
      {"the Samba profile", ufwStatus(deny, "Samba                      ALLOW IN    Anywhere\n"), {}},
      {"the profile in IPv6 only",
       ufwStatus(deny, "Samba (v6)                 ALLOW IN    Anywhere (v6)\n"),
       {}},
      {"445 alone",
       ufwStatus(deny, "445/tcp                    ALLOW IN    Anywhere\n"),
       {"137/udp", "138/udp", "139/tcp"}},
      {"445 for udp only", ufwStatus(deny, "445/udp                    ALLOW IN    Anywhere\n"), kAllBlocked},
      {"a port list and a range",
       ufwStatus(deny,
                 "139,445/tcp                ALLOW IN    Anywhere\n"
                 "137:138/udp                ALLOW IN    Anywhere\n"),
       {}},
      {"a port without protocol",
       ufwStatus(deny, "445                        ALLOW IN    Anywhere\n"),
       {"137/udp", "138/udp", "139/tcp"}},
      {"a deny before the allow",
       ufwStatus(deny,
                 "445/tcp                    DENY IN     Anywhere\n"
                 "Samba                      ALLOW IN    Anywhere\n"),
       {"445/tcp"}},
      {"an outgoing allow", ufwStatus(deny, "445/tcp                    ALLOW OUT   Anywhere\n"),
       kAllBlocked},
      {"allow from a network", ufwStatus(deny, "Anywhere                   ALLOW IN    10.0.0.0/8\n"), {}},
      {"another profile", ufwStatus(deny, "OpenSSH                    ALLOW IN    Anywhere\n"), kAllBlocked},
      {"on one interface",
       ufwStatus(deny, "445/tcp on eth0            ALLOW IN    Anywhere\n"),
       {"137/udp", "138/udp", "139/tcp"}},
  };
  for (const Case& c : cases) {
    const UfwStatus status = parseUfwStatus(c.text);
    EXPECT_TRUE(status.active) << c.name;
    EXPECT_EQ(blockedNames(ufwVerdict(status, smbPorts(true))), c.blocked) << c.name;
  }
  // An inactive ufw is read as not active, whatever rules it would hold.
  EXPECT_FALSE(parseUfwStatus("Status: inactive\n").active);
}

TEST(FirewalldZone, ServicesPortsAndTarget) {
  const std::string zone =
      "public (active)\n  target: default\n  icmp-block-inversion: no\n  interfaces: eth0\n  sources: \n"
      "  services: dhcpv6-client ssh\n  ports: 445/tcp 137-138/udp\n  protocols: \n  rich rules: \n";
  FirewalldZone parsed = parseFirewalldZone(zone);
  EXPECT_EQ(parsed.name, "public");
  EXPECT_EQ(parsed.target, "default");
  // The zone's 445/tcp and its 137-138/udp range open three ports and leave 139/tcp blocked, while
  // smbPorts(false) asks for none that these ports leave closed.
  EXPECT_EQ(blockedNames(firewalldVerdict(parsed, smbPorts(true))), std::vector<std::string>{"139/tcp"});
  EXPECT_TRUE(firewalldVerdict(parsed, smbPorts(false)).blocked.empty());
  parsed.ports.clear();
  // With no ports left, the samba service opens all four ports, and so does an ACCEPT target with
  // no services at all.
  EXPECT_EQ(blockedNames(firewalldVerdict(parsed, smbPorts(true))), kAllBlocked);
  parsed.services.push_back("samba");
  EXPECT_TRUE(firewalldVerdict(parsed, smbPorts(true)).blocked.empty());
  parsed.services.clear();
  parsed.target = "ACCEPT";
  EXPECT_TRUE(firewalldVerdict(parsed, smbPorts(true)).blocked.empty());
}

// Builds an inet filter table with a set, an input chain that has the given policy and an
// established/related accept before the rules, any extra chains, and an output chain that has a
// drop policy. Each case asserts that only the input chain is found.
std::string nftTable(const std::string& policy, const std::string& rules, const std::string& more = "") {
  return "table inet filter {\n\tset blocked {\n\t\ttype ipv4_addr\n\t}\n\n\tchain input {\n"
         "\t\ttype filter hook input priority filter; policy " +
         policy + ";\n\t\tct state established,related accept\n" + rules + "\t}\n" + more +
         "\tchain output {\n\t\ttype filter hook output priority filter; policy drop;\n\t}\n}\n";
}

TEST(NftRuleset, InputChainsAndTheirAcceptedPorts) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> blocked;
  };
  // A port set, a range, the service name for 445 and th dport over both protocols each open what
  // they cover. A rule for the other protocol, a != match or a drop rule opens nothing. Rules
  // reached by a jump count, even in a chain that jumps to itself, and an accept with no match
  // opens every port.
  const std::vector<Case> cases = {
      {"policy drop, nothing for SMB", nftTable("drop", "\t\ttcp dport 22 accept\n"), kAllBlocked},
      {"policy accept", nftTable("accept", ""), {}},
      {"a set and a range",
       nftTable(
           "drop",
           "\t\ttcp dport { 139, 445 } counter packets 0 bytes 0 accept\n\t\tudp dport 137-138 accept\n"),
       {}},
      {"a service name",
       nftTable("drop", "\t\ttcp dport microsoft-ds accept\n"),
       {"137/udp", "138/udp", "139/tcp"}},
      {"th dport for both protocols",
       nftTable("drop", "\t\tmeta l4proto { tcp, udp } th dport 137-445 accept\n"),
       {}},
      {"the wrong protocol",
       nftTable("drop", "\t\tudp dport 445 accept\n\t\ttcp dport 137-139 accept\n"),
       {"445/tcp", "137/udp", "138/udp"}},
      {"not equal", nftTable("drop", "\t\ttcp dport != 445 accept\n"), kAllBlocked},
      {"a drop rule", nftTable("drop", "\t\ttcp dport 445 drop\n"), kAllBlocked},
      {"through a jump",
       nftTable("drop", "\t\tjump smb\n", "\tchain smb {\n\t\ttcp dport 445 accept\n\t\tjump smb\n\t}\n"),
       {"137/udp", "138/udp", "139/tcp"}},
      {"an unconditional accept", nftTable("drop", "\t\tcounter packets 3 bytes 120 accept\n"), {}},
  };
  for (const Case& c : cases) {
    // The ports are given to the parse, so each input chain already carries its verdict.
    const NftRuleset ruleset = parseNftRuleset(c.text, smbPorts(true));
    ASSERT_EQ(ruleset.inputChains.size(), 1U) << c.name;
    EXPECT_EQ(ruleset.inputChains[0].family, "inet");
    EXPECT_EQ(ruleset.inputChains[0].table, "filter");
    EXPECT_EQ(ruleset.inputChains[0].chain, "input");
    EXPECT_EQ(blockedNames(ruleset.inputChains[0].verdict), c.blocked) << c.name;
  }
  // Empty text, and a table whose only chain hooks nat postrouting, give no input chain.
  EXPECT_TRUE(parseNftRuleset("", smbPorts(true)).inputChains.empty());
  EXPECT_TRUE(
      parseNftRuleset("table ip nat {\n\tchain postrouting {\n\t\ttype nat hook postrouting priority srcnat; "
                      "policy accept;\n\t}\n}\n",
                      smbPorts(true))
          .inputChains.empty());
}

TEST(NftRuleset, OnlyPlainNamesReachTheCommandLine) {
  for (const char* name : {"filter", "inet", "input_1", "my-chain.v2", "_x"}) {
    EXPECT_TRUE(plainNftName(name)) << name;
  }
  // Refused: empty names, a leading dash or digit, spaces, semicolons, braces, quotes and line
  // breaks.
  for (const char* name : {"", "-x", "1abc", "a b", "x;flush ruleset", "x}", "\"q\"", "a\nb"}) {
    EXPECT_FALSE(plainNftName(name)) << name;
  }
}

}  // namespace
}  // namespace tarnwick::test
