#pragma once
// /proc/self/mountinfo: what is mounted now, and where.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One line of mountinfo: the fields a mount line needs, escapes resolved.
struct MountInfoEntry {
  std::string mountPoint;
  std::string fsType;
  std::string source;

  friend bool operator==(const MountInfoEntry&, const MountInfoEntry&) = default;
};

// The lines of a mountinfo text in order; a line that does not have the
// fields of the format (a "-" after the optional fields, then three more) is
// skipped.
[[nodiscard]] std::vector<MountInfoEntry> parseMountInfo(std::string_view text);

// What a mount folder holds now. An automount that was not used yet shows as
// an autofs mount of systemd's; a share mounted over it comes later in the
// text and counts.
enum class MountState { NotMounted, WaitingForFirstUse, Mounted };

[[nodiscard]] MountState mountStateOf(const std::vector<MountInfoEntry>& mounts, std::string_view mountPoint);

// The kernel's octal escapes (\040 for a blank, \011, \012, \134) resolved.
[[nodiscard]] std::string unescapeMountInfoField(std::string_view field);

}  // namespace tarnwick
