#pragma once
// The lines full_audit writes for a share (with the prefix %u|%I|%m|%S that
// the protection switch sets), read from the journal, from syslog's file or
// from Samba's own log files, for the audit viewer: who did what to which
// file, from where, newest first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/root.hpp"
#include "formats/smb_conf.hpp"
#include "system/process.hpp"

namespace tarnwick {

// Where full_audit's lines can go. It hands them to syslog(3) unless told
// otherwise; on a machine where nothing reads the syslog socket they are
// lost, and Samba's own log (`full_audit:syslog = no`, debug level 1) is the
// place that keeps them.
enum class AuditSink { Journal, Syslog, SambaLog };

// The journal when journald reads its socket, syslog when something reads
// /dev/log, Samba's own log otherwise. A socket file nobody reads (left by a
// stopped daemon) counts as nothing.
[[nodiscard]] AuditSink detectAuditSink(const std::string& journalSocket = "/run/systemd/journal/socket",
                                        const std::string& syslogSocket = "/dev/log");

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

// What the viewer read.
struct AuditLog {
  std::string text;
  std::vector<std::string> sources;  // "the journal", "/var/log/syslog", "/var/log/samba/log.%m"
  std::optional<Error> unreadable;   // Samba's log could not be read, not even as root
};

// The audit lines of the journal (journalctl -t smbd_audit), or of syslog's
// file when there is no journal to ask, and those of Samba's own log files.
// Samba keeps its log folder from other accounts: the files are read through
// the route when the user's own rights are not enough. Only a cancel of the
// route's question is an error.
[[nodiscard]] Result<AuditLog> readAuditLog(CommandRunner& runner, const Document& doc, RootRoute& root,
                                            bool isRoot);

}  // namespace tarnwick
