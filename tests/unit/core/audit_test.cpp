#include "core/audit.hpp"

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

TEST(Audit, TheSharesLinesNewestFirstFiltered) {
  const std::vector<AuditEntry> entries = parseAuditLines(kJournal, "docs");
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].user, "alice");
  EXPECT_EQ(entries[0].address, "192.168.1.20");
  EXPECT_EQ(entries[0].operation, "create_file");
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
  EXPECT_EQ(filterAudit(entries, "unlink").size(), 1U);
  EXPECT_EQ(filterAudit(entries, "carol").size(), 0U);
  EXPECT_EQ(auditLine(entries[1]),
            "2026-12-17T17:45:04+0000  bob from 192.168.1.21 (desk)  unlinkat fail (Permission denied)  "
            "report.odt");
  // A file name cannot reach the terminal as a control sequence.
  EXPECT_EQ(auditLine(entries[2]).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::test
