// The real binary from its first screen: options, the workflow chooser, exit
// status and standard error, and the terminal handed back as it was found.
#include <signal.h>

#include "harness.hpp"

namespace tarnwick::e2e {
namespace {

constexpr std::string_view kTitle = "Choose A Workflow";
// The footer is the last part drawn; it wraps in narrow frames, this word does not.
constexpr std::string_view kFooter = "instantly";

Options chooser(int cols = 100, int rows = 30) {
  Options options;
  options.cols = cols;
  options.rows = rows;
  return options;
}

// Waits for the frame drawn for the terminal's width (not the first paint made
// before the width is known): its banner line spans exactly the content width,
// the frame width less two borders and four columns of padding.
testing::AssertionResult waitForFrame(Terminal& term, int left, int frameWidth) {
  const std::size_t ruleEnd = static_cast<std::size_t>(left + 3 + frameWidth - 6 - 1);
  auto drawn = [&] {
    auto badge = term.find("TARNWICK");
    if (!badge) {
      return false;
    }
    auto cells = term.rowCells(badge->first);
    return ruleEnd < cells.size() && cells[ruleEnd] == "─" &&
           (ruleEnd + 1 == cells.size() || cells[ruleEnd + 1] == " ");
  };
  const std::string what =
      "a frame " + std::to_string(frameWidth) + " columns wide at column " + std::to_string(left);
  if (auto started = term.waitUntil(drawn, what); !started) {
    return started;
  }
  // The banner is drawn first: let the rest of the frame arrive.
  if (auto quiet = term.waitForQuiet(); !quiet) {
    return quiet;
  }
  return term.waitUntil(drawn, what, milliseconds{0});
}

// The terminal is back as the user had it: same modes, normal screen, cursor shown.
void expectTerminalRestored(const Terminal& term) {
  EXPECT_FALSE(term.modesBefore().empty());
  EXPECT_EQ(term.modesAfter(), term.modesBefore());
  EXPECT_FALSE(term.altScreen());
  EXPECT_TRUE(term.cursorVisible());
  // Whatever was switched on is switched off again after its last use.
  for (auto [on, off] : {std::pair{"\x1b[?1049h", "\x1b[?1049l"}, std::pair{"\x1b[?2004h", "\x1b[?2004l"},
                         std::pair{"\x1b[?25l", "\x1b[?25h"}}) {
    auto lastOn = term.output().rfind(on);
    if (lastOn != std::string::npos) {
      EXPECT_NE(term.output().find(off, lastOn), std::string::npos)
          << "no " << off + 1 << " after " << on + 1;
    }
  }
}

TEST(Chooser, OpensWithTheThreeWorkflowsOnTheAlternateScreen) {
  Terminal term(chooser());
  ASSERT_TRUE(term.waitForText(kFooter));
  EXPECT_TRUE(term.altScreen());
  EXPECT_FALSE(term.cursorVisible());
  std::string screen = term.screenText();
  for (std::string_view text :
       {kTitle, std::string_view("TARNWICK"), std::string_view("share editor"),
        std::string_view(">>   S   configure server shares"),
        std::string_view("02   C   configure client mounts"), std::string_view("03   Q   Quit")}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << term.dump();
  }
  // Raw mode while the menu is open: keys arrive one by one, unechoed, without signals.
  termios mode = term.modes();
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

// The frame and where it sits, per terminal width: a frame of 92 columns (box
// of 94 with its borders) from 93 columns up, centred; the width less two from
// 45 to 92, so the box fills the line; the width itself below 45, so the box is
// two columns wider than the terminal, starts at its left edge and is clipped.
struct FrameCase {
  int cols;
  int left;  // spaces before the box
  int frameWidth;
};

class ChooserFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(ChooserFrame, FitsTheBoxToTheWidth) {
  const FrameCase& c = GetParam();
  Terminal term(chooser(c.cols));
  ASSERT_TRUE(waitForFrame(term, c.left, c.frameWidth));
  auto corner = term.find("╭");
  ASSERT_TRUE(corner) << term.dump();
  EXPECT_EQ(corner->second, c.left) << term.dump();
  const int top = corner->first;
  const int right = c.left + c.frameWidth + 1;
  std::vector<std::string> cells = term.rowCells(top);
  if (right < c.cols) {
    EXPECT_EQ(cells[right], "╮") << term.dump();
    EXPECT_EQ(term.rowCells(top + 1)[right], "│") << term.dump();
  } else {
    EXPECT_EQ(term.screenText().find("╮"), std::string::npos) << term.dump();
    EXPECT_EQ(cells.back(), "─") << term.dump();
  }
  // Clipped, not wrapped: every line of the box starts in the box's column.
  for (int r = top + 1; r < top + 18 && r < term.rows(); ++r) {
    std::string first = term.rowCells(r)[c.left];
    ASSERT_TRUE(first == "│" || first == "╰") << "row " << r << "\n" << term.dump();
  }
  EXPECT_EQ(term.find("TARNWICK")->second, c.left + 4);  // border, padding, the badge's own space
  EXPECT_EQ(term.find(std::string(kTitle))->second, c.left + 3);
}

INSTANTIATE_TEST_SUITE_P(Widths, ChooserFrame,
                         testing::Values(FrameCase{120, 13, 92}, FrameCase{93, 0, 92}, FrameCase{92, 0, 90},
                                         FrameCase{84, 0, 82}, FrameCase{45, 0, 43}, FrameCase{40, 0, 40}),
                         [](const auto& c) { return std::to_string(c.param.cols) + "Columns"; });

TEST(Chooser, RedrawsTheFrameAtTheNewWidthAfterAResize) {
  Terminal term(chooser(120));
  ASSERT_TRUE(waitForFrame(term, 13, 92));
  term.resize(30, 84);
  ASSERT_TRUE(waitForFrame(term, 0, 82));
  auto corner = term.find("╭");
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->second, 0);
  EXPECT_EQ(term.rowCells(corner->first)[83], "╮") << term.dump();
  EXPECT_TRUE(term.waitForText(kFooter));
  term.resize(30, 40);
  ASSERT_TRUE(waitForFrame(term, 0, 40));
  EXPECT_EQ(term.screenText().find("╮"), std::string::npos) << "nothing left of the wider frames\n"
                                                            << term.dump();
  term.sendKey("q");
  auto status = term.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), 0) << term.dump();
}

