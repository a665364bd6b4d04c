#pragma once
// The lines full_audit writes (with the prefix %u|%I|%m|%S that tarnwick's
// audit switch sets) as the journal, syslog's file and Samba's own log files
// hold them, read into entries of one share: who did what to which file, from
// where; and where Samba's own log files are.

#include <string>
#include <string_view>
#include <vector>

#include "formats/smb_conf.hpp"

namespace tarnwick {

// Where Samba's own log goes, from [global]'s `log file` (log.smbd in
// Samba's log folder when it is not set). Its substitutions (%m, the client's
// name; %I, its address; ...) make one file per client: each is matched as
// any text, and so is the `.old` file Samba keeps when a log reaches `max
// log size`.
struct SambaLogFiles {
  std::string folder;   // absolute, without substitutions; empty when the setting names none
  std::string pattern;  // fnmatch(3) pattern of the file names in folder
  std::string shown;    // as smb.conf has it: /var/log/samba/log.%m
};
[[nodiscard]] SambaLogFiles sambaLogFiles(const Document& doc);

struct AuditEntry {
  std::string when;  // as the log wrote it: "2026-12-17T17:45:01+0000", "2026-12-17 17:45:01"
  std::string user;
  std::string address;
  std::string machine;
  std::string share;
  std::string operation;  // full_audit's name: unlinkat, renameat, ...
  std::string detail;     // create_file's kind and disposition: "file create"
  std::string result;     // ok or fail (with the reason)
  std::string file;       // the rest: the file, or both names of a rename
  std::string sortKey;    // the time in a form that sorts; empty when the log's form does not
};

// Reads the audit lines of one share (compared as Samba compares names) out of
// the journal's, syslog's or Samba's log text (several of them joined by blank
// lines), oldest first. Other lines, and lines of other shares, are left out.
[[nodiscard]] std::vector<AuditEntry> parseAuditLines(std::string_view text, std::string_view share);

// The entries whose user, file or operation holds every word of `terms`
// (case-insensitively; blank keeps all), newest first. An operation is found
// by full_audit's name and by its word in the viewer ("delete" for unlinkat).
[[nodiscard]] std::vector<AuditEntry> filterAudit(const std::vector<AuditEntry>& entries,
                                                  std::string_view terms);

// One entry as a line of the viewer, its fields made visible.
[[nodiscard]] std::string auditLine(const AuditEntry& entry);

}  // namespace tarnwick
