/*
 * Checks the shared Theme: the width arithmetic behind every frame, then renderFrame,
 * renderSection and renderMessage laid out cell for cell. A body is built with renderSection or
 * renderMessage at the same width and passed to renderFrame, which puts title, subtitle, body and
 * footer under a brand header in a rounded box, centred in wide terminals. Text passed in is
 * shown, not sent as control bytes, and a colour profile adds sequences without moving any cell.
 */
#include "tui/theme.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "tui/color.hpp"

namespace tarnwick::tui {
namespace {

class ThemeTest : public ::testing::Test {
 protected:
  // No colour profile, so frames compare as plain text.
  Theme theme_ = standardTheme(ColorProfile::None);
};

TEST(FrameWidthTest, ClampAndInner) {
  struct Case {
    int window;
    int frame;
  };
  // Zero or negative widths give 84; up to 44 the width is kept, from 45 two columns are taken
  // off, and the result stops at 92, so 93 and above all give 92.
  for (const auto& c : {Case{0, 84}, Case{-5, 84}, Case{1, 1}, Case{44, 44}, Case{45, 43}, Case{84, 82},
                        Case{92, 90}, Case{93, 92}, Case{500, 92}}) {
    EXPECT_EQ(clampFrameWidth(c.window), c.frame) << "window " << c.window;
  }
  struct Inner {
    int frame;
    int inner;
  };
  // Up to 10 the width is kept; above it 6 cells are taken off: 82 gives 76, 92 gives 86.
  for (const auto& c : {Inner{1, 1}, Inner{10, 10}, Inner{11, 5}, Inner{82, 76}, Inner{92, 86}}) {
    EXPECT_EQ(innerWidth(c.frame), c.inner) << "frame " << c.frame;
  }
}

TEST_F(ThemeTest, StatusMessageFrameAt84Columns) {
  const std::string frame = theme_.renderFrame(
      84, "Status", "", theme_.renderMessage(84, "info", "There are no shares to select."), "");
  // At 84 columns the frame is 82 wide, so each interior row holds 82 cells between the bars.
  const std::string blank = "│" + std::string(82, ' ') + "│";
  // An empty subtitle and footer draw no rows of their own, so the message follows the title after
  // one blank row.
  const std::string expected = "╭" + repeat("─", 82) + "╮\n" +                                       //
                               blank + "\n" +                                                        //
                               "│   TARNWICK   share editor " + repeat("─", 51) + "    │\n" +        //
                               blank + "\n" +                                                        //
                               "│  Status" + std::string(70, ' ') + "    │\n" +                      //
                               blank + "\n" +                                                        //
                               "│  │ INFO  There are no shares to select." + std::string(39, ' ') +  //
                               "   │\n" +                                                            //
                               blank + "\n" +                                                        //
                               blank + "\n" +                                                        //
                               "╰" + repeat("─", 82) + "╯";
  EXPECT_EQ(frame, expected);
  for (auto line : blockLines(frame)) {
    // Every row measures 84 cells: the 82-wide frame plus its two bars.
    EXPECT_EQ(displayWidth(line), 84);
  }
}

TEST_F(ThemeTest, FrameWithSubtitleBodyAndFooterAt40Columns) {
  // At 40 columns the frame is 40 wide, the box 42: wider than the terminal, not centred.
  const std::string body = theme_.renderSection(40, "Shares", {"public /srv/public"});
  const std::string frame =
      theme_.renderFrame(40, "Pick one", "Subtitle here", body, "enter confirm  •  esc cancel");
  EXPECT_EQ(frame,
            "╭────────────────────────────────────────╮\n"
            "│                                        │\n"
            "│   TARNWICK   share editor ─────────    │\n"
            "│                                        │\n"
            "│  Pick one                              │\n"
            "│                                        │\n"
            "│  Subtitle here                         │\n"
            "│                                        │\n"
            "│  Shares                                │\n"
            "│  ──────────────────────────────────    │\n"
            "│                                        │\n"
            "│  │ public /srv/public                  │\n"
            "│                                        │\n"
            "│                                        │\n"
            "│                                        │\n"
            "│  ──────────────────────────────────    │\n"
            "│                                        │\n"
            "│  enter confirm  •  esc cancel          │\n"
            "│                                        │\n"
            "╰────────────────────────────────────────╯");
}

TEST_F(ThemeTest, FrameIsCentredInWideTerminalsAndUnknownWidthGives86Columns) {
  // The 92-wide frame plus bars takes 94 of 120 columns; the 26 spare give 13 on each side.
  const std::string wide = theme_.renderFrame(120, "T", "", "", "");
  for (auto line : blockLines(wide)) {
    EXPECT_EQ(displayWidth(line), 120);
    EXPECT_EQ(line.substr(0, 13), std::string(13, ' '));
    EXPECT_NE(line[13], ' ');
  }
  // 85 columns leave one spare column: it goes to the right.
  const std::string odd = theme_.renderFrame(85, "T", "", "", "");
  EXPECT_EQ(blockLines(odd)[0], "╭" + repeat("─", 83) + "╮");
  // Width 0 takes the 84 default, so the box is 86 wide.
  const std::string unknown = theme_.renderFrame(0, "T", "", "", "");
  EXPECT_EQ(displayWidth(blockLines(unknown)[0]), 86);
}

TEST_F(ThemeTest, EmptyTitleKeepsItsBlankLine) {
  // An empty title still takes row 4 as a blank row, so the subtitle stays on row 6 and the frame
  // has 9 rows.
  const std::string frame = theme_.renderFrame(84, "", "Delete it?", "", "");
  const auto lines = blockLines(frame);
  ASSERT_EQ(lines.size(), 9U);
  EXPECT_EQ(lines[4], "│" + std::string(82, ' ') + "│");
  EXPECT_EQ(lines[6], "│  Delete it?" + std::string(70, ' ') + "│");
}

TEST_F(ThemeTest, SectionWithoutLinesIsEmpty) {
  EXPECT_EQ(theme_.renderSection(84, "Context", {}), "");
}

TEST_F(ThemeTest, LongSectionLineWrapsInsideItsBar) {
  // Width 20: frame 20, content 14, text wraps at 12.
  EXPECT_EQ(theme_.renderSection(20, "", {"one two three four five", "x"}),
            "│ one two      \n"
            "│ three four   \n"
            "│ five         \n"
            "               \n"
            "│ x            \n"
            "               ");
}

TEST_F(ThemeTest, MessageKindsPickLabelAndColour) {
  const Theme truecolor = standardTheme(ColorProfile::TrueColor);
  struct Case {
    const char* kind;
    const char* label;
    const char* color;
  };
  const std::string info = "38;2;134;183;198";
  // Only info, warn and success have colours of their own; other kinds, Warn in another case too,
  // use the info colour, and the label is the kind in capitals, bold.
  for (const auto& c :
       {Case{"info", "INFO", "38;2;134;183;198"}, Case{"warn", "WARN", "38;2;216;171;99"},
        Case{"success", "SUCCESS", "38;2;145;181;127"}, Case{"Warn", "WARN", "38;2;134;183;198"},
        Case{"error", "ERROR", "38;2;134;183;198"}}) {
    const std::string out = truecolor.renderMessage(84, c.kind, "text");
    EXPECT_NE(out.find(std::string("\x1b[1;") + c.color + "m" + c.label + "\x1b[0m"), std::string::npos)
        << c.kind << ": " << out;
  }
}

TEST_F(ThemeTest, ControlCharactersInDrawnTextAreShownNotSent) {
  const std::string evil = "share\x1b]0;pwned\a\x1b[2J";
  const std::string frame = theme_.renderFrame(84, evil, evil, theme_.renderSection(84, evil, {evil}), evil) +
                            theme_.renderMessage(84, evil, evil);
  EXPECT_EQ(frame.find('\x1b'), std::string::npos);
  EXPECT_EQ(frame.find('\a'), std::string::npos);
  // ESC and BEL appear as control pictures while the rest of each sequence stays as text.
  EXPECT_NE(frame.find("share␛]0;pwned␇␛[2J"), std::string::npos);
}

TEST_F(ThemeTest, ColourOnDrawsSequencesAndKeepsLayout) {
  const Theme truecolor = standardTheme(ColorProfile::TrueColor);
  const std::string frame =
      truecolor.renderFrame(84, "Status", "", truecolor.renderMessage(84, "info", "Hello."), "");
  // The brand label is bold with its own foreground and background.
  EXPECT_NE(frame.find("\x1b[1;38;2;22;28;32;48;2;242;210;181mTARNWICK"), std::string::npos);
  for (auto line : blockLines(frame)) {
    // cellWidth skips escapes, so colour keeps each row at 84 cells.
    EXPECT_EQ(cellWidth(line), 84);
  }
}

}  // namespace
}  // namespace tarnwick::tui
