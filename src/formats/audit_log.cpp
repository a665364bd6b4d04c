#include "formats/audit_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "formats/share.hpp"

namespace tarnwick {
namespace {

// full_audit's syslog identifier.
constexpr std::string_view kIdentifier = "smbd_audit";
// Where Samba keeps its logs when smb.conf names no log file (Debian's,
// Fedora's and SUSE's builds alike), and the file smbd writes there.
constexpr std::string_view kSambaLogFolder = "/var/log/samba";
constexpr std::string_view kSambaDefaultLog = "log.smbd";

std::vector<std::string> splitBars(std::string_view text, std::size_t most) {
  std::vector<std::string> out;
  while (out.size() + 1 < most) {
    const std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) {
      break;
    }
    out.emplace_back(text.substr(0, bar));
    text.remove_prefix(bar + 1);
  }
  out.emplace_back(text);
  return out;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "[2026/12/17 23:31:41.505368,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)",
// or with `debug pid`, `debug uid` and `debug class` more fields before "]".
struct SambaHeader {
  std::string when;     // 2026-12-17 23:31:41
  std::string sortKey;  // 2026-12-17T23:31:41.505368
  std::string_view rest;
};

std::optional<SambaHeader> sambaHeader(std::string_view line) {
  // [YYYY/MM/DD hh:mm:ss
  if (line.size() < 21 || line[0] != '[' || line[5] != '/' || line[8] != '/' || line[11] != ' ' ||
      line[14] != ':' || line[17] != ':' || !isDigits(line.substr(1, 4)) || !isDigits(line.substr(6, 2)) ||
      !isDigits(line.substr(9, 2)) || !isDigits(line.substr(12, 2)) || !isDigits(line.substr(15, 2)) ||
      !isDigits(line.substr(18, 2))) {
    return std::nullopt;
  }
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  std::string date(line.substr(1, 10));
  std::replace(date.begin(), date.end(), '/', '-');
  SambaHeader header{date + " " + std::string(line.substr(12, 8)),
                     date + "T" + std::string(line.substr(12, 8)), line.substr(close + 1)};
  if (line[20] == '.') {
    std::size_t end = 21;
    while (end < close && line[end] >= '0' && line[end] <= '9') {
      ++end;
    }
    header.sortKey += line.substr(20, end - 20);
  }
  return header;
}

bool isOperationName(std::string_view op) {
  return !op.empty() &&
         std::all_of(op.begin(), op.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// One message of full_audit, "user|address|machine|share|operation|result|file",
// when it is one and of the share.
std::optional<AuditEntry> auditMessage(std::string_view message, std::string_view share) {
  std::vector<std::string> fields = splitBars(message, 7);
  if (fields.size() < 6 || !sambaNamesEqual(fields[3], share) || !isOperationName(fields[4]) ||
      !(fields[5] == "ok" || fields[5].starts_with("fail"))) {
    return std::nullopt;
  }
  AuditEntry entry;
  entry.user = std::move(fields[0]);
  entry.address = std::move(fields[1]);
  entry.machine = std::move(fields[2]);
  entry.share = std::move(fields[3]);
  entry.operation = std::move(fields[4]);
  entry.result = std::move(fields[5]);
  entry.file = fields.size() > 6 ? std::move(fields[6]) : "";
  // create_file: "0x80|dir|create|/srv/docs/sub", the access mask, the kind
  // and the disposition before the name.
  if (entry.operation == "create_file" && entry.file.starts_with("0x")) {
    std::vector<std::string> parts = splitBars(entry.file, 4);
    if (parts.size() == 4) {
      entry.detail = parts[1] + " " + parts[2];
      entry.file = std::move(parts[3]);
    }
  }
  return entry;
}

// "<time> <host> smbd_audit[pid]: message" from the journal or syslog, and
// "<time> <host> smbd[pid]:   message" from Samba's log in its syslog form.
std::optional<AuditEntry> syslogLine(std::string_view line, std::string_view share) {
  std::size_t tag = line.find(kIdentifier);
  std::size_t tagLength = kIdentifier.size();
  if (tag == std::string_view::npos) {
    tag = line.find(" smbd[");
    if (tag == std::string_view::npos) {
      return std::nullopt;
    }
    ++tag;
    tagLength = 4;
  }
  const std::size_t colon = line.find(": ", tag + tagLength);
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<AuditEntry> entry = auditMessage(trimView(line.substr(colon + 2)), share);
  if (!entry) {
    return std::nullopt;
  }
  std::string_view head = trimView(line.substr(0, tag));
  const std::size_t host = head.rfind(' ');
  entry->when = std::string(host == std::string_view::npos ? head : head.substr(0, host));
  // ISO times sort as text; "Dec 17 17:45:01" does not.
  if (entry->when.size() >= 19 && isDigits(std::string_view(entry->when).substr(0, 4)) &&
      entry->when[4] == '-') {
    entry->sortKey = entry->when;
  }
  return entry;
}

// The word the viewer shows for an operation, and finds it by.
std::string operationWord(const AuditEntry& e) {
  const std::string& op = e.operation;
  if (op == "unlinkat") {
    return "delete";
  }
  if (op == "renameat") {
    return "rename";
  }
  if (op == "mkdirat") {
    return "create folder";
  }
  if (op == "create_file") {
    // The disposition: open, open_if, create, overwrite, overwrite_if, supersede.
    const std::size_t space = e.detail.find(' ');
    const std::string disposition = space == std::string::npos ? "" : e.detail.substr(space + 1);
    const bool folder = e.detail.starts_with("dir");
    if (disposition.starts_with("open")) {
      return folder ? "open folder" : "open";
    }
    return folder ? "create folder" : "create";
  }
  if (op == "pwrite" || op == "pwrite_send" || op == "write") {
    return "write";
  }
  if (op == "fchmod" || op == "chmod") {
    return "chmod";
  }
  if (op == "fchown" || op == "lchown") {
    return "chown";
  }
  if (op == "fset_nt_acl") {
    return "set ACL";
  }
  return op;
}

}  // namespace

SambaLogFiles sambaLogFiles(const Document& doc) {
  const std::string value = globalSetting(doc, "log file");
  if (value.empty()) {
    const std::string folder(kSambaLogFolder);
    return {folder, std::string(kSambaDefaultLog), folder + "/" + std::string(kSambaDefaultLog)};
  }
  SambaLogFiles files{"", "", value};
  const std::string folder = dirName(value);
  const std::string name = baseName(value);
  if (!folder.starts_with('/') || folder.find('%') != std::string::npos || name.empty()) {
    return files;
  }
  files.folder = folder;
  bool wildcard = false;  // the pattern ends in a "*" of a substitution
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%' && i + 1 < name.size()) {
      // %$(NAME) is an environment variable, any other %X one letter.
      if (name[i + 1] == '$' && i + 2 < name.size() && name[i + 2] == '(') {
        const std::size_t close = name.find(')', i + 3);
        i = close == std::string::npos ? name.size() - 1 : close;
      } else {
        ++i;
      }
      if (!wildcard) {
        files.pattern += '*';
      }
      wildcard = true;
    } else {
      if (c == '*' || c == '?' || c == '[' || c == '\\') {
        files.pattern += '\\';
      }
      files.pattern += c;
      wildcard = false;
    }
  }
  return files;
}

std::vector<AuditEntry> parseAuditLines(std::string_view text, std::string_view share) {
  std::vector<AuditEntry> entries;
  // A header of Samba's log waits for its message on the lines after it; a
  // line that is neither indented nor a header continues the message (a file
  // name with a line break in it).
  std::optional<SambaHeader> header;
  std::string message;
  bool inMessage = false;
  const auto finish = [&] {
    if (header && inMessage) {
      if (std::optional<AuditEntry> entry = auditMessage(message, share)) {
        entry->when = header->when;
        entry->sortKey = header->sortKey;
        entries.push_back(std::move(*entry));
      }
    }
    header.reset();
    message.clear();
    inMessage = false;
  };
  for (std::string_view line : splitLines(text)) {
    if (std::optional<SambaHeader> next = sambaHeader(line)) {
      finish();
      if (next->rest.find('|') != std::string_view::npos) {
        // debug prefix timestamp: the message on the header's own line.
        header = std::move(next);
        message = std::string(trimView(header->rest));
        inMessage = true;
        finish();
      } else if (next->rest.find("full_audit") != std::string_view::npos) {
        header = std::move(next);
      }
      continue;
    }
    if (header) {
      if (line.empty()) {
        finish();
      } else if (!inMessage && line.starts_with("  ")) {
        message = std::string(line.substr(2));
        inMessage = true;
      } else if (inMessage) {
        message += '\n';
        message += line;
      } else {
        finish();
      }
      continue;
    }
    if (std::optional<AuditEntry> entry = syslogLine(line, share)) {
      entries.push_back(std::move(*entry));
    }
  }
  finish();
  // Samba's log files of several clients, read one after the other, are put
  // in the order of their times.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.sortKey < b.sortKey; });
  return entries;
}

std::vector<AuditEntry> filterAudit(const std::vector<AuditEntry>& entries, std::string_view terms) {
  std::vector<std::string> words;
  for (const std::string& word : splitUsers(toLower(terms))) {
    words.push_back(word);
  }
  std::vector<AuditEntry> out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string fields[] = {toLower(it->user), toLower(it->file), toLower(it->operation),
                                  toLower(operationWord(*it))};
    const bool all = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
      return std::any_of(std::begin(fields), std::end(fields),
                         [&](const std::string& field) { return field.find(word) != std::string::npos; });
    });
    if (all) {
      out.push_back(*it);
    }
  }
  return out;
}

std::string auditLine(const AuditEntry& e) {
  std::string file = e.file;
  // A rename names both files: "old|new".
  if (e.operation == "renameat" && std::count(file.begin(), file.end(), '|') == 1) {
    file.replace(file.find('|'), 1, " → ");
  }
  return visibleText(fmt::format("{}  {} from {} ({})  {} {}  {}", e.when, e.user, e.address, e.machine,
                                 operationWord(e), e.result, file));
}

}  // namespace tarnwick
