// Another program changes smb.conf between the session's edits and its Write:
// the real binary offers to read the file again and apply the session's edits
// on it, names an edit whose share the other program deleted, and writes a
// file that holds both programs' changes and that testparm accepts.
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"

namespace tarnwick::e2e {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

struct Case {
  const char* what;
  // The other program: a tarnwick command run on the same file from outside
  // the session.
  std::vector<std::string> other;
  // The shares the file holds in the end, and those it no longer holds.
  std::vector<std::string> present;
  std::vector<std::string> absent;
  // What the session says about an edit the new text does not take.
  std::string dropped;
};

TEST(ChangedMeanwhileE2E, ReReadAppliesTheSessionsEditsOnTheOtherProgramsText) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace");
  E2E_REQUIRE(havePrograms({"unshare", "testparm"}), "needs util-linux (unshare) and samba (testparm)");
  const std::vector<Case> cases{
      {"another share added",
       {"shares", "set", "Theirs", "--path", "/srv/theirs/%U", "--comment", "Added elsewhere"},
       {"[Old]", "comment = Edited here", "[Fresh]", "[Theirs]", "comment = Added elsewhere"},
       {},
       ""},
      {"the edited share deleted",
       {"shares", "remove", "Old"},
       {"[Fresh]"},
       {"[Old]", "Edited here"},
       "share \"Old\" was deleted by another program: its changes were not applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SambaSandbox sandbox;
    // Folders named at sign-in: the save asks nothing about them.
    const std::string original = sandbox.globalSection() + "\n[Old]\n    path = /srv/old/%U\n";
    writeText(sandbox.config(), original);

    Terminal term(sandbox.programOptions());
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    // The session: Old gets a comment, Fresh is added.
    ASSERT_TRUE(press(term, "Server Share Editor", "e"));
    ASSERT_TRUE(press(term, "Choose A Share", "1"));
    ASSERT_TRUE(answer(term, "Share name", ""));
    ASSERT_TRUE(answer(term, "Path", ""));
    ASSERT_TRUE(answer(term, "Comment", "Edited here"));
    ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
    ASSERT_TRUE(answer(term, "Valid users", ""));
    ASSERT_TRUE(press(term, "1 unsaved change", "a"));
    ASSERT_TRUE(answer(term, "Share name", "Fresh"));
    ASSERT_TRUE(answer(term, "Path", "/srv/fresh/%U"));
    ASSERT_TRUE(answer(term, "Comment", ""));
    ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
    ASSERT_TRUE(answer(term, "Valid users", ""));
    ASSERT_TRUE(term.waitForText("2 unsaved changes")) << term.dump();

    // Meanwhile another program changes the file.
    std::vector<std::string> other{TARNWICK_BINARY, "-config", sandbox.config().string()};
    other.insert(other.end(), c.other.begin(), c.other.end());
    auto ran = runCommand(other);
    ASSERT_EQ(ran.status, 0) << ran.output;
    const std::string theirs = readText(sandbox.config());

    // Write refuses once, says so once, and offers the way on.
    ASSERT_TRUE(press(term, "2 unsaved changes", "w"));
    ASSERT_TRUE(term.waitForText("Re-read the file and apply this session's changes again")) << term.dump();
    EXPECT_TRUE(term.waitForText("Another program changed")) << term.dump();
    EXPECT_EQ(timesWritten(term, "Nothing was saved"), 0) << term.dump();
    term.sendKeys("y");
    EXPECT_EQ(readText(sandbox.config()), theirs) << "nothing written over the other program's change";

    // The viewer shows the other program's change, which stays, then ours.
    ASSERT_TRUE(term.waitForText("What the other program changed (kept):")) << term.dump();
    if (!c.dropped.empty()) {
      EXPECT_TRUE(term.waitForText(c.dropped)) << term.dump();
    }
    term.sendKey("end");
    ASSERT_TRUE(term.waitForText("+[Fresh]")) << term.dump();
    ASSERT_TRUE(press(term, "Review Changes", "q"));

    // Back in the menu, the user writes as usual.
    ASSERT_TRUE(press(term, "Server Share Editor", "w")) << term.dump();
    ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
    if (!c.dropped.empty()) {
      EXPECT_TRUE(contains(normalScreenText(term) + term.output(), c.dropped));
    }

    const std::string written = readText(sandbox.config());
    for (const std::string& part : c.present) {
      EXPECT_TRUE(contains(written, part)) << part << " in\n" << written;
    }
    for (const std::string& part : c.absent) {
      EXPECT_FALSE(contains(written, part)) << part << " in\n" << written;
    }
    auto backups = sandbox.backups();
    auto parm = runCommand({"testparm", "-s", "--suppress-prompt", sandbox.config().string()});
    EXPECT_EQ(parm.status, 0) << parm.output;
    for (const std::string& part : c.present) {
      if (part.starts_with("[")) {
        EXPECT_TRUE(contains(parm.output, part)) << parm.output;
      }
    }
    // The other program's save kept the original; the session's kept theirs.
    bool theirsKept = false;
    for (const auto& backup : backups) {
      theirsKept = theirsKept || readText(backup) == theirs;
    }
    EXPECT_TRUE(theirsKept);
  }
}

}  // namespace
}  // namespace tarnwick::e2e
