/*
 * Reads what the ctdb tool prints. parseCtdbStatus looks for the bar-separated header row that
 * starts with Node and IP, then reads one CtdbNode per row until a row no longer fits. The kFlags
 * table links each column name and status word to a bool member of CtdbNode, so one table drives
 * the parsing and also ok, flagWords and state. ctdbConnectErrno pulls the errno out of a
 * failed-connect message, and pongNodes collects the node numbers that answered a ping.
 */
#include "formats/ctdb_status.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// The largest node number read: CTDB numbers its nodes from 0 in the order of
// its nodes file, which holds a few dozen at most.
constexpr int kMostNodes = 1 << 16;

// The fields of a machine-readable row: "|0|127.0.0.1|0|" is {"0", "127.0.0.1", "0"}.
// Nullopt for a line that is no row.
std::optional<std::vector<std::string_view>> rowFields(std::string_view line) {
  line = trimView(line);
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
    return std::nullopt;
  }
  line = line.substr(1, line.size() - 2);
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t bar = line.find('|');
    // When no bar is left, substr(0, npos) takes the rest, so the last field is pushed before the
    // loop ends. "a||b" gives three fields, the middle one empty.
    fields.push_back(trimView(line.substr(0, bar)));
    if (bar == std::string_view::npos) {
      break;
    }
    line.remove_prefix(bar + 1);
  }
  return fields;
}

std::optional<int> nodeNumber(std::string_view field) {
  int value = 0;
  const char* end = field.data() + field.size();
  auto [at, ec] = std::from_chars(field.data(), end, value);
  // The at != end check rejects trailing text such as "3a". A leading minus parses but fails value
  // < 0.
  if (field.empty() || ec != std::errc() || at != end || value < 0 || value >= kMostNodes) {
    return std::nullopt;
  }
  return value;
}

// The flag columns, in the order ctdb status prints their words.
struct FlagColumn {
  std::string_view column;
  std::string_view word;
  // A member pointer lets a loop set or test each flag without naming it.
  bool CtdbNode::* flag;
};

constexpr FlagColumn kFlags[] = {
    {"Disconnected", "DISCONNECTED", &CtdbNode::disconnected},
    {"Unknown", "UNKNOWN", &CtdbNode::unknown},
    {"Banned", "BANNED", &CtdbNode::banned},
    {"Disabled", "DISABLED", &CtdbNode::disabled},
    {"Unhealthy", "UNHEALTHY", &CtdbNode::unhealthy},
    {"Stopped", "STOPPED", &CtdbNode::stopped},
    {"Inactive", "INACTIVE", &CtdbNode::inactive},
    {"PartiallyOnline", "PARTIALLYONLINE", &CtdbNode::partiallyOnline},
};

// The flags from gravest to slightest: what one word for a node names.
constexpr std::string_view kGravest[] = {"DISCONNECTED", "UNKNOWN",  "BANNED",          "STOPPED",
                                         "UNHEALTHY",    "DISABLED", "PARTIALLYONLINE", "INACTIVE"};

}  // namespace

