/*
 * Checks how the audit trail is gathered. readAuditLog follows the log file setting's %m pattern
 * to each client's log and to the .old file beside it. detectAuditSink picks where Samba's audit
 * lines go by whether anything is bound to the journal's or syslog's socket. Fakes stand in for
 * the commands and for root, so each test sees what ran and whether root was asked.
 */
#include "core/audit.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Samba's log files of several clients, and the journal's or syslog's lines,
// read back through readAuditLog; the lines themselves are read by
// formats/audit_log.

// Root is never asked for: the test's folder is readable.
class NoRoot : public RootRoute {
 public:
  // Counts each request so a test can check that root was never needed, and always declines.
  Result<void> permit(const RootAsk&) override {
    ++asked;
    return fail(kRootDeclined);
  }
  Result<std::string> run(const std::vector<std::string>&) override { return fail("no root here"); }
  int asked = 0;
};

// Only the names the %m pattern can produce (here log.vm and log.pad) and their .old files are
// read, so other.log is skipped. The entries come back in time order (10:00, 11:00, 12:00),
// although the three files' names sort differently.
TEST(Audit, ReadsEachClientsLogAndItsOldFileButNoOtherFile) {
  TempDir dir;
  writeFixture(dir / "log.vm.old",
               "[2026/12/17 10:00:00.000001,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
               "  ann|10.0.0.1|vm|docs|unlinkat|ok|/srv/docs/one\n");
  writeFixture(dir / "log.vm",
               "[2026/12/17 12:00:00.000001,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
               "  ann|10.0.0.1|vm|docs|unlinkat|ok|/srv/docs/three\n");
  writeFixture(dir / "log.pad",
               "[2026/12/17 11:00:00.000001,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
               "  ben|10.0.0.2|pad|docs|unlinkat|ok|/srv/docs/two\n");
  writeFixture(dir / "other.log",
               "[2026/12/17 13:00:00.000001,  1] ../../source3/modules/vfs_full_audit.c:643(do_log)\n"
               "  eve|10.0.0.3|x|docs|unlinkat|ok|/srv/docs/not-read\n");
  Result<Document> doc = parseConfig("[global]\n  log file = " + dir / "log.%m" + "\n");
  ASSERT_TRUE(doc);
  FakeRunner runner;
  // The journal query fails, yet the read still succeeds from the files alone.
  runner.failWith("sh", "no journal here");
  NoRoot root;
  Result<AuditLog> log = readAuditLog(runner, *doc, root, false);
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->unreadable);
  EXPECT_EQ(root.asked, 0);
  // The last source named is the pattern itself, not one of the files it matched.
  EXPECT_EQ(log->sources.back(), dir / "log.%m");
  const std::vector<AuditEntry> entries = parseAuditLines(log->text, "docs");
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].file, "/srv/docs/one");
  EXPECT_EQ(entries[1].file, "/srv/docs/two");
  EXPECT_EQ(entries[2].file, "/srv/docs/three");
}

TEST(Audit, ASocketNobodyReadsIsNoJournalAndNoSyslog) {
  TempDir dir;
  const std::string journal = dir / "journal.socket";
  const std::string syslog = dir / "log";
  // Neither path exists yet, so Samba's own log is the sink.
  EXPECT_EQ(detectAuditSink(journal, syslog), AuditSink::SambaLog);
  const auto listen = [](const std::string& path) {
    // A bound datagram socket stands in for a running journal or syslog daemon; the zeroed address
    // keeps the copied path NUL-terminated.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    return fd;
  };
  int fd = listen(syslog);
  EXPECT_EQ(detectAuditSink(journal, syslog), AuditSink::Syslog);
  ::close(fd);
  // The socket file stays after its daemon is gone.
  EXPECT_TRUE(fs::exists(syslog));
  // Only a socket that something is bound to counts, so the leftover file alone gives SambaLog
  // again.
  EXPECT_EQ(detectAuditSink(journal, syslog), AuditSink::SambaLog);
  fd = listen(journal);
  // The syslog file is still there, but a live journal socket is chosen.
  EXPECT_EQ(detectAuditSink(journal, syslog), AuditSink::Journal);
  ::close(fd);
}

}  // namespace
}  // namespace tarnwick::test
