/*
 * Tests splitLines and renderDiff, which turn a frame into terminal writes. Each write hides the
 * cursor, moves to a changed row with "row;1H", writes it, resets attributes and erases the rest
 * of the row. Also tests Renderer, which keeps the last frame. In Screen mode it repaints after a
 * resize or invalidate and otherwise sends only differences; in Plain mode it writes each changed
 * view whole.
 */
#include "tui/renderer.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tui {
namespace {

using Lines = std::vector<std::string_view>;

// Rows are numbered from 1 in the expected sequences.
constexpr ScreenSize kScreen{80, 24};

TEST(SplitLines, SplitsAtNewlines) {
  EXPECT_EQ(splitLines(""), Lines{});
  EXPECT_EQ(splitLines("a"), Lines{"a"});
  EXPECT_EQ(splitLines("a\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(splitLines("a\n"), Lines{"a"});
  // A trailing newline adds no empty line, \r\n splits like \n, and an empty line between two
  // others is kept.
  EXPECT_EQ(splitLines("a\r\n\nb"), (Lines{"a", "", "b"}));
}

TEST(RenderDiff, RewritesOnlyTheLineThatChanged) {
  const Lines prev = {"one", "two", "three"};
  // Only row 2 differs, so only row 2 is moved to and written.
  EXPECT_EQ(renderDiff(prev, {"one", "TWO", "three"}, kScreen, false), "\x1b[?25l\x1b[2;1HTWO\x1b[0m\x1b[K");
  // An unchanged frame writes nothing, not even the cursor hide.
  EXPECT_EQ(renderDiff(prev, prev, kScreen, false), "");
}

TEST(RenderDiff, ClearsRowsThatVanishedAndSkipsNewBlankRows) {
  // Rows that vanished are erased in place.
  EXPECT_EQ(renderDiff({"one", "two", "three"}, {"one"}, kScreen, false),
            "\x1b[?25l\x1b[2;1H\x1b[0m\x1b[K\x1b[3;1H\x1b[0m\x1b[K");
  // A new blank row is not written, because an empty row needs no erase.
  EXPECT_EQ(renderDiff({"one"}, {"one", "", "three"}, kScreen, false),
            "\x1b[?25l\x1b[3;1Hthree\x1b[0m\x1b[K");
}

TEST(RenderDiff, RepaintClearsAndWritesEveryLine) {
  // A repaint resets, homes and clears the whole screen, then writes each non-empty row; the blank
  // row 2 is still skipped.
  EXPECT_EQ(renderDiff({"a", "b"}, {"a", "", "c"}, kScreen, true),
            "\x1b[?25l\x1b[0m\x1b[H\x1b[2J\x1b[1;1Ha\x1b[0m\x1b[K\x1b[3;1Hc\x1b[0m\x1b[K");
}

// On a 2-row screen only rows 1 and 2 are drawn, and a change on row 3 writes nothing.
TEST(RenderDiff, FrameTallerThanTheScreenShowsItsTopRows) {
  const ScreenSize small{80, 2};
  EXPECT_EQ(renderDiff({}, {"1", "2", "3"}, small, false),
            "\x1b[?25l\x1b[1;1H1\x1b[0m\x1b[K\x1b[2;1H2\x1b[0m\x1b[K");
  EXPECT_EQ(renderDiff({"1", "2", "3"}, {"1", "2", "changed below the screen"}, small, false), "");
}

// Lines are cut by cells, not bytes: escape sequences take none and 日 takes two. So 日本 fills 4 of
// 5 cells, and the erase is kept for the one cell left.
TEST(RenderDiff, CutsLinesWiderThanTheScreenByCells) {
  struct Row {
    std::string line;
    int width;
    std::string written;
  };
  const std::vector<Row> rows = {
      {"abcdef", 4, "abcd\x1b[0m"},  // fills the row: no erase, it would wipe the last cell
      {"abc", 4, "abc\x1b[0m\x1b[K"},
      {"\x1b[1mab\x1b[0mcdef", 3, "\x1b[1mab\x1b[0mc\x1b[0m"},
      {"\x1b[38;2;1;2;3m日本語", 5, "\x1b[38;2;1;2;3m日本\x1b[0m\x1b[K"},
      {"abcdef", 0, "abcdef\x1b[0m\x1b[K"},  // width unknown: not cut
      // Long lines are scanned eight bytes at a time: cuts inside such a run,
      // before a sequence that starts right at the edge, after a wide rune.
      {"abcdefghijklmnopqrstuvwxyz", 10, "abcdefghij\x1b[0m"},
      {"abcdefghij\x1b[1mklmnopqrst", 10, "abcdefghij\x1b[1m\x1b[0m"},
      {"0123456789abcdef•ghijklmnop", 20, "0123456789abcdef•ghi\x1b[0m"},
      {"01234567日本語abcdefgh", 11, "01234567日\x1b[0m\x1b[K"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // Each row is the only line of a fresh frame drawn on a screen of that width.
    EXPECT_EQ(renderDiff({}, {row.line}, {row.width, 10}, false), "\x1b[?25l\x1b[1;1H" + row.written);
  }
}

// The first frame after a resize or invalidate clears the screen; the same frame again writes
// nothing.
TEST(Renderer, RepaintsFirstAfterResizeAndAfterInvalidate) {
  Renderer r(Renderer::Mode::Screen);
  r.resize(kScreen);
  EXPECT_NE(r.frame("a\nb").find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(r.frame("a\nb"), "");
  EXPECT_EQ(r.frame("a\nc"), "\x1b[?25l\x1b[2;1Hc\x1b[0m\x1b[K");
  r.resize({100, 30});
  EXPECT_NE(r.frame("a\nc").find("\x1b[2J"), std::string::npos);
  r.invalidate();
  EXPECT_NE(r.frame("a\nc").find("\x1b[2J"), std::string::npos);
}

// Plain mode ends each view with a newline and writes nothing when the view is unchanged.
TEST(Renderer, PlainModeWritesEachChangedViewWhole) {
  Renderer r(Renderer::Mode::Plain);
  EXPECT_EQ(r.frame("menu\n>> one"), "menu\n>> one\n");
  EXPECT_EQ(r.frame("menu\n>> one"), "");
  EXPECT_EQ(r.frame("menu\n>> two"), "menu\n>> two\n");
}

}  // namespace
}  // namespace tarnwick::tui