struct EndCase {
  std::string name;
  std::vector<std::string> keys;
  int status;
  std::string stderrText;
};

class ChooserEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ChooserEnd, EndsWithItsStatusAndTheTerminalRestored) {
  const EndCase& c = GetParam();
  Terminal term(chooser());
  ASSERT_TRUE(term.waitForText(kFooter));
  for (const auto& key : c.keys) {
    term.sendKey(key);
  }
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_TRUE(status->exited()) << status->describe();
  EXPECT_EQ(status->code(), c.status);
  EXPECT_EQ(term.stderrText(), c.stderrText);
  expectTerminalRestored(term);
  EXPECT_EQ(term.screenText(), "") << "the chooser stays off the normal screen\n" << term.dump();
}

INSTANTIATE_TEST_SUITE_P(Keys, ChooserEnd,
                         testing::Values(EndCase{"HotKeyQ", {"q"}, 0, ""}, EndCase{"ShiftedQ", {"Q"}, 0, ""},
                                         EndCase{"RowNumber3", {"3"}, 0, ""},
                                         EndCase{"UpWrapsToQuit", {"up", "enter"}, 0, ""},
                                         EndCase{"DownTwiceToQuit", {"j", "down", "enter"}, 0, ""},
                                         EndCase{"Esc", {"esc"}, 1, "cancelled\n"},
                                         EndCase{"CtrlC", {"ctrl+c"}, 1, "cancelled\n"}),
                         [](const auto& c) { return c.param.name; });

