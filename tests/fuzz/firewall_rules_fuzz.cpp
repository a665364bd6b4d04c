// The readers of ufw's, firewalld's and nft's answers: any text is read
// without crashing, a verdict names only ports that were asked for, and a
// chain name that could be more than a name is never called plain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/firewall_rules.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;
using namespace tarnwick;

bool asked(const PortVerdict& verdict, const std::vector<SmbPort>& ports) {
  for (const SmbPort& p : verdict.blocked) {
    bool found = false;
    for (const SmbPort& q : ports) {
      found = found || p == q;
    }
    if (!found) {
      return false;
    }
  }
  return verdict.blocked.size() <= ports.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<SmbPort> ports = smbPorts(size % 2 == 0);
  check(asked(ufwVerdict(parseUfwStatus(input), ports), ports), "ufw blocks a port not asked for");
  check(asked(firewalldVerdict(parseFirewalldZone(input), ports), ports),
        "firewalld blocks a port not asked for");
  for (const NftInputChain& chain : parseNftRuleset(input, ports).inputChains) {
    check(asked(chain.verdict, ports), "nft blocks a port not asked for");
    if (plainNftName(chain.chain)) {
      check(chain.chain.find_first_of(" \t\n;{}\"'") == std::string::npos, "a plain name holds a separator");
    }
  }
  return 0;
}
