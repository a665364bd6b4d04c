/*
 * Turns the text of sharesec and smbcacls into SecurityDescriptor values, and entries back into
 * words. parseShareDescriptors cuts its input into blocks at each "[name]" line and hands each
 * block to parseSecurityDescriptor. That function keeps OWNER and GROUP and passes every ACL line
 * to parseAce, which splits off the trustee and reads type, flags and mask through aceFlags,
 * aceMask and number. ntMaskWord, ntMaskWords and describeAce work the other way, from a mask or
 * an entry to text.
 */
#include "formats/security_descriptor.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// Reads the whole string as an unsigned 32-bit number, in decimal or, after a 0x prefix, in hex;
// the prefix is cut first because from_chars does not take it. Empty text, a bare "0x", a sign,
// trailing characters or a value above 0xffffffff all give nothing.
std::optional<std::uint32_t> number(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The flags as smbcacls writes them ("OI|CI|IO") or as a number.
std::optional<std::uint32_t> aceFlags(std::string_view text) {
  // A number is tried first, so "0x0" or "3" is taken as the raw flags. Otherwise every
  // |-separated word must be known: "OI|CI" gives 0x03, while empty text, an empty word ("OI|") or
  // any unknown word rejects the whole field.
  if (auto n = number(text)) {
    return n;
  }
  std::uint32_t flags = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('|', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (word == "OI") {
      flags |= kNtObjectInherit;
    } else if (word == "CI") {
      flags |= kNtContainerInherit;
    } else if (word == "NP") {
      flags |= 0x04;
    } else if (word == "IO") {
      flags |= kNtInheritOnly;
    } else if (word == "I") {
      flags |= kNtInherited;
    } else {
      return std::nullopt;
    }
    start = end + 1;
  }
  return flags;
}

// The words match only in capitals; anything else must be a number.
std::optional<std::uint32_t> aceMask(std::string_view text) {
  if (text == "READ") {
    return kNtRead;
  }
  if (text == "CHANGE") {
    return kNtChange;
  }
  if (text == "FULL") {
    return kNtFull;
  }
  return number(text);
}

// "ACL:<trustee>:<type>/<flags>/<mask>"; the trustee may hold colons only
// as a name ("Unix Group\staff" does not), so the last colon ends it.
Result<NtAce> parseAce(std::string_view line) {
  // The caller has already matched the "ACL:" prefix, so four characters are cut without a test.
  // For "ACL:S-1-1-0:ALLOWED/0x0/READ" the last colon leaves trustee "S-1-1-0" and rest
  // "ALLOWED/0x0/READ"; a colon at 0 means an empty trustee and is refused.
  const std::string_view body = line.substr(4);
  const std::size_t colon = body.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return fail(fmt::format("an ACL line without a trustee: {}", quoted(line)));
  }
  NtAce ace;
  ace.trustee = std::string(body.substr(0, colon));
  const std::string_view rest = body.substr(colon + 1);
  const std::size_t slash1 = rest.find('/');
  // The second slash is searched only when a first exists, so fewer than two slashes fail below; a
  // third slash stays inside the mask and makes it unreadable.
  const std::size_t slash2 = slash1 == std::string_view::npos ? slash1 : rest.find('/', slash1 + 1);
  if (slash2 == std::string_view::npos) {
    return fail(fmt::format("an ACL line without type, flags and mask: {}", quoted(line)));
  }
  const std::string_view type = rest.substr(0, slash1);
  if (type == "ALLOWED" || type == "0") {
    ace.allowed = true;
  } else if (type == "DENIED" || type == "1") {
    ace.allowed = false;
  } else {
    return fail(fmt::format("an ACL line of unknown type {}: {}", quoted(type), quoted(line)));
  }
  auto flags = aceFlags(rest.substr(slash1 + 1, slash2 - slash1 - 1));
  auto mask = aceMask(rest.substr(slash2 + 1));
  if (!flags || !mask) {
    return fail(fmt::format("an ACL line with unreadable flags or mask: {}", quoted(line)));
  }
  ace.flags = *flags;
  ace.mask = *mask;
  return ace;
}

