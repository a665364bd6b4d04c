// One /etc/fstab line alone: any line is read without crashing, an entry keeps
// the line and the options as written, a carriage return or blanks around the
// line change nothing, and the settings read from an entry, once built into a
// line, read back as the same settings (less the user name and password, which
// the line never holds) and build that same line again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "formats/fstab.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace tarnwick;

bool isUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = decodeRune(s, pos);
    if (!d.valid) {
      return false;
    }
    pos += d.length;
  }
  return true;
}

void checkEntry(std::string_view line, int index, const FstabMountEntry& entry) {
  check(entry.rawLine == line, "the entry does not keep its line");
  check(entry.lineIndex == index, "the entry does not keep its index");
  const auto type = toLower(entry.fsType);
  check(type == "cifs" || type == "smbfs", "an entry of another type");
  check(!trimView(line).starts_with('#'), "a comment read as an entry");
  check(!entry.options.empty(), "an entry without its options field");
  // Options are split at unescaped commas only, escapes kept; a byte that is
  // not UTF-8 comes out as U+FFFD, so only a UTF-8 line shows them as written.
  if (isUtf8(line)) {
    check(line.find(join(entry.options, ",")) != std::string_view::npos, "the options are not as written");
  }
}

// The settings of an entry as a built line reads them back: no user name or
// password (they live in the credentials file).
CIFSMountConfig withoutSecrets(CIFSMountConfig config) {
  config.username.clear();
  config.password.clear();
  return config;
}

void checkRebuild(const CIFSMountConfig& config) {
  check(!isBlank(config.server) && config.server.find('/') == std::string::npos,
        "a source read as a blank server or one holding a slash");
  check(!isBlank(config.share), "a source read as a blank share");
  const auto line = buildFstabLine(config);
  if (!line) {
    return;  // a value the line cannot carry, refused with its name
  }
  for (const char c : *line) {
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a built line holds a control character");
  }
  const auto entry = parseFstabMountLine(*line, 3);
  check(entry.has_value(), "a built line is not an entry");
  checkEntry(*line, 3, *entry);
  check(entry->fsType == "cifs" && entry->dump == "0" && entry->pass == "0", "a built line of other fields");
  const auto back = cifsMountConfigFromEntry(*entry);
  check(back.has_value(), "a built line has no //server/share source");
  check(*back == withoutSecrets(config), "a built line reads back as other settings");
  const auto again = buildFstabLine(*back);
  check(again && *again == *line, "the settings read back build another line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // A line of a file never holds its line feed.
  line = line.substr(0, line.find('\n'));
  const int index = static_cast<int>(size % 500);

  const auto entry = parseFstabMountLine(line, index);
  // A file saved with CRLF line ends, or a line indented, is read the same.
  for (const auto& variant : {std::string(line) + "\r", " \t" + std::string(line) + " "}) {
    auto other = parseFstabMountLine(variant, index);
    check(entry.has_value() == other.has_value(),
          "a carriage return or blanks change whether it is an entry");
    if (entry) {
      check(other->rawLine == variant, "the entry does not keep its line");
      other->rawLine = entry->rawLine;
      check(*other == *entry, "a carriage return or blanks change the entry");
    }
  }
  if (!entry) {
    return 0;
  }
  checkEntry(line, index, *entry);
  if (const auto config = cifsMountConfigFromEntry(*entry)) {
    checkRebuild(*config);
  }
  return 0;
}
