#include "formats/mountinfo.hpp"

#include "base/text.hpp"

namespace tarnwick {
namespace {

bool isOctal(char c) {
  return c >= '0' && c <= '7';
}

// The kernel separates mountinfo fields by single blanks and escapes blanks
// inside them, so a plain split is exact.
std::vector<std::string_view> blankFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) {
      end = line.size();
    }
    if (end > start) {
      fields.push_back(line.substr(start, end - start));
    }
    start = end + 1;
  }
  return fields;
}

bool isCIFSType(std::string_view type) {
  return type == "cifs" || type == "smb3" || type == "smbfs";
}

}  // namespace

std::string unescapeMountInfoField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xFF) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountInfoEntry> parseMountInfo(std::string_view text) {
  std::vector<MountInfoEntry> mounts;
  for (std::string_view line : splitLines(text)) {
    const std::vector<std::string_view> fields = blankFields(line);
    // ID, parent, major:minor, root, mount point, options, optional fields...
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") {
      ++dash;
    }
    if (fields.size() < 6 || dash + 2 >= fields.size()) {
      continue;
    }
    mounts.push_back(MountInfoEntry{unescapeMountInfoField(fields[4]), std::string(fields[dash + 1]),
                                    unescapeMountInfoField(fields[dash + 2])});
  }
  return mounts;
}

MountState mountStateOf(const std::vector<MountInfoEntry>& mounts, std::string_view mountPoint) {
  const std::string wanted = cleanPath(mountPoint);
  MountState state = MountState::NotMounted;
  // Later lines are mounted over earlier ones: the last one at the folder is what a reader sees.
  for (const MountInfoEntry& m : mounts) {
    if (m.mountPoint != wanted) {
      continue;
    }
    if (isCIFSType(m.fsType)) {
      state = MountState::Mounted;
    } else if (m.fsType == "autofs") {
      state = MountState::WaitingForFirstUse;
    } else {
      state = MountState::NotMounted;
    }
  }
  return state;
}

}  // namespace tarnwick
