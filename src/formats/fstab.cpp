#include "formats/fstab.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace tarnwick {

const Error kFstabChanged("/etc/fstab changed since it was read");

namespace {

// Every non-overlapping match of from, scanning left to right, becomes to.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = s.find(from, pos);
    if (hit == std::string_view::npos) {
      out.append(s.substr(pos));
      return out;
    }
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
}

// The lines of a file text: a final line feed ends the last line rather than
// starting an empty one.
std::vector<std::string_view> fileLines(std::string_view contents) {
  auto lines = splitLines(contents);
  if (lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

// Fields separated by runs of blanks and tabs, as mount(8) splits them: a
// no-break space or U+2028 is part of a field there, so it is here too, or a
// line would be read, rewritten or deleted as another mount.
bool isFieldBlank(char c) {
  return c == ' ' || c == '\t';
}

std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    const bool blank = isFieldBlank(s[pos]);
    if (blank && start != std::string_view::npos) {
      fields.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = pos;
    }
  }
  if (start != std::string_view::npos) {
    fields.push_back(s.substr(start));
  }
  return fields;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (isFieldBlank(s.front()) || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (isFieldBlank(s.back()) || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

Error outOfRange(int lineIndex) {
  return Error(fmt::format("mount entry line {} is out of range", lineIndex));
}

// How a value is put into the line: as a field or option value escaped with
// escapeFstabValue, or written as it is (the permission modes).
enum class Written { escaped, asIs };

// Refuses a value that the line cannot carry so that mount(8) and
// parseFstabMountLine both read it back unchanged. mount(8) reads neither
// \\ nor \, as an escape (it splits options at every comma and keeps both
// backslashes), and a blank written as it is splits the line into more fields.
Result<void> checkLineValue(std::string_view label, std::string_view value, Written written) {
  auto refuse = [&](std::string_view what) {
    return fail(
        fmt::format("{} {} cannot be written to /etc/fstab: it holds {}", label, quoted(value), what));
  };
  for (std::size_t pos = 0; pos < value.size();) {
    auto d = decodeRune(value, pos);
    pos += d.length;
    if (!d.valid) {
      return refuse("bytes that are not UTF-8");
    }
    if (d.rune < 0x20 || d.rune == 0x7F) {
      return refuse("a control character");
    }
    if (d.rune == U',') {
      return refuse("a comma");
    }
    if (d.rune == U'\\') {
      return refuse("a backslash");
    }
    if (d.rune == U' ' && written == Written::asIs) {
      return refuse("a blank");
    }
    if (d.rune != U' ' && isUnicodeSpace(d.rune)) {
      return refuse("white space other than a blank");
    }
  }
  return {};
}

Result<void> checkRequired(std::string_view label, std::string_view value) {
  if (isBlank(value)) {
    return fail(fmt::format("{} is empty", label));
  }
  return checkLineValue(label, value, Written::escaped);
}

}  // namespace

Result<void> checkServerAnswer(std::string_view value) {
  TRY(checkRequired("server name", value));
  // A slash would end the server name early: //a/b/share reads back as server a.
  if (value.find('/') != std::string_view::npos) {
    return fail(
        fmt::format("server name {} cannot be written to /etc/fstab: it holds a slash", quoted(value)));
  }
  return {};
}

Result<void> checkMountAnswer(std::string_view label, std::string_view value, bool required) {
  if (required) {
    return checkRequired(label, value);
  }
  return checkLineValue(label, value, Written::escaped);
}

Result<void> checkModeAnswer(std::string_view label, std::string_view value) {
  return checkLineValue(label, value, Written::asIs);
}

std::optional<CIFSSource> splitServerAnswer(std::string_view answer) {
  std::string s(trimView(answer));
  if (!s.starts_with("//") && !s.starts_with("\\\\")) {
    return std::nullopt;
  }
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string_view rest(s);
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view server = rest.substr(0, slash);
  std::string_view share = rest.substr(slash + 1);
  while (share.ends_with('/')) {
    share.remove_suffix(1);
  }
  if (isBlank(server) || isBlank(share)) {
    return std::nullopt;
  }
  return CIFSSource{std::string(server), std::string(share)};
}

namespace {

Result<void> checkConfigForLine(const CIFSMountConfig& c) {
  TRY(checkServerAnswer(c.server));
  TRY(checkRequired("share name", c.share));
  TRY(checkRequired("mount folder", c.mountPoint));
  struct Optional {
    std::string_view label;
    const std::string& value;
    Written written;
  };
  const Optional optional[] = {
      {"credentials file", c.credentialsFile, Written::escaped},
      {"domain", c.domain, Written::escaped},
      {"owner", c.uid, Written::escaped},
      {"group", c.gid, Written::escaped},
      {"file permissions", c.fileMode, Written::asIs},
      {"folder permissions", c.dirMode, Written::asIs},
      {"idle timeout", c.idleTimeout, Written::asIs},
      {"mount timeout", c.mountTimeout, Written::asIs},
      {"SMB version", c.vers, Written::asIs},
      {"security mode", c.sec, Written::asIs},
      {"ticket owner", c.cruid, Written::escaped},
  };
  for (const auto& o : optional) {
    TRY(checkLineValue(o.label, o.value, o.written));
  }
  // Options kept from the line are written as they were, escapes included:
  // only what would split or end the line is refused.
  for (const auto& other : c.otherOptions) {
    for (std::size_t pos = 0; pos < other.size();) {
      auto d = decodeRune(other, pos);
      pos += d.length;
      if (!d.valid || d.rune < 0x20 || d.rune == 0x7F || isUnicodeSpace(d.rune)) {
        return fail(
            fmt::format("option {} cannot be written to /etc/fstab: it holds white space or a "
                        "control character",
                        quoted(other)));
      }
    }
  }
  return {};
}

}  // namespace

std::vector<FstabMountEntry> parseCIFSMountEntries(std::string_view contents) {
  std::vector<FstabMountEntry> entries;
  int index = 0;
  for (auto line : splitLines(contents)) {
    if (auto entry = parseFstabMountLine(line, index)) {
      entries.push_back(std::move(*entry));
    }
    ++index;
  }
  return entries;
}

std::optional<FstabMountEntry> parseFstabMountLine(std::string_view line, int index) {
  auto trimmed = trimBlanks(line);
  // Only a leading "#" makes a comment: "#" inside a field is an ordinary character.
  if (trimmed.empty() || trimmed.front() == '#') {
    return std::nullopt;
  }
  auto fields = splitFields(trimmed);
  if (fields.size() < 4) {
    return std::nullopt;
  }
  auto type = toLower(fields[2]);
  if (type != "cifs" && type != "smbfs" && type != "smb3") {
    return std::nullopt;
  }
  FstabMountEntry entry;
  entry.lineIndex = index;
  entry.source = std::string(fields[0]);
  entry.mountPoint = unescapeFstabValue(fields[1]);
  entry.fsType = std::string(fields[2]);
  entry.options = splitFstabOptions(fields[3]);
  if (fields.size() > 4) {
    entry.dump = std::string(fields[4]);
  }
  if (fields.size() > 5) {
    entry.pass = std::string(fields[5]);
  }
  entry.rawLine = std::string(line);
  entry.displayName = fmt::format("{} ({})", unescapeFstabValue(fields[0]), fields[2]);
  return entry;
}

std::vector<std::string> splitFstabOptions(std::string_view value) {
  std::vector<std::string> options;
  if (value.empty()) {
    return options;
  }
  std::string current;
  bool escaped = false;
  for (std::size_t pos = 0; pos < value.size();) {
    auto d = decodeRune(value, pos);
    pos += d.length;
    if (escaped) {
      appendRune(current, d.rune);
      escaped = false;
    } else if (d.rune == U'\\') {
      current.push_back('\\');
      escaped = true;
    } else if (d.rune == U',') {
      options.push_back(std::move(current));
      current.clear();
    } else {
      appendRune(current, d.rune);
    }
  }
  options.push_back(std::move(current));
  return options;
}

std::string escapeFstabValue(std::string_view value) {
  auto out = replaceAll(value, "\\", "\\\\");
  out = replaceAll(out, ",", "\\,");
  return replaceAll(out, " ", "\\040");
}

std::string unescapeFstabValue(std::string_view value) {
  auto out = replaceAll(value, "\\040", " ");
  out = replaceAll(out, "\\,", ",");
  return replaceAll(out, "\\\\", "\\");
}

std::optional<CIFSSource> splitCIFSSource(std::string_view source) {
  auto unescaped = unescapeFstabValue(source);
  std::string_view s = unescaped;
  if (!s.starts_with("//")) {
    return std::nullopt;
  }
  s.remove_prefix(2);
  auto slash = s.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  auto server = s.substr(0, slash);
  auto share = s.substr(slash + 1);
  if (isBlank(server) || isBlank(share)) {
    return std::nullopt;
  }
  return CIFSSource{std::string(server), std::string(share)};
}

std::optional<CIFSMountConfig> cifsMountConfigFromEntry(const FstabMountEntry& entry) {
  auto source = splitCIFSSource(entry.source);
  if (!source) {
    return std::nullopt;
  }
  CIFSMountConfig c;
  c.server = source->server;
  c.share = source->share;
  c.mountPoint = entry.mountPoint;
  c.autoMount = true;
  if (toLower(entry.fsType) == "smb3") {
    c.fsType = entry.fsType;
  }
  for (const auto& option : entry.options) {
    auto eq = option.find('=');
    bool hasValue = eq != std::string::npos;
    auto key = toLower(std::string_view(option).substr(0, eq));
    std::string_view value = hasValue ? std::string_view(option).substr(eq + 1) : std::string_view();
    // Flags match with or without a value: ro=1 counts as ro.
    if (key == "ro") {
      c.readOnly = true;
    } else if (key == "rw") {
      c.readOnly = false;
    } else if (key == "noauto") {
      c.autoMount = false;
    } else if (key == "nofail") {
      c.noFail = true;
    } else if (key == "_netdev") {
      c.netdev = true;
    } else if (key == "x-systemd.automount") {
      c.automount = true;
    } else if (key == "seal") {
      c.seal = true;
    } else if (key == "multiuser") {
      c.multiuser = true;
    } else if (!hasValue) {
      c.otherOptions.push_back(option);
    } else if (key == "username" || key == "user") {
      c.username = unescapeFstabValue(value);
    } else if (key == "password" || key == "pass") {
      // Moved into the credentials file when the line is written again.
      c.password = unescapeFstabValue(value);
    } else if (key == "domain" || key == "dom" || key == "workgroup") {
      c.domain = unescapeFstabValue(value);
    } else if (key == "uid") {
      c.uid = unescapeFstabValue(value);
    } else if (key == "gid") {
      c.gid = unescapeFstabValue(value);
    } else if (key == "file_mode") {
      c.fileMode = std::string(value);
    } else if (key == "dir_mode") {
      c.dirMode = std::string(value);
    } else if (key == "credentials") {
      c.credentialsFile = unescapeFstabValue(value);
    } else if (key == "x-systemd.idle-timeout") {
      c.idleTimeout = std::string(value);
    } else if (key == "x-systemd.mount-timeout") {
      c.mountTimeout = std::string(value);
    } else if (key == "vers") {
      c.vers = std::string(value);
    } else if (key == "sec") {
      c.sec = std::string(value);
    } else if (key == "cruid") {
      c.cruid = unescapeFstabValue(value);
    } else if (key == "iocharset" && value == "utf8") {
      // The builder's own default: written again whenever no other character set is named.
    } else {
      c.otherOptions.push_back(option);
    }
  }
  return c;
}

bool usesKerberos(const CIFSMountConfig& config) {
  return toLower(config.sec).starts_with("krb5");
}

Result<std::string> buildFstabLine(const CIFSMountConfig& c) {
  TRY(checkConfigForLine(c));
  // Username and Password never go into the line: they reach mount.cifs
  // through the credentials file, so the line is safe to show and to keep
  // in a world-readable /etc/fstab.
  std::vector<std::string> options;
  if (!c.credentialsFile.empty()) {
    options.push_back("credentials=" + escapeFstabValue(c.credentialsFile));
  }
  // A character set the line already names is kept; a second one would
  // leave mount.cifs to pick.
  bool charsetGiven = false;
  for (const auto& other : c.otherOptions) {
    charsetGiven = charsetGiven || toLower(other).starts_with("iocharset=");
  }
  if (!charsetGiven) {
    options.emplace_back("iocharset=utf8");
  }
  if (!c.domain.empty()) {
    options.push_back("domain=" + escapeFstabValue(c.domain));
  }
  if (!c.uid.empty()) {
    options.push_back("uid=" + escapeFstabValue(c.uid));
  }
  if (!c.gid.empty()) {
    options.push_back("gid=" + escapeFstabValue(c.gid));
  }
  if (!c.fileMode.empty()) {
    options.push_back("file_mode=" + c.fileMode);
  }
  if (!c.dirMode.empty()) {
    options.push_back("dir_mode=" + c.dirMode);
  }
  if (!c.vers.empty()) {
    options.push_back("vers=" + c.vers);
  }
  if (c.seal) {
    options.emplace_back("seal");
  }
  if (!c.sec.empty()) {
    options.push_back("sec=" + c.sec);
  }
  if (!c.cruid.empty()) {
    options.push_back("cruid=" + escapeFstabValue(c.cruid));
  }
  if (c.multiuser) {
    options.emplace_back("multiuser");
  }
  options.emplace_back(c.readOnly ? "ro" : "rw");
  if (!c.autoMount) {
    options.emplace_back("noauto");
  }
  // systemd's options: the mount waits for the network, the boot does not
  // wait for the server, and an automount unit mounts on first access.
  if (c.noFail) {
    options.emplace_back("nofail");
  }
  if (c.netdev) {
    options.emplace_back("_netdev");
  }
  if (c.automount) {
    options.emplace_back("x-systemd.automount");
  }
  if (!c.idleTimeout.empty()) {
    options.push_back("x-systemd.idle-timeout=" + c.idleTimeout);
  }
  if (!c.mountTimeout.empty()) {
    options.push_back("x-systemd.mount-timeout=" + c.mountTimeout);
  }
  for (const auto& other : c.otherOptions) {
    options.push_back(other);
  }
  const std::string type = toLower(c.fsType) == "smb3" ? c.fsType : std::string("cifs");
  return fmt::format("{} {} {} {} 0 0", escapeFstabValue(fmt::format("//{}/{}", c.server, c.share)),
                     escapeFstabValue(c.mountPoint), type, join(options, ","));
}

Result<std::string> updateFstabContents(std::string_view contents, std::string_view line, int lineIndex) {
  // The update touches exactly one line: a line feed inside the new line would add more.
  if (line.find('\n') != std::string_view::npos) {
    return fail("a mount entry line cannot hold a line feed");
  }
  bool endedWithLineFeed = contents.ends_with('\n');
  auto lines = fileLines(contents);
  if (lineIndex < 0) {
    lines.push_back(line);
  } else if (static_cast<std::size_t>(lineIndex) >= lines.size()) {
    return fail(outOfRange(lineIndex));
  } else if (!line.empty()) {
    lines[static_cast<std::size_t>(lineIndex)] = line;
  } else {
    lines.erase(lines.begin() + lineIndex);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out.push_back('\n');
    }
    out.append(lines[i]);
  }
  // Every kept line ends with a line feed, a lone blank line too: "\nx" less
  // its last line is "\n", not "".
  if (!lines.empty() || endedWithLineFeed) {
    out.push_back('\n');
  }
  return out;
}

Result<void> checkFstabLineUnchanged(std::string_view contents, int lineIndex, std::string_view rawLine) {
  if (lineIndex < 0) {
    return {};
  }
  auto lines = fileLines(contents);
  if (static_cast<std::size_t>(lineIndex) >= lines.size()) {
    return fail(outOfRange(lineIndex));
  }
  if (lines[static_cast<std::size_t>(lineIndex)] != rawLine) {
    return fail(kFstabChanged);
  }
  return {};
}

std::string buildCIFSCredentials(const CIFSMountConfig& config) {
  std::string out = fmt::format("username={}\npassword={}\n", config.username, config.password);
  if (!config.domain.empty()) {
    out += fmt::format("domain={}\n", config.domain);
  }
  return out;
}

CIFSCredentials parseCIFSCredentials(std::string_view text) {
  CIFSCredentials creds;
  for (auto line : splitLines(text)) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    auto key = line.substr(0, eq);
    auto value = std::string(line.substr(eq + 1));
    if (key == "username") {
      creds.username = std::move(value);
    } else if (key == "password") {
      creds.password = std::move(value);
    } else if (key == "domain") {
      creds.domain = std::move(value);
    }
  }
  return creds;
}

}  // namespace tarnwick
