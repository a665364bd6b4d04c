// "Review changes" in the real binary: the diff of what "Write and exit" would
// write, shown in the viewer on an ordinary 80x24 terminal.
#include <unistd.h>

#include <string>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

// Takes string_view, so both the terminal's std::string output and string literals pass in without
// conversion code at each call.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(ReviewChangesE2E, TheDiffAfterAddingAShareAndAfterDeletingOne) {
  // Root is needed because the program is started through unshare with bind mounts, which put the
  // sandbox's etc-samba folder in place of /etc/samba.
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace");
  E2E_REQUIRE(havePrograms({"unshare"}), "needs util-linux (unshare)");
  SambaSandbox sandbox;
  const std::string old = "[Old]\n    path = /srv/old\n";
  const std::string original = sandbox.globalSection() + "\n" + old;
  writeText(sandbox.config(), original);
  // The folder is never created. Its path only has to show up as an added line of the diff.
  const auto folder = sandbox.root() / "fresh";

  Options options = sandbox.programOptions();
  // programOptions sets 40x120, so both sizes are overridden here to test the viewer on an
  // ordinary terminal.
  options.rows = 24;
  options.cols = 80;
  Terminal term(options);
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "v"));
  // Reviewing before any edit shows only this message, not an empty diff viewer.
  ASSERT_TRUE(term.waitUntil([&] { return contains(term.output(), "No changes to write."); },
                             "the message that nothing would change"))
      << normalScreenText(term);

  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(answer(term, "Share name", "Fresh"));
  ASSERT_TRUE(answer(term, "Path", folder.string()));
  // Comment and Valid users are answered with nothing, and the three yes/no questions get only
  // Enter.
  ASSERT_TRUE(answer(term, "Comment", ""));
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", ""));
  ASSERT_TRUE(press(term, "1 unsaved change", "v"));
  // Added lines start with "+", and "@@ " marks a hunk header of the unified diff.
  ASSERT_TRUE(term.waitForText("+[Fresh]")) << term.dump();
  EXPECT_TRUE(term.find("@@ ")) << term.dump();
  // The key end goes to the diff's last line, so the path line is reached even when it falls below
  // the first screen.
  term.sendKey("end");
  EXPECT_TRUE(term.waitForText("+    path = " + folder.string())) << term.dump();
  ASSERT_TRUE(press(term, "Review Changes", "q"));

  ASSERT_TRUE(press(term, "1 unsaved change", "d"));
  // Old is the only share in the file, so it is choice 1.
  ASSERT_TRUE(press(term, "Choose A Share", "1"));
  ASSERT_TRUE(press(term, "Delete share \"Old\"", "y"));
  // The count now covers the added share and the deleted one.
  ASSERT_TRUE(press(term, "2 unsaved changes", "v"));
  ASSERT_TRUE(term.waitForText("-[Old]")) << term.dump();
  EXPECT_TRUE(term.waitForText("-    path = /srv/old")) << term.dump();
  // The whole diff is reachable, and the screen never holds more than the terminal.
  term.sendKey("end");
  ASSERT_TRUE(term.waitForText("+[Fresh]")) << term.dump();
  // Row 0 still holds the title and row 23, the last of 24, holds the key hint, so scrolling to
  // the end did not push the frame past the terminal.
  EXPECT_TRUE(contains(term.row(0), "Review Changes")) << term.dump();
  EXPECT_TRUE(contains(term.row(23), "q back")) << term.dump();
  term.sendKey("q");

  // Quitting asks first; nothing reached the file.
  ASSERT_TRUE(press(term, "2 unsaved changes", "q"));
  ASSERT_TRUE(press(term, "Quit without saving your changes", "y"));
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText();
  // No backup file named smb.conf.bak.* exists either, because nothing was saved.
  EXPECT_EQ(readText(sandbox.config()), original);
  EXPECT_TRUE(sandbox.backups().empty());
  EXPECT_FALSE(contains(term.stderrText(), "error"));
}

}  // namespace
}  // namespace tarnwick::e2e
