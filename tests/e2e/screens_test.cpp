// The screens an administrator lives in, at 80x24: the server menu's rows,
// the share form straight from "Add share", and reports read whole.
#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

// Takes const std::string&, unlike review_test's string_view version, since every caller here
// passes a std::string.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Runs the program directly on a scratch config given with -config, without a mount namespace, on
// an 80x24 terminal.
Options at80x24(const std::filesystem::path& config) {
  Options options;
  options.args = {"-config", config.string()};
  options.cols = 80;
  options.rows = 24;
  return options;
}

// Pressing "a" must open the share form at its first field, Share name, with no "Kind Of Share"
// dialogue in between.
TEST(ScreensE2E, AddShareAsksTheShareNameAtOnce) {
  ScratchDir dir("tarnwick-screens");
  const auto config = dir.path() / "smb.conf";
  writeText(config, "[global]\n   workgroup = WORKGROUP\n");
  Terminal term(at80x24(config));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(term.waitForText("Share name")) << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(term.find("Enter A Value")) << term.dump();
  EXPECT_FALSE(contains(term.output(), "Kind Of Share")) << "no dialogue before the form";
  term.sendKey("esc");
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  // Esc on the form ends the program with status 1 and exactly "cancelled\n" on stderr.
  EXPECT_EQ(status->code(), 1);
  EXPECT_EQ(term.stderrText(), "cancelled\n");
}

// Shares whose folders are missing, under `dir`.
std::filesystem::path configWithMissingFolders(const ScratchDir& dir, int count) {
  std::string text = "[global]\n   workgroup = WORKGROUP\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // With count 2 the file gets [share0] with path <dir>/missing0 and [share1] with path
    // <dir>/missing1. None of these folders is created.
    text += "\n[share" + n + "]\n   path = " + (dir.path() / ("missing" + n)).string() + "\n";
  }
  const auto path = dir.path() / "smb.conf";
  writeText(path, text);
  return path;
}

TEST(ScreensE2E, TheWholeHealthReportIsReadableAt80x24) {
  E2E_REQUIRE(havePrograms({"testparm"}), "needs samba (testparm)");
  ScratchDir dir("tarnwick-screens");
  const auto config = configWithMissingFolders(dir, 7);
  Terminal term(at80x24(config));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "h"));
  ASSERT_TRUE(term.waitForText("q back")) << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  // The title on the first row, the keys on the last, every problem whole in between.
  EXPECT_TRUE(contains(term.row(0), "Health Check")) << term.dump();
  EXPECT_TRUE(contains(term.row(23), "q back")) << term.dump();
  // Screens are joined into one string, so each expected line only needs to appear whole on one of
  // them.
  std::string seen = term.screenText();
  // Thirty page-downs go well past the end of a report of seven problems, and each screen is taken
  // only after the terminal goes quiet.
  for (int step = 0; step < 30; ++step) {
    term.sendKey("pgdown");
    ASSERT_TRUE(term.waitForQuiet());
    seen += term.screenText();
  }
  for (int i = 0; i < 7; ++i) {
    // For i = 3 this is "Share share3: the folder <dir>/missing3".
    const std::string line = "Share share" + std::to_string(i) + ": the folder " +
                             (dir.path() / ("missing" + std::to_string(i))).string();
    EXPECT_TRUE(contains(seen, line)) << line << "\n" << seen;
  }
  term.sendKeys("q");
  // Seven folders: one question for all of them.
  ASSERT_TRUE(press(term, "Answers For All", "n")) << term.dump();
  EXPECT_TRUE(term.find("for 7 missing folders")) << term.dump();
  ASSERT_TRUE(press(term, "Health check (h) shows the report again", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing0"));
}

// A save whose report is longer than the screen: every line of it is reached
// in the viewer, and it stays on the normal screen after the program ends.
TEST(ScreensE2E, TheSavesReportIsReadWholeAt80x24) {
  E2E_REQUIRE(havePrograms({"testparm"}), "needs samba (testparm)");
  ScratchDir dir("tarnwick-screens");
  const auto config = configWithMissingFolders(dir, 30);
  Terminal term(at80x24(config));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  // Thirty missing folders come up while saving: "y" creates them all, and "n" declines the
  // permissions question for the same thirty.
  ASSERT_TRUE(press(term, "for 30 missing folders", "y")) << term.dump();
  ASSERT_TRUE(press(term, "for 30 folders whose permissions differ", "n")) << term.dump();
  // smbd may run on this machine or not: the reload is declined either way.
  ASSERT_TRUE(term.waitUntil(
      [&] {
        // The predicate runs again on each check: it answers "n" to the reload question whenever
        // that appears, and stops once row 0 shows the report title.
        if (term.find("Reload Samba now")) {
          term.sendKeys("n");
        }
        return contains(term.row(0), "Changes Written");
      },
      "the save's report"))
      << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(contains(term.row(23), "q back")) << term.dump();
  std::string seen = term.screenText();
  // The first screen and the last one together must hold the first and last created folders, the
  // written config, the backup and the restore hint.
  term.sendKey("end");
  ASSERT_TRUE(term.waitForQuiet());
  seen += term.screenText();
  for (const std::string& line :
       {"Created folder " + (dir.path() / "missing0").string(),
        "Created folder " + (dir.path() / "missing29").string(), "Config written to " + config.string(),
        "Backup saved to " + config.string(),
        std::string("Restore a backup (r, under More… in the server menu)")}) {
    EXPECT_TRUE(contains(seen, line)) << line << "\n" << seen;
  }
  term.sendKeys("q");
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText();
  // After exit, the report's heading, with the config path, is still on the normal screen.
  EXPECT_TRUE(contains(normalScreenText(term), "Changes Written: " + config.string()))
      << normalScreenText(term);
  // missing29, the last share, exists, so the yes-to-all covered every folder down to the end.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "missing29"));
}

TEST(ScreensE2E, NoToAllOnAFileOf300SharesAsksOnce) {
  E2E_REQUIRE(havePrograms({"testparm"}), "needs samba (testparm)");
  ScratchDir dir("tarnwick-screens");
  // Three hundred shares check that one question covers them all, with no question for each
  // folder.
  const auto config = configWithMissingFolders(dir, 300);
  const std::string before = readText(config);
  Terminal term(at80x24(config));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  ASSERT_TRUE(term.waitForText("Answers For All")) << term.dump();
  ASSERT_TRUE(term.waitForText("Ask for each")) << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(term.find("for 300 missing folders")) << term.dump();
  EXPECT_TRUE(term.find("Yes to all") && term.find("No to all") && term.find("Ask for each")) << term.dump();
  // "n" picks No to all, after which the editor menu appears again and "q" leaves it.
  term.sendKeys("n");
  ASSERT_TRUE(press(term, "Server Share Editor", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText();
  // timesWritten counts the question's title once in all output, and per-folder "Missing folder:"
  // prompts not at all. The config is unchanged and no folder was made.
  EXPECT_EQ(timesWritten(term, "Answers For All"), 1);
  EXPECT_EQ(timesWritten(term, "Missing folder:"), 0) << "no question for each folder";
  EXPECT_EQ(readText(config), before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing0"));
}

}  // namespace
}  // namespace tarnwick::e2e
