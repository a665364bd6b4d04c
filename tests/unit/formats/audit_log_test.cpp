#include "formats/audit_log.hpp"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

constexpr const char* kJournal =
    "2026-12-17T17:45:01+0000 nas smbd_audit[812]: "
    "alice|192.168.1.20|laptop|docs|create_file|ok|0x100080|file|"
    "open|report.odt\n"
    "2026-12-17T17:45:02+0000 nas smbd[812]: unrelated line\n"
    "2026-12-17T17:45:03+0000 nas smbd_audit[812]: bob|192.168.1.21|desk|music|unlinkat|ok|song.mp3\n"
    "2026-12-17T17:45:04+0000 nas smbd_audit[812]: bob|192.168.1.21|desk|Docs|unlinkat|fail (Permission "
    "denied)|report.odt\n"
    "2026-12-17T17:45:05+0000 nas smbd_audit[812]: "
    "alice|192.168.1.20|laptop|docs|renameat|ok|a.txt|b\x1b[2J.txt\n"
    "Dec 17 17:45:06 nas smbd_audit[812]: short|line\n";

TEST(AuditLog, TheSharesLinesNewestFirstFiltered) {
  const std::vector<AuditEntry> entries = parseAuditLines(kJournal, "docs");
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].user, "alice");
  EXPECT_EQ(entries[0].address, "192.168.1.20");
  EXPECT_EQ(entries[0].operation, "create_file");
  EXPECT_EQ(entries[0].detail, "file open");
  EXPECT_EQ(entries[0].file, "report.odt");
  EXPECT_EQ(entries[0].when, "2026-12-17T17:45:01+0000");
  // The share's name as Samba compares it.
  EXPECT_EQ(entries[1].share, "Docs");
  EXPECT_EQ(entries[1].result, "fail (Permission denied)");

  const std::vector<AuditEntry> all = filterAudit(entries, "");
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0].operation, "renameat");
  const std::vector<AuditEntry> report = filterAudit(entries, "REPORT");
  ASSERT_EQ(report.size(), 2U);
  EXPECT_EQ(report[0].user, "bob");
  // By full_audit's name and by the viewer's word; every word must match.
  EXPECT_EQ(filterAudit(entries, "unlink").size(), 1U);
  EXPECT_EQ(filterAudit(entries, "delete").size(), 1U);
  EXPECT_EQ(filterAudit(entries, "alice rename").size(), 1U);
  EXPECT_EQ(filterAudit(entries, "bob rename").size(), 0U);
  EXPECT_EQ(filterAudit(entries, "carol").size(), 0U);
  EXPECT_EQ(auditLine(entries[1]),
            "2026-12-17T17:45:04+0000  bob from 192.168.1.21 (desk)  delete fail (Permission denied)  "
            "report.odt");
  // A file name cannot reach the terminal as a control sequence.
  EXPECT_EQ(auditLine(entries[2]),
            "2026-12-17T17:45:05+0000  alice from 192.168.1.20 (laptop)  rename ok  a.txt → b\u241b[2J.txt");
}

