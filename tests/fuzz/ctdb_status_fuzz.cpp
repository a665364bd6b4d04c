// What ctdb status and smbcontrol's pings answer: any text is read without
// crashing, and the nodes read are whole (a number each, once, an address,
// one word for their state).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "formats/ctdb_status.hpp"
#include "property.hpp"

using tarnwick::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (tarnwick::Result<tarnwick::CtdbStatus> status = tarnwick::parseCtdbStatus(input)) {
    check(!status->nodes.empty(), "a cluster read has nodes");
    std::set<int> numbers;
    for (const tarnwick::CtdbNode& node : status->nodes) {
      check(node.pnn >= 0 && numbers.insert(node.pnn).second, "each node has its own number");
      check(!node.address.empty(), "each node has an address");
      check((node.state() == "OK") == node.ok(), "OK is the state of a node without flags");
      check(node.flagWords().empty() == node.ok(), "only a node with flags has their words");
    }
  }
  (void)tarnwick::ctdbConnectErrno(input);
  for (int node : tarnwick::pongNodes(input)) {
    check(node >= 0, "an answer names a node by its number");
  }
  return 0;
}
