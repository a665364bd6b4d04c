/*
 * Reads passwd-format text into entries and picks out accounts that could be offered for removal.
 * parsePasswdEntries splits each non-blank line at colons and keeps only lines with at least seven
 * fields whose uid and gid fields parse as whole numbers. unusedAccountCandidates then drops names
 * found in the given set, keeps only entries looksLikeSafeShareAccount accepts, and sorts the rest
 * by name.
 */
#include "formats/passwd.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// Regular accounts start at this id; below it are the system's own.
constexpr std::int64_t kFirstRegularUID = 1000;
// The overflow account (nobody) sits at 65534, and ids from there up are
// reserved by the system, so they are never offered for deletion either.
constexpr std::int64_t kFirstReservedHighUID = 65534;

// An optional sign followed by digits, within 64 bits; nothing else.
std::optional<std::int64_t> parseID(std::string_view field) {
  // A leading '+' is dropped before from_chars, which does not accept one. "+-5" is refused
  // explicitly, since from_chars would otherwise read it as -5. "-5" alone is accepted, while a
  // value outside 64 bits or trailing text such as "12a" gives nothing.
  std::string_view digits = field;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || (digits.front() == '-' && field.front() == '+')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Every colon ends a field, so empty fields are kept: "a::b:" gives "a", "", "b" and "". A line
// with no colon is a single field.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
}

}  // namespace

std::vector<PasswdEntry> parsePasswdEntries(std::string_view text) {
  std::vector<PasswdEntry> entries;
  for (std::string_view line : splitLines(text)) {
    if (isBlank(line)) {
      continue;
    }
    auto fields = splitFields(line);
    // Fields beyond the seventh are tolerated. The name, the two ids and the sixth and seventh
    // fields are kept; the second and fifth are dropped.
    if (fields.size() < 7) {
      continue;
    }
    auto uid = parseID(fields[2]);
    auto gid = parseID(fields[3]);
    if (!uid || !gid) {
      continue;
    }
    entries.push_back({std::string(fields[0]), *uid, *gid, std::string(fields[5]), std::string(fields[6])});
  }
  return entries;
}

std::vector<PasswdEntry> unusedAccountCandidates(const std::vector<PasswdEntry>& entries,
                                                 const std::set<std::string>& shareAccounts) {
  std::vector<PasswdEntry> kept;
  for (const auto& entry : entries) {
    if (!shareAccounts.contains(entry.name) && looksLikeSafeShareAccount(entry)) {
      kept.push_back(entry);
    }
  }
  // stable_sort keeps entries that share a name in their text order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return kept;
}

bool looksLikeSafeShareAccount(const PasswdEntry& entry) {
  // Only ids 1000 through 65533 qualify, and the trimmed shell must end in /nologin or /false. For
  // example, uid 1001 with /usr/sbin/nologin passes, but uid 65534 or a login shell does not.
  if (entry.uid < kFirstRegularUID || entry.uid >= kFirstReservedHighUID) {
    return false;
  }
  std::string_view shell = trimView(entry.shell);
  return shell.ends_with("/nologin") || shell.ends_with("/false");
}

}  // namespace tarnwick
