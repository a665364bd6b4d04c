// Every screen fits the terminal: the menus and questions of the real binary
// at 80x24, 60x16 and 120x40 with none, a few and thousands of shares.
#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

// An smb.conf with `count` shares named share0, share1, ...
std::filesystem::path configWithShares(const ScratchDir& dir, int count) {
  std::string text = "[global]\n   workgroup = WORKGROUP\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += "\n[share" + n + "]\n   path = /srv/share" + n + "\n   read only = no\n";
  }
  const auto path = dir.path() / "smb.conf";
  writeText(path, text);
  return path;
}

Options sized(const std::filesystem::path& config, int cols, int rows) {
  Options options;
  options.args = {"-config", config.string()};
  options.cols = cols;
  options.rows = rows;
  return options;
}

// The frame is whole on the screen: its top corner on the first row, its
// title, its footer and its bottom corner below them, nothing scrolled away.
void expectFrameFits(Terminal& term, std::string_view title, const std::string& what) {
  ASSERT_TRUE(term.waitForQuiet()) << what;
  const auto top = term.find("╭");
  const auto bottom = term.find("╰");
  ASSERT_TRUE(top && bottom) << what << "\n" << term.dump();
  EXPECT_EQ(top->first, 0) << what << "\n" << term.dump();
  EXPECT_LT(bottom->first, term.rows()) << what;
  EXPECT_TRUE(term.find(title)) << what << "\n" << term.dump();
  EXPECT_TRUE(term.find("cancel")) << what << "\n" << term.dump();
}

// The row under the cursor (marked ">>") holds `label`.
testing::AssertionResult cursorOn(Terminal& term, std::string_view label) {
  return term.waitUntil(
      [&] {
        const auto marker = term.find(">>");
        return marker && term.row(marker->first).find(label) != std::string::npos;
      },
      "the cursor on \"" + std::string(label) + "\"");
}

struct Size {
  int cols;
  int rows;
};

TEST(FitE2E, EveryMenuRowIsReachableAndEveryFrameFitsAtEachSize) {
  for (const int shares : {0, 3, 50, 5000}) {
    ScratchDir dir("tarnwick-fit");
    const auto config = configWithShares(dir, shares);
    for (const Size size : {Size{80, 24}, Size{60, 16}, Size{120, 40}}) {
      const std::string what = std::to_string(size.cols) + "x" + std::to_string(size.rows) + " with " +
                               std::to_string(shares) + " shares";
      SCOPED_TRACE(what);
      Terminal term(sized(config, size.cols, size.rows));
      ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
      ASSERT_TRUE(term.waitForText("Server Share Editor"));
      ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Server Share Editor", what));
      term.sendKey("end");
      ASSERT_TRUE(cursorOn(term, "Quit")) << term.dump();
      ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Server Share Editor", what));
      term.sendKey("home");
      ASSERT_TRUE(cursorOn(term, "Add share")) << term.dump();

      // The users menu and the client mounts, to their last rows and back.
      term.sendKeys("u");
      ASSERT_TRUE(term.waitForText("User Management"));
      term.sendKey("end");
      ASSERT_TRUE(cursorOn(term, "Back")) << term.dump();
      ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "User Management", what));
      term.sendKey("esc");
      ASSERT_TRUE(term.waitForText("Server Share Editor"));
      term.sendKeys("m");
      ASSERT_TRUE(term.waitForText("Client Mount Setup"));
      ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Client Mount Setup", what));
      term.sendKey("esc");
      ASSERT_TRUE(term.waitForText("Server Share Editor"));

      if (shares == 0) {
        continue;
      }
      // The share chooser to its last share, and the question about it.
      term.sendKeys("d");
      ASSERT_TRUE(term.waitForText("Choose A Share"));
      ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Choose A Share", what));
      term.sendKey("end");
      ASSERT_TRUE(cursorOn(term, "Back")) << term.dump();
      term.sendKey("up");
      const std::string last = "share" + std::to_string(shares - 1);
      ASSERT_TRUE(cursorOn(term, last)) << term.dump();
      ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Choose A Share", what));
      term.sendKey("enter");
      ASSERT_TRUE(term.waitForText("Delete share \"" + last + "\"")) << term.dump();
      ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Delete share", what));
      EXPECT_TRUE(term.find("Yes") && term.find("No")) << term.dump();
      term.sendKeys("n");
      ASSERT_TRUE(term.waitForText("Server Share Editor"));
    }
  }
}

TEST(FitE2E, TheFilterFindsOneShareAmongFiveThousand) {
  ScratchDir dir("tarnwick-fit");
  const auto config = configWithShares(dir, 5000);
  Terminal term(sized(config, 80, 24));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "d"));
  ASSERT_TRUE(term.waitForText("Choose A Share"));
  ASSERT_TRUE(term.waitForQuiet());
  term.sendKeys("/share4217");
  ASSERT_TRUE(term.waitForText("1 of 5001 rows")) << term.dump();
  ASSERT_TRUE(cursorOn(term, "share4217"));
  term.sendKey("enter");
  ASSERT_TRUE(term.waitForText("Delete share \"share4217\"")) << term.dump();
  term.sendKeys("n");
  ASSERT_TRUE(term.waitForText("Server Share Editor"));
}