// Samba's own log (full_audit:syslog = no), as smbd 4.17 writes it: a header
// naming full_audit's do_log, the message indented on the next line; with
// debug prefix timestamp on one line; with debug syslog format as syslog does.
TEST(AuditLog, SambasOwnLogInEachOfItsForms) {
  const std::string log =
      "[2026/12/17 23:31:39.482018,  0] ../../source3/smbd/server.c:1741(main)\n"
      "  smbd version 4.17.12-Debian started.\n"
      "  Copyright Andrew Tridgell and the Samba Team 1992-2022\n"
      "[2026/12/17 23:31:41.505368,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
      "  twexpu|127.0.0.1|vm|docs|mkdirat|ok|/srv/docs/sub\n"
      "[2026/12/17 23:31:41.506690,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
      "  twexpu|127.0.0.1|vm|docs|create_file|ok|0x12019f|file|overwrite_if|/srv/docs/sub/a b.txt\n"
      "[2026/12/17 23:31:41.507000,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
      "  twexpu|127.0.0.1|vm|music|unlinkat|ok|/srv/music/x\n"
      // A message of another module that looks alike is no audit line.
      "[2026/12/17 23:31:41.508000,  1] ../../source3/smbd/open.c:100(open_file)\n"
      "  twexpu|127.0.0.1|vm|docs|unlinkat|ok|/srv/docs/forged\n"
      "[2026/12/17 23:31:42,  1, pid=6468, effective(1001, 1001), real(1001, 0), class=full_audit] "
      "../../source3/modules/vfs_full_audit.c:643(do_log)\n"
      "  twexpu|127.0.0.1|vm|docs|unlinkat|ok|/srv/docs/line\n"
      "break\n"
      "\n"
      "[2026/12/17 23:32:14.316736,  1]   carol|10.0.0.9|pad|docs|renameat|ok|/srv/docs/a|/srv/docs/b\n"
      "2026-12-17T23:32:18.675232+00:00 vm smbd[6365]:   dave|10.0.0.7|desk|docs|unlinkat|ok|/srv/docs/c\n"
      // An older file of another client, read after the first.
      "\n\n"
      "[2026/12/17 23:30:00.000001,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
      "  erin|10.0.0.5|old|docs|unlinkat|ok|/srv/docs/first\n";
  const std::vector<AuditEntry> entries = parseAuditLines(log, "DOCS");
  ASSERT_EQ(entries.size(), 6U);
  // Oldest first, by time, whichever file a line came from.
  EXPECT_EQ(entries[0].user, "erin");
  EXPECT_EQ(entries[0].when, "2026-12-17 23:30:00");
  EXPECT_EQ(entries[1].operation, "mkdirat");
  EXPECT_EQ(entries[2].detail, "file overwrite_if");
  EXPECT_EQ(entries[2].file, "/srv/docs/sub/a b.txt");
  // A file name with a line break in it stays one entry, its break shown.
  EXPECT_EQ(entries[3].file, "/srv/docs/line\nbreak");
  EXPECT_EQ(auditLine(entries[3]),
            "2026-12-17 23:31:42  twexpu from 127.0.0.1 (vm)  delete ok  /srv/docs/line\u240abreak");
  EXPECT_EQ(entries[4].user, "carol");
  EXPECT_EQ(entries[5].user, "dave");
  EXPECT_EQ(entries[5].when, "2026-12-17T23:32:18.675232+00:00");
  EXPECT_EQ(auditLine(entries[2]),
            "2026-12-17 23:31:41  twexpu from 127.0.0.1 (vm)  create ok  /srv/docs/sub/a b.txt");
  const std::vector<AuditEntry> deleted = filterAudit(entries, "delete");
  ASSERT_EQ(deleted.size(), 3U);
  EXPECT_EQ(deleted[0].user, "dave");
  EXPECT_EQ(deleted[2].user, "erin");
}

TEST(AuditLog, SambasLogFilesFromItsLogFileSetting) {
  struct Case {
    std::string global;
    SambaLogFiles want;
  };
  const std::vector<Case> cases = {
      {"", {"/var/log/samba", "log.smbd", "/var/log/samba/log.smbd"}},
      {"  log file = /var/log/samba/log.%m\n", {"/var/log/samba", "log.*", "/var/log/samba/log.%m"}},
      {"  log file = /srv/logs/smb-%I-%m.log\n", {"/srv/logs", "smb-*-*.log", "/srv/logs/smb-%I-%m.log"}},
      {"  log file = /srv/logs/[x]*%$(HOST)\n", {"/srv/logs", "\\[x]\\**", "/srv/logs/[x]*%$(HOST)"}},
      // A folder named by a substitution, or none at all: no folder to look in.
      {"  log file = /srv/%m/log\n", {"", "", "/srv/%m/log"}},
      {"  log file = log.%m\n", {"", "", "log.%m"}},
  };
  for (const Case& c : cases) {
    Result<Document> doc = parseConfig("[global]\n" + c.global + "[docs]\n  path = /srv/docs\n");
    ASSERT_TRUE(doc);
    const SambaLogFiles got = sambaLogFiles(*doc);
    EXPECT_EQ(got.folder, c.want.folder) << c.global;
    EXPECT_EQ(got.pattern, c.want.pattern) << c.global;
    EXPECT_EQ(got.shown, c.want.shown) << c.global;
  }
}

}  // namespace
}  // namespace tarnwick::test
