// The fstab layer of client mounts: any text is read without crashing, every
// config that buildFstabLine accepts reads back unchanged, escaping is undone
// by unescaping, and an update touches exactly one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "formats/fstab.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace tarnwick;

std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// A built line is read back as the same settings, less the secrets it never holds.
void checkBuildReadsBack(const CIFSMountConfig& config) {
  auto line = buildFstabLine(config);
  if (!line) {
    return;
  }
  check(line->find('\n') == std::string::npos, "built line holds a line feed");
  auto entry = parseFstabMountLine(*line, 0);
  check(entry.has_value(), "built line is not an entry");
  for (const auto& option : entry->options) {
    auto key = toLower(std::string_view(option).substr(0, option.find('=')));
    check(key != "password" && key != "username", "built line names a secret option");
  }
  auto back = cifsMountConfigFromEntry(*entry);
  check(back.has_value(), "built line has no //server/share source");
  auto want = config;
  want.username.clear();
  want.password.clear();
  check(*back == want, "built line reads back as other settings");
}

void checkEscaping(std::string_view value) {
  // mount(8) and unescapeFstabValue read \\040 as a backslash and a blank, so a
  // value holding \040 cannot come back; buildFstabLine refuses backslashes.
  if (value.find("\\040") == std::string_view::npos) {
    check(unescapeFstabValue(escapeFstabValue(value)) == value, "unescape of escape is not the value");
  }
}

void checkUpdate(std::string_view contents, std::string_view line, int index) {
  auto updated = updateFstabContents(contents, line, index);
  // An empty line added to an empty text leaves no trace: nothing to compare.
  if (!updated || (index < 0 && line.empty())) {
    return;
  }
  auto lines = [](std::string_view text) {
    auto parts = splitAt(text, '\n');
    if (parts.back().empty()) {
      parts.pop_back();
    }
    return parts;
  };
  auto before = lines(contents);
  auto after = lines(*updated);
  std::size_t at = index < 0 ? before.size() : static_cast<std::size_t>(index);
  if (index >= 0 && line.empty()) {
    before.erase(before.begin() + index);
  } else if (index >= 0) {
    before[at] = line;
  } else {
    before.push_back(line);
  }
  // Removing the last line of a text that ended with a line feed keeps that line feed.
  if (before.empty() && contents.ends_with('\n')) {
    check(*updated == "\n", "update of a single line lost the final line feed");
    return;
  }
  check(before == after, "update changed another line");
  check(updated->empty() || updated->back() == '\n', "update left no final line feed");
}

void checkCredentials(const CIFSMountConfig& config) {
  for (const auto* value : {&config.username, &config.password, &config.domain}) {
    if (value->find('\n') != std::string::npos || value->ends_with('\r')) {
      return;  // one line each, as the prompts give them
    }
  }
  auto creds = parseCIFSCredentials(buildCIFSCredentials(config));
  check(creds == (CIFSCredentials{config.username, config.password, config.domain}),
        "credentials text reads back as other values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a file: every entry that yields settings and builds reads back.
  for (const auto& entry : parseCIFSMountEntries(input)) {
    if (auto config = cifsMountConfigFromEntry(entry)) {
      checkBuildReadsBack(*config);
    }
  }
  checkEscaping(input);

  // The input as the fields of a config, separated by NUL bytes; the last holds the flags.
  auto fields = splitAt(input, '\0');
  fields.resize(12);
  CIFSMountConfig config;
  config.server = fields[0];
  config.share = fields[1];
  config.mountPoint = fields[2];
  config.username = fields[3];
  config.password = fields[4];
  config.domain = fields[5];
  config.uid = fields[6];
  config.gid = fields[7];
  config.fileMode = fields[8];
  config.dirMode = fields[9];
  config.credentialsFile = fields[10];
  unsigned flags = fields[11].empty() ? 0 : static_cast<unsigned char>(fields[11][0]);
  config.autoMount = (flags & 1) != 0;
  config.readOnly = (flags & 2) != 0;
  checkBuildReadsBack(config);
  checkCredentials(config);

  // The first field as a file, the second as the new line, the flags as the index.
  int index = static_cast<int>(flags % 8) - 2;
  checkUpdate(fields[0], fields[1], index);
  if (auto line = buildFstabLine(config)) {
    checkUpdate(fields[2], *line, index);
  }
  return 0;
}