TEST(Chooser, IgnoresKeysThatPickNothing) {
  Terminal term(chooser());
  ASSERT_TRUE(term.waitForText(kFooter));
  for (const char* key : {"x", "9", "tab", "left"}) {
    term.sendKey(key);
  }
  term.sendKey("down");
  ASSERT_TRUE(term.waitForText(">>   C   configure client mounts"));
  EXPECT_NE(term.screenText().find("01   S   configure server shares"), std::string::npos) << term.dump();
  term.sendKey("q");
  auto status = term.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), 0);
}

struct OptionCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string complaint;  // on the first line of standard error; empty for none
};

class CommandLine : public testing::TestWithParam<OptionCase> {};

TEST_P(CommandLine, EndsBeforeDrawingAnything) {
  const OptionCase& c = GetParam();
  Options options = chooser();
  options.args = c.args;
  Terminal term(options);
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), c.status);
  EXPECT_EQ(term.output(), "") << "nothing reaches the terminal";
  const std::string& err = term.stderrText();
  std::string firstLine = err.substr(0, err.find('\n'));
  if (c.complaint.empty()) {
    EXPECT_TRUE(firstLine.starts_with("Usage")) << err;
  } else {
    EXPECT_NE(firstLine.find(c.complaint), std::string::npos) << err;
  }
  // The usage summary: the program as invoked, the option, its description and default.
  EXPECT_NE(err.find(TARNWICK_BINARY), std::string::npos) << err;
  for (std::string_view part : {"-config", "path to smb.conf", "/etc/samba/smb.conf"}) {
    EXPECT_NE(err.find(part), std::string::npos) << part << " in\n" << err;
  }
  EXPECT_EQ(term.modesAfter(), term.modesBefore());
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    testing::Values(OptionCase{"H", {"-h"}, 0, ""}, OptionCase{"Help", {"--help"}, 0, ""},
                    OptionCase{"HelpAfterConfig", {"-config=/tmp/x.conf", "-help"}, 0, ""},
                    OptionCase{"Unknown", {"-bogus"}, 2, "bogus"},
                    OptionCase{"ConfigWithoutValue", {"-config"}, 2, "config"}),
    [](const auto& c) { return c.param.name; });

TEST(Chooser, TakesTheConfigOptionAndIgnoresPositionalArguments) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-config=/tmp/tarnwick-e2e.conf"},
                                             {"--config", "/tmp/tarnwick-e2e.conf", "extra"},
                                             {"--", "-bogus"}}) {
    Options options = chooser();
    options.args = args;
    Terminal term(options);
    EXPECT_TRUE(term.waitForText(kFooter)) << args.front();
    term.sendKey("q");
    auto status = term.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << args.front() << "\n" << term.dump();
  }
}

TEST(Chooser, SigtermWhileOpenRestoresTheTerminalAndDiesBySigterm) {
  Terminal term(chooser());
  ASSERT_TRUE(term.waitForText(kFooter));
  term.kill(SIGTERM);
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_TRUE(status->signaled()) << status->describe();
  EXPECT_EQ(status->signal(), SIGTERM);
  expectTerminalRestored(term);
  EXPECT_EQ(term.screenText().find(kTitle), std::string::npos) << term.dump();
}

TEST(Chooser, StopAndContinueHandTheTerminalBackAndTakeItAgain) {
  // What a shell does for Ctrl+Z (the program stops) and then fg (continue).
  Terminal term(chooser());
  ASSERT_TRUE(term.waitForText(kFooter));
  term.kill(SIGTSTP);
  ASSERT_TRUE(term.waitStopped());
  term.settle();
  EXPECT_FALSE(term.altScreen());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.modesNow(), term.modesBefore());

  const int damageWhileStopped = term.damageCount();
  const std::size_t outputWhileStopped = term.output().size();
  term.kill(SIGCONT);
  ASSERT_TRUE(term.waitUntil([&] { return term.altScreen(); }, "the alternate screen again"));
  ASSERT_TRUE(term.waitForText(kFooter));
  term.settle();
  // Entering the alternate screen saves the cursor of the normal one; a second
  // entry would save the alternate screen's cursor instead, and leaving would
  // then put the shell's cursor in the wrong place (and hidden, for terminals
  // that save visibility with the cursor, as libvterm does).
  std::string_view resumed = std::string_view(term.output()).substr(outputWhileStopped);
  std::size_t entries = 0;
  for (auto at = resumed.find("\x1b[?1049h"); at != std::string_view::npos;
       at = resumed.find("\x1b[?1049h", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "the alternate screen is entered once after a continue";
  EXPECT_GT(term.damageCount(), damageWhileStopped);
  EXPECT_FALSE(term.cursorVisible());
  EXPECT_EQ(term.modes().c_lflag & (ICANON | ECHO | ISIG), 0u);

  term.sendKey("down");
  ASSERT_TRUE(term.waitForText(">>   C   configure client mounts")) << "keys work after the stop";
  term.sendKey("q");
  auto status = term.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), 0);
  expectTerminalRestored(term);
}