// The size is asked for before the first frame, so the first screen is drawn
// once, for the terminal it is shown on, not once blind and again.
TEST(FitE2E, TheFirstScreenIsDrawnOnce) {
  Options options;
  options.cols = 120;
  options.rows = 40;
  Terminal term(options);
  ASSERT_TRUE(term.waitForText("Choose A Workflow"));
  ASSERT_TRUE(term.waitForQuiet(milliseconds{300}));
  EXPECT_EQ(timesWritten(term, "Choose A Workflow"), 1) << term.output();
}

TEST(FitE2E, ResizingRefitsTheMenuAtOnce) {
  ScratchDir dir("tarnwick-fit");
  const auto config = configWithShares(dir, 3);
  Terminal term(sized(config, 120, 40));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(term.waitForText("Server Share Editor"));
  ASSERT_TRUE(term.waitForQuiet());
  term.sendKey("end");
  ASSERT_TRUE(cursorOn(term, "Quit"));
  term.resize(16, 60);
  ASSERT_TRUE(term.waitForQuiet());
  ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Server Share Editor", "60x16 after a resize"));
  EXPECT_TRUE(cursorOn(term, "Quit")) << term.dump();
}

// The permission question shows the folder and what would change, not just "Adjust this folder now".
TEST(FitE2E, TheFolderQuestionShowsTheFolderAndTheSuggestedMode) {
  ScratchDir dir("tarnwick-fit");
  const auto config = configWithShares(dir, 0);
  const auto folder = dir.path() / "team";
  Terminal term(sized(config, 80, 24));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(answer(term, "Share name", "team"));
  ASSERT_TRUE(answer(term, "Path", folder.string()));
  ASSERT_TRUE(answer(term, "Comment", "Team files"));
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", ""));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  ASSERT_TRUE(term.waitForText("Create this folder now"));
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(term.find(folder.string())) << term.dump();
  term.sendKeys("y");
  ASSERT_TRUE(term.waitForText("Adjust this folder now")) << term.dump();
  ASSERT_TRUE(term.waitForQuiet());
  EXPECT_TRUE(term.find(folder.string())) << term.dump();
  EXPECT_TRUE(term.find("Suggested permissions")) << term.dump();
  ASSERT_NO_FATAL_FAILURE(expectFrameFits(term, "Adjust this folder now", "the folder question"));
  term.sendKeys("n");
}

}  // namespace
}  // namespace tarnwick::e2e

namespace tarnwick::e2e {
namespace {

// Where everything fits, the screens are the ones drawn before screens were
// fitted to the terminal: the chooser, the share chooser and a yes/no question
// at 120x40 with three shares, kept as text under tests/data/screens (the
// server menu, taller than 40 lines, as it is fitted).
// TARNWICK_WRITE_SNAPSHOTS=1 writes them anew.
TEST(FitE2E, ScreensThatFitAreDrawnAsBefore) {
  ScratchDir dir("tarnwick-fit");
  std::string text = "[global]\n   workgroup = WORKGROUP\n";
  for (const char* name : {"public", "team", "media"}) {
    text += std::string("\n[") + name + "]\n   path = /srv/" + name + "\n   comment = " + name + " files\n";
  }
  const auto config = dir.path() / "smb.conf";
  writeText(config, text);
  Options options;
  options.args = {"-config", config.string()};
  options.cols = 120;
  options.rows = 40;
  Terminal term(options);
  const std::filesystem::path snapshots = std::filesystem::path(TARNWICK_TEST_DATA) / "screens";
  const bool write = std::getenv("TARNWICK_WRITE_SNAPSHOTS") != nullptr;
  const auto check = [&](const char* name) {
    ASSERT_TRUE(term.waitForQuiet());
    // The scratch folder's name differs from run to run, not its length.
    std::string screen = term.screenText();
    const std::string scratch = dir.path().filename().string();
    for (std::size_t at; (at = screen.find(scratch)) != std::string::npos;) {
      screen.replace(at, scratch.size(), "tarnwick-fit-XXXXXX");
    }
    const auto file = snapshots / (std::string(name) + ".txt");
    if (write) {
      std::filesystem::create_directories(snapshots);
      writeText(file, screen + "\n");
      return;
    }
    EXPECT_EQ(screen + "\n", readText(file)) << name;
  };
  ASSERT_TRUE(term.waitForText("Choose A Workflow"));
  ASSERT_NO_FATAL_FAILURE(check("chooser-120x40"));
  term.sendKeys("s");
  ASSERT_TRUE(term.waitForText("Server Share Editor"));
  ASSERT_NO_FATAL_FAILURE(check("server-menu-120x40"));
  term.sendKeys("d");
  ASSERT_TRUE(term.waitForText("Choose A Share"));
  ASSERT_NO_FATAL_FAILURE(check("share-chooser-120x40"));
  term.sendKeys("2");
  ASSERT_TRUE(term.waitForText("Delete share \"team\""));
  ASSERT_NO_FATAL_FAILURE(check("delete-question-120x40"));
  term.sendKeys("n");
}

}  // namespace
}  // namespace tarnwick::e2e