bool CtdbNode::ok() const {
  for (const FlagColumn& f : kFlags) {
    // Only the eight flag columns count. Whether the node is this machine does not.
    if (this->*f.flag) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> CtdbNode::flagWords() const {
  std::vector<std::string> words;
  for (const FlagColumn& f : kFlags) {
    if (this->*f.flag) {
      words.emplace_back(f.word);
    }
  }
  return words;
}

// Picks the first word of kGravest that the node carries. A node both DISABLED and INACTIVE
// reports DISABLED, and a node with no flags reports "OK".
std::string CtdbNode::state() const {
  const std::vector<std::string> words = flagWords();
  for (std::string_view grave : kGravest) {
    for (const std::string& word : words) {
      if (word == grave) {
        return word;
      }
    }
  }
  return "OK";
}

const CtdbNode* CtdbStatus::thisNode() const {
  for (const CtdbNode& node : nodes) {
    if (node.thisNode) {
      return &node;
    }
  }
  return nullptr;
}

std::size_t CtdbStatus::okCount() const {
  std::size_t count = 0;
  for (const CtdbNode& node : nodes) {
    count += node.ok() ? 1 : 0;
  }
  return count;
}

Result<CtdbStatus> parseCtdbStatus(std::string_view text) {
  const std::vector<std::string_view> lines = splitLines(text);
  std::size_t at = 0;
  std::vector<std::string_view> header;
  // Lines before the header, such as notices, are skipped.
  for (; at < lines.size(); ++at) {
    std::optional<std::vector<std::string_view>> fields = rowFields(lines[at]);
    if (fields && fields->size() >= 2 && (*fields)[0] == "Node" && (*fields)[1] == "IP") {
      header = std::move(*fields);
      // Moves past the header so the row loop starts on the first node.
      ++at;
      break;
    }
  }
  if (header.empty()) {
    return fail("ctdb status printed no list of nodes");
  }
  const auto column = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) {
        return i;
      }
    }
    return std::nullopt;
  };
  // Without a ThisNode column, no node's thisNode is set here.
  const std::optional<std::size_t> thisColumn = column("ThisNode");

  CtdbStatus status;
  std::set<int> seen;
  for (; at < lines.size(); ++at) {
    std::optional<std::vector<std::string_view>> fields = rowFields(lines[at]);
    // A row with another field count ends the table, as a second table printed after it would.
    if (!fields || fields->size() != header.size()) {
      break;
    }
    std::optional<int> pnn = nodeNumber((*fields)[0]);
    if (!pnn) {
      // A node number is a whole number from 0 up to kMostNodes - 1. Any other first field ends
      // the rows.
      break;  // the header of another table
    }
    CtdbNode node;
    node.pnn = *pnn;
    node.address = std::string((*fields)[1]);
    if (node.address.empty()) {
      return fail(fmt::format("ctdb status names no address for node {}", node.pnn));
    }
    // insert reports false in .second when the number is already in the set.
    if (!seen.insert(node.pnn).second) {
      return fail(fmt::format("ctdb status lists node {} twice", node.pnn));
    }
    for (const FlagColumn& f : kFlags) {
      if (std::optional<std::size_t> i = column(f.column)) {
        const std::string_view value = (*fields)[*i];
        // A flag column the header lacks leaves that flag as it is. Any value other than empty or
        // "0" sets the flag.
        node.*f.flag = !value.empty() && value != "0";
      }
    }
    if (thisColumn) {
      const std::string_view value = (*fields)[*thisColumn];
      node.thisNode = value == "Y" || value == "y" || value == "1";
    }
    status.nodes.push_back(std::move(node));
  }
  // A header followed by no node rows is also a failure.
  if (status.nodes.empty()) {
    return fail("ctdb status listed no nodes");
  }
  return status;
}

// "connect() failed, errno=111: ..." gives 111. If no digits follow the marker, the result is
// nullopt.
std::optional<int> ctdbConnectErrno(std::string_view text) {
  constexpr std::string_view kFailed = "connect() failed, errno=";
  const std::size_t at = text.find(kFailed);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view digits = text.substr(at + kFailed.size());
  // With nothing after the digits, find_first_not_of returns npos and the whole rest is kept.
  digits = digits.substr(0, digits.find_first_not_of("0123456789"));
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// "PONG from pid 2:4711" adds node 2. Each node appears once in the set, however many lines it
// answered on.
std::set<int> pongNodes(std::string_view text) {
  constexpr std::string_view kPong = "PONG from pid ";
  std::set<int> nodes;
  for (std::string_view line : splitLines(text)) {
    line = trimView(line);
    if (!line.starts_with(kPong)) {
      continue;
    }
    line.remove_prefix(kPong.size());
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    std::optional<int> node = nodeNumber(line.substr(0, colon));
    std::string_view pid = line.substr(colon + 1);
    // Anything from a dot on is dropped. What is left must be all digits, and the node must pass
    // nodeNumber.
    pid = pid.substr(0, pid.find('.'));
    if (node && !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos) {
      nodes.insert(*node);
    }
  }
  return nodes;
}

}  // namespace tarnwick
