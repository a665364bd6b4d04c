/*
 * Tests how a CIFS line in fstab is planned from a mount config and how entries are found.
 * planMountLine is given the whole fstab text, the index of the line as it was listed, and that
 * line's text. It leaves the text unchanged when the line already means the same mount, rewrites
 * only that line when a setting differs, and refuses when the line at that index is no longer the
 * one listed.
 */
#include "core/mounts.hpp"

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// Matches the first case's line exactly, so every difference in the other cases comes from the
// line, not the config.
CIFSMountConfig mediaConfig() {
  CIFSMountConfig c;
  c.server = "nas";
  c.share = "media";
  c.mountPoint = "/mnt/media";
  c.autoMount = true;
  c.noFail = true;
  c.netdev = true;
  c.mountTimeout = "30";
  c.vers = "3.1.1";
  c.credentialsFile = "/etc/tarnwick/credentials/nas-media";
  c.username = "alice";
  c.password = "pw";
  return c;
}

}  // namespace

TEST(MountLinePlan, ASecondIdenticalRequestChangesNothing) {
  const std::string head = "proc /proc proc defaults 0 0\n";
  struct Case {
    const char* name;
    std::string line;
    bool changed;
  };
  // The second case lacks iocharset, rw and the two trailing numbers, and adds a trailing slash, a
  // tab, upper case and "./" in the credentials path, yet still counts as unchanged.
  const Case cases[] = {
      {"as tarnwick writes it",
       "//nas/media /mnt/media cifs "
       "credentials=/etc/tarnwick/credentials/nas-media,iocharset=utf8,vers=3.1.1,rw,"
       "nofail,_netdev,x-systemd.mount-timeout=30 0 0",
       false},
      {"the same settings in another order, spacing and case",
       "//nas/media\t/mnt/media/  CIFS  nofail,_netdev,vers=3.1.1,x-systemd.mount-timeout=30,"
       "credentials=/etc/tarnwick/credentials/./nas-media",
       false},
      {"a password in the line moves out",
       "//nas/media /mnt/media cifs username=alice,password=pw,vers=3.1.1,"
       "nofail,_netdev,x-systemd.mount-timeout=30,credentials=/etc/tarnwick/credentials/nas-media 0 0",
       true},
      {"another version",
       "//nas/media /mnt/media cifs credentials=/etc/tarnwick/credentials/nas-media,vers=3.0,"
       "nofail,_netdev,x-systemd.mount-timeout=30 0 0",
       true},
  };
  for (const auto& c : cases) {
    // The line sits between a line before it and a comment after it, so the checks below can see
    // that nothing around it was rewritten.
    const std::string text = head + c.line + "\n# end\n";
    auto plan = planMountLine(text, mediaConfig(), 1, c.line);
    ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error().message();
    EXPECT_EQ(plan->changed, c.changed) << c.name;
    if (!c.changed) {
      EXPECT_EQ(plan->newText, text) << c.name;
    } else {
      EXPECT_TRUE(plan->newText.starts_with(head)) << c.name;
      EXPECT_TRUE(plan->newText.ends_with("\n# end\n")) << c.name;
      // "pw" is the password; it must not survive anywhere in the rewritten file.
      EXPECT_EQ(plan->newText.find("pw"), std::string::npos) << c.name;
    }
  }
  // A line moved since it was listed is never overwritten.
  auto moved = planMountLine(head, mediaConfig(), 0, "//nas/media /mnt/media cifs rw 0 0");
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(is(moved.error(), kFstabChanged));
}

TEST(MountLinePlan, FindsTheMountOfAFolderAndNamesCredentialsFilesApart) {
  const auto entries = parseCIFSMountEntries(
      "//a/x /mnt/x cifs credentials=/etc/tarnwick/credentials/nas-media 0 0\n"
      "//a/y /mnt/y/ cifs rw 0 0\n");
  // "/mnt//y" finds the entry written "/mnt/y/" because doubled and trailing slashes are ignored,
  // and "/mnt" is not taken as a prefix match.
  ASSERT_TRUE(findMountEntry(entries, "/mnt//y").has_value());
  EXPECT_EQ(findMountEntry(entries, "/mnt//y")->lineIndex, 1);
  EXPECT_FALSE(findMountEntry(entries, "/mnt").has_value());
  // The first entry already uses nas-media, so a "-2" suffix is chosen for this config.
  EXPECT_EQ(cifsCredentialsPath(mediaConfig(), entries), "/etc/tarnwick/credentials/nas-media-2");
  // Paths are judged after resolving "..": the first stays inside the credentials folder and the
  // second leaves it.
  EXPECT_TRUE(isOwnCIFSCredentialsFile("/etc/tarnwick/credentials/../credentials/x"));
  EXPECT_FALSE(isOwnCIFSCredentialsFile("/etc/tarnwick/credentials/../x"));
  EXPECT_FALSE(credentialsDiffer(mediaConfig(), CIFSCredentials{"alice", "pw", ""}));
  // The password is compared exactly, so one trailing space counts as a difference.
  EXPECT_TRUE(credentialsDiffer(mediaConfig(), CIFSCredentials{"alice", "pw ", ""}));
}

}  // namespace tarnwick::test
