#pragma once
// Windows security descriptors as Samba's tools print them: sharesec --view
// (a share's access list) and smbcacls (a file's ACL as Windows sees it), one
// line per field ("REVISION:1", "OWNER:...", "ACL:S-1-1-0:ALLOWED/0x0/READ"),
// and sharesec --view-all, the same under a "[share]" line per share.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// The access masks Samba writes as words.
inline constexpr std::uint32_t kNtRead = 0x001200a9;
inline constexpr std::uint32_t kNtChange = 0x001301bf;
inline constexpr std::uint32_t kNtFull = 0x001f01ff;

// The flags of an entry that tell how it is inherited.
inline constexpr std::uint32_t kNtObjectInherit = 0x01;     // OI: files inside get it
inline constexpr std::uint32_t kNtContainerInherit = 0x02;  // CI: folders inside get it
inline constexpr std::uint32_t kNtInheritOnly = 0x08;       // IO: for what is inside only
inline constexpr std::uint32_t kNtInherited = 0x10;         // I: it came from the folder above

struct NtAce {
  std::string trustee;  // a SID (S-1-1-0) or a name, as the tool printed it
  bool allowed = true;
  std::uint32_t flags = 0;
  std::uint32_t mask = 0;
  friend bool operator==(const NtAce&, const NtAce&) = default;
};

struct SecurityDescriptor {
  std::string owner;
  std::string group;
  std::vector<NtAce> aces;
  friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// Reads one descriptor. Lines it does not know (REVISION, CONTROL, a tool's
// chatter) are passed over; an ACL line it cannot read is an error.
[[nodiscard]] Result<SecurityDescriptor> parseSecurityDescriptor(std::string_view text);

// Reads sharesec --view-all: each share's descriptor by its name as printed.
[[nodiscard]] Result<std::map<std::string, SecurityDescriptor>> parseShareDescriptors(std::string_view text);

// READ, CHANGE, FULL, or the mask in hex (0x00120089).
[[nodiscard]] std::string ntMaskWord(std::uint32_t mask);
// The rights of a mask in words: "read", "read and change", "do anything",
// "special rights (0x00120089)".
[[nodiscard]] std::string ntMaskWords(std::uint32_t mask);

// The name Windows gives a well-known SID: S-1-1-0 is Everyone, S-1-3-0 the
// creator of a file; nothing for the others.
[[nodiscard]] std::optional<std::string> wellKnownSidName(std::string_view sid);

// The uid of S-1-22-1-N (Samba's "Unix User\name") and the gid of S-1-22-2-N
// ("Unix Group\name").
[[nodiscard]] std::optional<std::uint32_t> unixUserOfSid(std::string_view sid);
[[nodiscard]] std::optional<std::uint32_t> unixGroupOfSid(std::string_view sid);

// An entry in words, with the trustee as given: "Everyone may read; files and
// folders inside inherit it".
[[nodiscard]] std::string describeAce(const NtAce& ace, const std::string& trustee);

}  // namespace tarnwick
