#pragma once
// Where full_audit's lines go on this machine, and reading them back for the
// audit viewer from the journal, syslog's file and Samba's own log files.

#include <optional>
#include <string>
#include <vector>

#include "core/root.hpp"
#include "formats/audit_log.hpp"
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
