/*
 * Checks how a Style turns text into a fixed-width block: padding, borders, margins, wrapping to a
 * width and the colour sequences around each run, plus the free helpers that measure, wrap, join,
 * place and sanitise blocks. Styles are built by chaining calls on a base; the calls work on const
 * bases and return new styles, so one base serves many cases. The plain fixture yields only text
 * and box characters, while the ANSI256 tests spell out every sequence, and the parts test ties
 * renderTop, renderLines and renderBottom to render.
 */
#include "tui/style.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/text.hpp"

namespace tarnwick::tui {
namespace {

// Shared base with no colour profile, so every expected string holds only text, spaces and box
// characters.
class StyleTest : public ::testing::Test {
 protected:
  Style plain{ColorProfile::None};
};

TEST_F(StyleTest, PaddingFillAndFullBorder) {
  // Padding runs top, right, bottom, left: the widest line is 2 cells, plus 2 right and 1 left
  // gives the 5-cell interior, with one blank row on top and none below; the short line c is
  // filled to 2 cells before the right padding.
  EXPECT_EQ(plain.padding(1, 2, 0, 1).border(BorderKind::Rounded, Sides::all(), "#5A6772").render("ab\nc"),
            "╭─────╮\n"
            "│     │\n"
            "│ ab  │\n"
            "│ c   │\n"
            "╰─────╯");
}

TEST_F(StyleTest, CornersOnlyWhereTwoDrawnSidesMeet) {
  struct Case {
    BorderKind kind;
    Sides sides;
    const char* out;
  };
  // Sides lists top, right, bottom, left: {true, false, false, true} draws top and left, so only
  // the top-left corner appears.
  const Case cases[] = {
      {BorderKind::Normal, Sides::onlyTop(), "──\nab"},
      {BorderKind::Normal, Sides::onlyBottom(), "ab\n──"},
      {BorderKind::Thick, Sides::onlyLeft(), "┃ab"},
      {BorderKind::Normal, {true, false, false, true}, "┌──\n│ab"},
      {BorderKind::Thick, {false, true, true, false}, "ab┃\n━━┛"},
      {BorderKind::Normal, {true, true, false, true}, "┌──┐\n│ab│"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain.border(c.kind, c.sides, "#31414A").render("ab"), c.out);
  }
}

TEST_F(StyleTest, MarginsLieOutsideTheBorder) {
  // Margin 1,1,1,2 puts two spaces left and one right of the 2-cell bordered block, so every row,
  // the blank margin rows too, is 5 cells wide; an empty border colour is accepted.
  EXPECT_EQ(plain.margin(1, 1, 1, 2).border(BorderKind::Normal, Sides::onlyLeft(), "").render("x"),
            "     \n"
            "  │x \n"
            "     ");
}

TEST_F(StyleTest, WidthWrapsWordsByCellsAndBreaksLongWords) {
  struct Case {
    const char* name;
    int width;
    const char* in;
    const char* out;
  };
  // Every output line is filled with spaces to the full width; wide runes take 2 cells, so at
  // width 5 two fit per line with one filler cell, and a leading indent stays on the first line
  // only.
  const Case cases[] = {
      {"fits: filled", 8, "ab cd", "ab cd   "},
      {"breaks at spaces", 7, "one two three", "one two\nthree  "},
      {"spaces at a break are dropped", 5, "ab    cd", "ab   \ncd   "},
      {"long word broken", 4, "abcdefghij", "abcd\nefgh\nij  "},
      {"long word after a short one", 5, "a bcdefgh", "a    \nbcdef\ngh   "},
      {"wide runes by cells", 5, "日本語です", "日本 \n語で \nす   "},
      {"indent kept", 6, "  ab cd ef", "  ab  \ncd ef "},
      {"line breaks kept", 6, "a\n\nb", "a     \n      \nb     "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain.width(c.width).render(c.in), c.out) << c.name;
  }
  // Padding counts in the width: the text wraps at width minus padding.
  EXPECT_EQ(plain.width(6).padding(0, 1, 0, 1).render("ab cd"), " ab   \n cd   ");
}

TEST_F(StyleTest, NoColourProfileWritesNoSequences) {
  const Style loud = plain.foreground("#ECE4D8")
                         .background("#161C20")
                         .bold()
                         .padding(0, 1, 0, 1)
                         .border(BorderKind::Thick, Sides::onlyLeft(), "#D9733F");
  EXPECT_EQ(loud.render("hi"), "┃ hi ");
}

TEST(StyleColorTest, AttributesPaddingAndFillerCarryTheBackground) {
  const Style color(ColorProfile::ANSI256);
  const Style s = color.foreground("#ff0000").background("#000000").bold().padding(0, 1, 0, 1).width(5);
  // Width 5 less one padding cell each side leaves 3 text cells, so ab gets one filler; that
  // filler and the right padding share one background-only run, while the text carries bold,
  // foreground and background in one sequence, each run ended by a reset.
  EXPECT_EQ(s.render("ab"),
            "\x1b[48;5;16m \x1b[0m"
            "\x1b[1;38;5;196;48;5;16mab\x1b[0m"
            "\x1b[48;5;16m  \x1b[0m");
  EXPECT_EQ(color.border(BorderKind::Normal, Sides::onlyLeft(), "#ffffff").render("x"),
            "\x1b[38;5;231m│\x1b[0mx");
}

TEST(StyleColorTest, InnerResetReopensTheOuterStyle) {
  const Style color(ColorProfile::ANSI256);
  const std::string inner = color.bold().render("in");
  // The inner text ends with a full reset, so the outer style writes its background again before
  // b; without that b would lose it.
  EXPECT_EQ(color.background("#000000").render("a" + inner + "b"),
            "\x1b[48;5;16ma\x1b[1min\x1b[0m\x1b[48;5;16mb\x1b[0m");
}

TEST(StyleColorTest, WrappingClosesAndReopensColourAtTheBreak) {
  const std::string text = "\x1b[1mone two\x1b[0m x";
  // Width 4 splits at the space; the bold run is closed before each break and reopened on the next
  // line, the space before x is dropped, and x, after the reset, needs no sequence.
  EXPECT_EQ(wrapText(text, 4), "\x1b[1mone\x1b[0m\n\x1b[1mtwo\x1b[0m\nx");
  EXPECT_EQ(cellWidth(wrapText(text, 4)), 3);
}

// A block drawn in parts (a kept part, a part drawn anew) is the block drawn whole.
TEST(StylePartsTest, PartsJoinIntoTheWholeBlock) {
  const Style box = Style(ColorProfile::ANSI256)
                        .foreground("#ff0000")
                        .background("#000000")
                        .padding(1, 1, 1, 2)
                        .margin(1, 2, 1, 1)
                        .border(BorderKind::Rounded, Sides::all(), "#ffffff")
                        .width(12);
  const std::string kept = "one two three four\n\n日本語です";
  // Carries its own bold run and reset, so the parts must reopen the box colours after it just as
  // a whole render does.
  const std::string fresh = Style(ColorProfile::ANSI256).bold().render("five") + " six";
  const auto keptLines = box.renderLines(kept);
  const auto freshLines = box.renderLines(fresh);
  ASSERT_TRUE(keptLines && freshLines);
  // Each part line ends with a newline while render ends without one, hence the extra newline on
  // the right.
  EXPECT_EQ(box.renderTop() + *keptLines + *freshLines + box.renderBottom(),
            box.render(kept + "\n" + fresh) + "\n");
  // A wide character in one text cell widens the whole block: no part then.
  const Style narrow = Style().padding(0, 1, 0, 1).width(3);
  // Width 3 less two padding cells leaves one text cell, but this rune needs two.
  EXPECT_EQ(narrow.renderLines("日"), std::nullopt);
  EXPECT_EQ(narrow.renderLines("ab"), " a \n b \n");
}

TEST(CellWidthTest, SkipsEscapesAndTakesTheWidestLine) {
  EXPECT_EQ(cellWidth(""), 0);
  EXPECT_EQ(cellWidth("\x1b[1;38;2;1;2;3mabc\x1b[0m"), 3);
  EXPECT_EQ(cellWidth("\x1b]8;;http://x\x1b\\link\x1b]8;;\a"), 4);
  EXPECT_EQ(cellWidth("a\n日本\nabc"), 4);
  EXPECT_EQ(cellWidth("e\u0301"), 1);
}

// Lines of printable ASCII runs of every length, broken by escapes, control
// bytes, DEL, box drawing, wide and combining runes and stray bytes, measure
// as the rule says: escapes take nothing, every rune its width, a stray byte one cell.
TEST(CellWidthTest, GeneratedLinesMatchTheRule) {
  const std::string_view pieces[] = {"a",  "abcdefghij", "0123456", "\x1b[1;31m", "\x1b[0m",
                                     "\t", "\x7f",       "\x01",    "─",          "╭",
                                     "日", "e\u0301",    "\xff",    "\xe2\x94",   " "};
  // Fixed seed, so every run builds the same 2000 lines and a failure repeats.
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::string line;
    int want = 0;
    const auto count = random() % 12;
    for (unsigned j = 0; j < count; ++j) {
      const std::string_view piece = pieces[random() % std::size(pieces)];
      line += piece;
      if (piece.starts_with("\x1b")) {
        continue;
      }
      // Reference count: each decoded rune adds runeWidth, each failed decode one cell, stepping
      // by the decoded length.
      for (std::size_t pos = 0; pos < piece.size();) {
        const DecodedRune d = decodeRune(piece, pos);
        want += d.valid ? runeWidth(d.rune) : 1;
        pos += d.length;
      }
    }
    EXPECT_EQ(cellWidth(line), want) << quoted(line);
  }
}

TEST(JoinTest, HorizontalFillsAndAlignsBlocks) {
  const std::vector<std::string> blocks = {"a\nbb\nc", "X", "yy\nz"};
  // Blocks are 2, 1 and 2 cells wide, giving 5 columns and 3 rows; shorter blocks and lines are
  // filled with spaces.
  EXPECT_EQ(joinHorizontal(VAlign::Top, blocks), "a Xyy\nbb z \nc    ");
  // Middle puts the 1-row block in row 1 and the 2-row block in rows 0 and 1, the odd spare row
  // going below.
  EXPECT_EQ(joinHorizontal(VAlign::Middle, blocks), "a  yy\nbbXz \nc    ");
  EXPECT_EQ(joinHorizontal(VAlign::Bottom, blocks), "a    \nbb yy\nc Xz ");
}

TEST(JoinTest, VerticalAndPlacement) {
  EXPECT_EQ(joinVertical(HAlign::Left, {"ab", "c\nd"}), "ab\nc \nd ");
  EXPECT_EQ(joinVertical(HAlign::Center, {"abcd", "x"}), "abcd\n x  ");
  // Five spare columns: two on the left, three on the right.
  EXPECT_EQ(placeHorizontal(8, HAlign::Center, "abc\nd"), "  abc   \n  d     ");
  // A block wider than the target is returned as it is, not cut.
  EXPECT_EQ(placeHorizontal(3, HAlign::Center, "abcd"), "abcd");
  EXPECT_EQ(placeHorizontal(4, HAlign::Right, "ab"), "  ab");
}

TEST(VisibleLinesTest, KeepsLineBreaksAndShowsOtherControls) {
  // Newlines stay; ESC, CR and DEL become control pictures and the rest of the escape stays as
  // text.
  EXPECT_EQ(visibleLines("a\nb\x1b[2J\r\x7f"), "a\nb␛[2J␍␡");
  // Plain ASCII is passed on as it is; a tab, a C1 control or bad UTF-8 is not.
  EXPECT_EQ(visibleLines("plain text\n\nlast line\n"), "plain text\n\nlast line\n");
  EXPECT_EQ(visibleLines("a\tb\ncafé \xC2\x9B \xFF"), "a b\ncafé \uFFFD \uFFFD");
}

}  // namespace
}  // namespace tarnwick::tui