TEST(Chooser, DrawsTheThemeInTrueColour) {
  Options options = chooser();
  options.env["COLORTERM"] = "truecolor";
  Terminal term(options);
  ASSERT_TRUE(term.waitForText(kFooter));
  auto at = [&](std::string_view text) {
    auto pos = term.find(text);
    EXPECT_TRUE(pos) << text;
    return pos ? term.cell(pos->first, pos->second) : Cell{};
  };
  Cell title = at(kTitle);
  EXPECT_EQ(title.fg, hex("#ECE4D8"));
  EXPECT_TRUE(title.bold);
  EXPECT_EQ(at("╭").fg, hex("#5A6772"));
  Cell badge = at("TARNWICK");
  EXPECT_EQ(badge.fg, hex("#161C20"));
  EXPECT_EQ(badge.bg, hex("#F2D2B5"));
  EXPECT_TRUE(badge.bold);
  Cell marker = at(">>");
  EXPECT_EQ(marker.fg, hex("#F2D2B5"));
  EXPECT_TRUE(marker.bold);
  EXPECT_EQ(marker.bg, hex("#161C20"));  // the cursor row's background
  EXPECT_EQ(at("02").fg, hex("#A49788"));
  EXPECT_EQ(at("configure client mounts").fg, hex("#ECE4D8"));
}

TEST(Chooser, DrawsNoColourOrBoldWithNoColor) {
  Options options = chooser();
  options.env["COLORTERM"] = "truecolor";
  options.env["NO_COLOR"] = "1";
  Terminal term(options);
  ASSERT_TRUE(term.waitForText(kFooter));
  for (int r = 0; r < term.rows(); ++r) {
    for (int c = 0; c < term.cols(); ++c) {
      Cell cell = term.cell(r, c);
      ASSERT_TRUE(!cell.fg && !cell.bg && !cell.bold)
          << "styled cell at " << r << "," << c << ": \"" << cell.text << "\"\n"
          << term.dump();
    }
  }
  EXPECT_NE(term.screenText().find("╭"), std::string::npos);  // the frame is still drawn
}

// Picking a workflow leaves the chooser for good. A workflow that is not built
// yet ends with a clear error; once it is, its own first screen follows.
class ChooserPick : public testing::TestWithParam<std::string> {};

TEST_P(ChooserPick, LeavesTheChooserForTheWorkflow) {
  Options options = chooser();
  options.args = {"-config=/nonexistent/tarnwick-e2e/smb.conf"};
  Terminal term(options);
  ASSERT_TRUE(term.waitForText(kFooter));
  term.sendKey(GetParam());
  ASSERT_TRUE(term.waitForTextGone(kTitle));
  auto status = term.waitExit(milliseconds{2000});
  if (status) {
    EXPECT_EQ(status->code(), 1) << term.dump();
    EXPECT_TRUE(term.stderrText().starts_with("error: ")) << term.stderrText();
    EXPECT_NE(term.stderrText().find("not available"), std::string::npos) << term.stderrText();
    expectTerminalRestored(term);
  } else {
    EXPECT_EQ(term.screenText().find(kTitle), std::string::npos) << term.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Workflows, ChooserPick, testing::Values("s", "c"),
                         [](const auto& c) { return c.param == "s" ? "Server" : "Client"; });

}  // namespace
}  // namespace tarnwick::e2e
