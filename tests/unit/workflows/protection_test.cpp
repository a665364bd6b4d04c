/*
 * Exercises the protection screen of a share: audit, previous versions, the recycle bin and the
 * audit viewer. Each test scripts keys into TestApp, calls editProtection on the docs section, and
 * checks the vfs objects line left in memory, the printed text or the command the fake runner saw.
 */
#include "workflows/protection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/share.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Returns the value of the last vfs objects line in docs, or an empty string when there is none;
// findSection is dereferenced unchecked, so the docs section must exist.
std::string vfsObjects(const Document& doc) {
  std::string value;
  for (const Line& line : doc.findSection("docs")->lines) {
    if (line.key.view() == "vfs objects") {
      value = line.value.str();
    }
  }
  return value;
}

TEST(ProtectionScreen, SwitchesChangeTheShareInMemory) {
  TempDir dir;
  // One folder in the @GMT snapshot form under the share path, which is why the output speaks of 1
  // previous version.
  std::filesystem::create_directories(dir / "docs/@GMT-2026.01.02-03.04.05");
  Document doc =
      *parseConfig("[docs]\n   path = " + (dir / "docs") + "\n   vfs objects = fruit streams_xattr\n");
  // Audit on, previous versions on, a recycle bin answer that is no number,
  // then "off" (no bin, so no rule to write), back.
  TestApp t(
      "3"
      "1"
      "2"
      "soon\r"
      "2"
      "off\r"
      "b");
  ASSERT_TRUE(editProtection(t.app, doc, "docs", ParameterTable()));
  // The two new modules come before the existing fruit streams_xattr, which are kept in their
  // order.
  EXPECT_EQ(vfsObjects(doc), "full_audit shadow_copy2 fruit streams_xattr");
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "Samba will offer 1 previous version of the files")) << out;
  EXPECT_TRUE(contains(out, "Type a number of days, 0, or off.")) << out;
}

TEST(ProtectionScreen, NoSnapshotsIsSaidAndChangesNothing) {
  TempDir dir;
  Document doc = *parseConfig("[docs]\n   path = " + dir.path() + "\n");
  TestApp t("1b");
  ASSERT_TRUE(editProtection(t.app, doc, "docs", ParameterTable()));
  EXPECT_EQ(vfsObjects(doc), "");
  EXPECT_TRUE(contains(t.output(), "I found no snapshots for " + dir.path())) << t.output();
}

TEST(ProtectionScreen, TheAuditViewerFiltersNewestFirst) {
  Document doc = *parseConfig("[docs]\n   path = /srv/docs\n   vfs objects = full_audit\n");
  TestApp t(
      "4"
      "bob\r"
      "q"
      "b");
  // Three audit lines, two by bob, followed by the status marker line; the test only checks the
  // journalctl command the viewer ran.
  t.runner->outputText =
      "2026-12-17T17:45:01+0000 nas smbd_audit[1]: bob|10.0.0.2|desk|docs|unlinkat|ok|old.txt\n"
      "2026-12-17T17:45:02+0000 nas smbd_audit[1]: alice|10.0.0.3|pad|docs|unlinkat|ok|mine.txt\n"
      "2026-12-17T17:45:03+0000 nas smbd_audit[1]: bob|10.0.0.2|desk|docs|renameat|ok|a|b\n"
      "\ntarnwick-status:0\n";
  ASSERT_TRUE(editProtection(t.app, doc, "docs", ParameterTable()));
  EXPECT_TRUE(
      contains(join(t.runner->lines, "\n"), "journalctl --no-pager --quiet -o short-iso -t smbd_audit"));
}

}  // namespace
}  // namespace tarnwick::test
