#include "core/audit.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/file.hpp"
#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {
namespace {

// full_audit's syslog identifier.
constexpr std::string_view kIdentifier = "smbd_audit";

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

}  // namespace

std::vector<AuditEntry> parseAuditLines(std::string_view text, std::string_view share) {
  std::vector<AuditEntry> entries;
  for (std::string_view line : splitLines(text)) {
    const std::size_t id = line.find(kIdentifier);
    if (id == std::string_view::npos) {
      continue;
    }
    const std::size_t colon = line.find(": ", id);
    if (colon == std::string_view::npos) {
      continue;
    }
    // "<time> <host> smbd_audit[pid]: user|address|machine|share|op|result|file"
    std::string_view head = trimView(line.substr(0, id));
    const std::size_t host = head.rfind(' ');
    const std::string when(host == std::string_view::npos ? head : head.substr(0, host));
    const std::vector<std::string> fields = splitBars(line.substr(colon + 2), 7);
    if (fields.size() < 6 || !sambaNamesEqual(fields[3], share)) {
      continue;
    }
    entries.push_back({when, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                       fields.size() > 6 ? fields[6] : ""});
  }
  return entries;
}

std::vector<AuditEntry> filterAudit(const std::vector<AuditEntry>& entries, std::string_view term) {
  const std::string want = toLower(trim(term));
  std::vector<AuditEntry> out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (want.empty() || toLower(it->user).find(want) != std::string::npos ||
        toLower(it->file).find(want) != std::string::npos ||
        toLower(it->operation).find(want) != std::string::npos) {
      out.push_back(*it);
    }
  }
  return out;
}

std::string auditLine(const AuditEntry& e) {
  return visibleText(fmt::format("{}  {} from {} ({})  {} {}  {}", e.when, e.user, e.address, e.machine,
                                 e.operation, e.result, e.file));
}

std::string readAuditLog(CommandRunner& runner) {
  Result<ProgramAnswer> journal = runCombined(
      runner, {"journalctl", "--no-pager", "--quiet", "-o", "short-iso", "-t", std::string(kIdentifier)});
  if (journal && journal->status == 0 && !trim(journal->text).empty()) {
    return journal->text;
  }
  for (const char* file : {"/var/log/syslog", "/var/log/messages"}) {
    if (Result<std::string> text = readFile(file)) {
      return *text;
    }
  }
  return "";
}

}  // namespace tarnwick