// Only the prefix followed by plain decimal digits is read: "S-1-22-1-1000" gives 1000, while an
// empty tail, a leading zero such as "01", a non-digit or a value past 32 bits gives nothing. A
// lone "0" is allowed.
std::optional<std::uint32_t> unixIdOf(std::string_view sid, std::string_view prefix) {
  if (!sid.starts_with(prefix)) {
    return std::nullopt;
  }
  sid.remove_prefix(prefix.size());
  if (sid.empty() || (sid.front() == '0' && sid.size() > 1)) {
    return std::nullopt;
  }
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(sid.data(), sid.data() + sid.size(), id);
  if (ec != std::errc() || end != sid.data() + sid.size()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

Result<SecurityDescriptor> parseSecurityDescriptor(std::string_view text) {
  SecurityDescriptor sd;
  // Lines are trimmed before the prefix test; a repeated OWNER or GROUP line replaces the earlier
  // one, and the first unreadable ACL line ends the read.
  for (std::string_view raw : splitLines(text)) {
    const std::string_view line = trimView(raw);
    if (line.starts_with("OWNER:")) {
      sd.owner = std::string(line.substr(6));
    } else if (line.starts_with("GROUP:")) {
      sd.group = std::string(line.substr(6));
    } else if (line.starts_with("ACL:")) {
      auto ace = parseAce(line);
      if (!ace) {
        return fail(ace.error());
      }
      sd.aces.push_back(std::move(*ace));
    }
  }
  return sd;
}

Result<std::map<std::string, SecurityDescriptor>> parseShareDescriptors(std::string_view text) {
  std::map<std::string, SecurityDescriptor> out;
  std::string current;
  std::string block;
  // Lines before the first "[name]" line are gathered too, but with inShare still false close
  // throws them away.
  bool inShare = false;
  const auto close = [&]() -> Result<void> {
    if (inShare) {
      auto sd = parseSecurityDescriptor(block);
      if (!sd) {
        return fail(Error::wrap("share " + quoted(current), sd.error()));
      }
      // A share name printed twice keeps only its later block.
      out[current] = std::move(*sd);
    }
    block.clear();
    return {};
  };
  for (std::string_view raw : splitLines(text)) {
    const std::string_view line = trimView(raw);
    // A header needs a character between the brackets; "[]" stays an ordinary line of the block.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      TRY(close());
      current = std::string(line.substr(1, line.size() - 2));
      inShare = true;
      continue;
    }
    block += std::string(line) + "\n";
  }
  TRY(close());
  return out;
}

// Only the exact masks become words; a mask with one more or one fewer bit is printed as eight hex
// digits.
std::string ntMaskWord(std::uint32_t mask) {
  switch (mask) {
    case kNtRead:
      return "READ";
    case kNtChange:
      return "CHANGE";
    case kNtFull:
      return "FULL";
    default:
      return fmt::format("0x{:08x}", mask);
  }
}

std::string ntMaskWords(std::uint32_t mask) {
  switch (mask) {
    case kNtRead:
      return "read";
    case kNtChange:
      return "read and change";
    case kNtFull:
      return "do anything";
    default:
      return fmt::format("special rights (0x{:08x})", mask);
  }
}

// The comparison is exact on the whole string, so any other case or trailing text leaves a SID
// unnamed.
std::optional<std::string> wellKnownSidName(std::string_view sid) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"S-1-1-0", "Everyone"},
      {"S-1-3-0", "the creator of a file (CREATOR OWNER)"},
      {"S-1-3-1", "the creator's group (CREATOR GROUP)"},
      {"S-1-5-11", "Authenticated Users"},
      {"S-1-5-18", "SYSTEM"},
      {"S-1-5-32-544", "BUILTIN\\Administrators"},
      {"S-1-5-32-545", "BUILTIN\\Users"},
  };
  for (const auto& [known, name] : kNames) {
    if (sid == known) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> unixUserOfSid(std::string_view sid) {
  return unixIdOf(sid, "S-1-22-1-");
}

std::optional<std::uint32_t> unixGroupOfSid(std::string_view sid) {
  return unixIdOf(sid, "S-1-22-2-");
}

std::string describeAce(const NtAce& ace, const std::string& trustee) {
  std::string line = visibleText(trustee) + (ace.allowed ? " may " : " may not ") + ntMaskWords(ace.mask);
  const std::uint32_t inherits = ace.flags & (kNtObjectInherit | kNtContainerInherit);
  const std::string_view what = inherits == (kNtObjectInherit | kNtContainerInherit) ? "files and folders"
                                : inherits == kNtObjectInherit                       ? "files"
                                : inherits == kNtContainerInherit                    ? "folders"
                                                                                     : "";
  if ((ace.flags & kNtInheritOnly) != 0) {
    line += fmt::format(" in new {} inside (not here)", what.empty() ? "files and folders" : what);
  } else if (!what.empty()) {
    line += fmt::format("; new {} inside get it too", what);
  }
  if ((ace.flags & kNtInherited) != 0) {
    line += " (inherited)";
  }
  return line;
}

}  // namespace tarnwick
