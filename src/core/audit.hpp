#pragma once
// The lines full_audit writes for a share (with the prefix %u|%I|%m|%S that
// the protection switch sets), read from the journal or from syslog's file,
// for the audit viewer: who did what to which file, from where, newest first.

#include <string>
#include <string_view>
#include <vector>

#include "system/process.hpp"

namespace tarnwick {

struct AuditEntry {
  std::string when;  // as the log wrote it: "2026-12-17T17:45:01+0000" or "Dec 17 17:45:01"
  std::string user;
  std::string address;
  std::string machine;
  std::string share;
  std::string operation;  // unlinkat, renameat, ...
  std::string result;     // ok or fail (with the reason)
  std::string file;       // the rest: the file, or both names of a rename
};

// Reads the audit lines of one share (compared as Samba compares names) out of
// the journal's or syslog's text, oldest first as written. Other lines, and
// lines of other shares, are left out.
[[nodiscard]] std::vector<AuditEntry> parseAuditLines(std::string_view text, std::string_view share);

// The entries whose user, file or operation holds `term` (case-insensitively;
// blank keeps all), newest first.
[[nodiscard]] std::vector<AuditEntry> filterAudit(const std::vector<AuditEntry>& entries,
                                                  std::string_view term);

// One entry as a line of the viewer, its fields made visible.
[[nodiscard]] std::string auditLine(const AuditEntry& entry);

// The audit lines of the journal (journalctl -t smbd_audit), or of syslog's
// file when there is no journal to ask. Empty when neither can be read.
[[nodiscard]] std::string readAuditLog(CommandRunner& runner);

}  // namespace tarnwick
