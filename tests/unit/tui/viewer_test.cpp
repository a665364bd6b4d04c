/*
 * Drives ViewerModel through WindowSizeMsg and KeyMsg updates and checks the text its view()
 * returns, split into screen rows with splitLines and searched by substring. Every model comes
 * from makeViewer, which sends the size message before anything else, so visibleCount and maxTop
 * match the frame before the first key. The tests cover the frame height, scroll limits, the marks
 * for hidden lines, the quit keys, control characters, colour, wrapping through wrapAtWords, and
 * slash search with n and N.
 */
#include "tui/viewer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"
#include "tui/renderer.hpp"

namespace tarnwick::tui {
namespace {

// "line 0007": no line's name is a part of another's.
std::string name(int i) {
  return fmt::format("line {:04d}", i);
}

// Numbered lines; with `wideEvery`, every such line is long enough to wrap
// over two or more rows of any frame.
std::vector<std::string> numbered(int n, int wideEvery = 0) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) {
    lines.push_back(name(i));
    if (wideEvery > 0 && i % wideEvery == 0) {
      lines.back() += " " + std::string(150, 'x');
    }
  }
  return lines;
}

ViewerModel makeViewer(std::vector<std::string> lines, int width, int height,
                       ColorProfile profile = ColorProfile::None) {
  // The title is what the height test later expects on the first row.
  ViewerModel m(standardTheme(profile), "Review Changes", "What Write would change in /etc/samba/smb.conf",
                std::move(lines));
  // The size message must come first: until it arrives the model has no frame, so visibleCount and
  // maxTop would not describe the screen being tested.
  m.update(WindowSizeMsg{width, height});
  return m;
}

// Each key is sent unpasted and in order; the returned Cmd is discarded.
void press(ViewerModel& m, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    m.update(KeyMsg{k});
  }
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The screen line holding `part`, or "".
std::string lineWith(const std::string& view, std::string_view part) {
  // Only the first matching row is returned. An empty result makes any later contains() check on
  // it fail instead of crashing the test.
  for (const std::string_view line : splitLines(view)) {
    if (contains(line, part)) {
      return std::string(line);
    }
  }
  return "";
}

TEST(ViewerTest, NeverTallerThanTheTerminalAndEveryLineReachable) {
  struct Case {
    int width, height, lines;
  };
  // The cases cover no lines, fewer lines than a page, far more than a page, and a terminal only 8
  // rows tall.
  const Case cases[] = {{80, 24, 0},   {80, 24, 5},   {80, 24, 1000}, {60, 16, 300},
                        {120, 40, 60}, {40, 12, 100}, {200, 60, 30},  {80, 8, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " with " << c.lines << " lines");
    ViewerModel m = makeViewer(numbered(c.lines), c.width, c.height);
    // Walk to the end one line at a time: every line is on the screen at some
    // point, and no screen is taller than the terminal.
    int seen = 0;
    // This makes c.lines + 1 passes, one more than needed, so the last press tests the clamp at
    // the end. With 0 lines the loop still runs once and checks the empty frame.
    for (int step = 0; step <= c.lines; ++step) {
      const std::string view = m.view();
      EXPECT_LE(static_cast<int>(splitLines(view).size()), c.height);
      // seen only moves forward, one name at a time, so it reaches c.lines only if every line
      // appeared on some screen while scrolling down.
      while (seen < c.lines && contains(view, name(seen + 1))) {
        ++seen;
      }
      m.update(KeyMsg{"j"});
    }
    EXPECT_EQ(seen, c.lines);
    // More presses than lines must leave top clamped at maxTop, not past it.
    EXPECT_EQ(m.top, m.maxTop());
  }
}

TEST(ViewerTest, WideCharactersAtTheEdgeDoNotPushTheFrameOffTheScreen) {
  // 143 cells: two rows by arithmetic, but the wide character that would
  // straddle the edge starts a new row, so the line takes three.
  std::string straddling = "+";
  // The leading '+' puts each wide character at an odd column, so the one starting at column 79
  // would cover columns 79 and 80 and cross the edge of an 80-column frame.
  for (int i = 0; i < 71; ++i) {
    straddling += "界";
  }
  straddling += "x";
  // Thirty lines of three rows each are far taller than the 22 text rows, so scrolling passes over
  // many wrapped lines.
  ViewerModel m = makeViewer(std::vector<std::string>(30, straddling), 80, 24);
  // The loop makes 32 steps for 30 lines, so the last screens are taken after top has hit its
  // limit.
  for (int step = 0; step < 32; ++step) {
    const std::string view = m.view();
    const std::vector<std::string_view> rows = splitLines(view);
    // If the wrap counted two rows where three are drawn, the frame would grow past 24 rows and
    // push the key line off the bottom.
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_TRUE(contains(rows.back(), "q back")) << view;
    m.update(KeyMsg{"j"});
  }
}

TEST(ViewerTest, ScrollKeysStayWithinTheText) {
  ViewerModel probe = makeViewer(numbered(100), 80, 24);
  const std::size_t page = probe.visibleCount();
  const std::size_t last = probe.maxTop();
  ASSERT_GT(page, 3u);
  // The rows are unwrapped, so the last page starts page lines before the end: with 22 visible
  // rows, last is 78.
  ASSERT_EQ(last, 100 - page);
  struct Case {
    const char* name;
    std::vector<const char*> keys;
    std::size_t top;
  };
  // "down and j move one" sends three different one-line keys, so top ends at 3. "unknown keys do
  // nothing" leaves only the j, so top ends at 1. "page down runs into the end" sends 100 / page +
  // 2 presses (6 when page is 22), more than enough to reach last.
  const Case cases[] = {
      {"up at the top stays", {"k", "up"}, 0},
      {"down and j move one", {"j", "down", "J"}, 3},
      {"page down moves a page", {"pgdown"}, page},
      {"page up from near the top stops at the top", {"j", "j", "pgup"}, 0},
      {"end shows the last page", {"end"}, last},
      {"down past the end stays", {"end", "j", "pgdown"}, last},
      {"home after end", {"end", "home"}, 0},
      {"page down runs into the end", std::vector<const char*>(100 / page + 2, "pgdown"), last},
      {"unknown keys do nothing", {"j", "x", "enter", "left"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerModel m = makeViewer(numbered(100), 80, 24);
    for (const char* k : c.keys) {
      // Scroll keys and unknown keys never ask the program to quit.
      EXPECT_EQ(m.update(KeyMsg{k}).kind, Cmd::Kind::None);
    }
    EXPECT_EQ(m.top, c.top);
    EXPECT_FALSE(m.done);
  }
}

TEST(ViewerTest, MarksSayWhatIsHiddenAboveAndBelow) {
  ViewerModel m = makeViewer(numbered(240), 80, 24);
  const std::size_t n = m.visibleCount();
  const std::string atTop = m.view();
  EXPECT_TRUE(contains(atTop, "↓ " + std::to_string(240 - n) + " more lines")) << atTop;
  EXPECT_TRUE(contains(atTop, "lines 1–" + std::to_string(n) + " of 240")) << atTop;
  EXPECT_FALSE(contains(atTop, "↑"));

  press(m, {"j", "j"});
  const std::string middle = m.view();
  EXPECT_TRUE(contains(middle, "↑ 2 more lines")) << middle;
  EXPECT_TRUE(contains(middle, "↓ " + std::to_string(238 - n) + " more lines")) << middle;
  EXPECT_FALSE(contains(middle, name(2)));
  EXPECT_TRUE(contains(middle, name(3)));

  press(m, {"end"});
  const std::string atEnd = m.view();
  // At the end the range starts at 241 - n, which is 219–240 when n is 22.
  EXPECT_TRUE(contains(atEnd, "lines " + std::to_string(241 - n) + "–240 of 240")) << atEnd;
  EXPECT_FALSE(contains(atEnd, "↓"));

  // A text that fits has no mark.
  const std::string fits = makeViewer(numbered(5), 80, 24).view();
  EXPECT_FALSE(contains(fits, "more line"));
  EXPECT_FALSE(contains(fits, "of 5"));
}

// At the end of a 20-row terminal, top is 100 - 18 = 82. Growing to 50 rows gives 48 visible rows
// and a maxTop of 52, so top must drop to 52; left at 82, the screen would show only 18 lines and
// leave rows empty.
TEST(ViewerTest, GrowingTheTerminalKeepsTheLastPageFull) {
  ViewerModel m = makeViewer(numbered(100), 80, 20);
  press(m, {"end"});
  m.update(WindowSizeMsg{80, 50});
  EXPECT_EQ(m.top, m.maxTop());
  EXPECT_TRUE(contains(m.view(), name(100)));
  EXPECT_EQ(m.top + m.visibleCount(), 100u);
}

// Each of the four keys returns Quit and sets done. The second KeyMsg field marks a key as pasted,
// and a pasted q returns None.
TEST(ViewerTest, QEscAndCtrlCGoBackButAPastedQDoesNot) {
  for (const char* key : {"q", "Q", "esc", "ctrl+c"}) {
    SCOPED_TRACE(key);
    ViewerModel m = makeViewer(numbered(3), 80, 24);
    EXPECT_EQ(m.update(KeyMsg{key}).kind, Cmd::Kind::Quit);
    EXPECT_TRUE(m.done);
  }
  ViewerModel m = makeViewer(numbered(3), 80, 24);
  EXPECT_EQ(m.update(KeyMsg{"q", true}).kind, Cmd::Kind::None);
  EXPECT_FALSE(m.done);
}

TEST(ViewerTest, LinesAreShownSafeAndWrappedAtTheFrame) {
  // The line is over 200 cells wide, so at 80 columns it spans several rows.
  const std::string wide = "+//nas/media /mnt/media cifs " + std::string(200, 'Z') + " 0 0";
  ViewerModel m = makeViewer({"-   path = /srv/\x1b[2Jevil", " bell\a", wide}, 80, 24);
  const std::string view = m.view();
  // The ESC and BEL bytes are not written to the terminal. They appear as the visible symbols ␛
  // and ␇, and the rest of each line stays as it was.
  EXPECT_FALSE(contains(view, "\x1b")) << view;
  EXPECT_FALSE(contains(view, "\a"));
  EXPECT_TRUE(contains(view, "-   path = /srv/␛[2Jevil"));
  EXPECT_TRUE(contains(view, " bell␇"));
  // Every character of the wide line is on the screen, its end too.
  EXPECT_EQ(std::count(view.begin(), view.end(), 'Z'), 200) << view;
  EXPECT_TRUE(contains(view, " 0 0")) << view;
  for (const std::string_view line : splitLines(view)) {
    // The limit also holds for the title and the key line.
    EXPECT_LE(cellWidth(line), 80) << line;
  }
}

TEST(ViewerTest, AdditionsAndRemovalsAreColouredWhenColourIsOn) {
  const std::vector<std::string> diff{"@@ -1,2 +1,2 @@", " [global]", "-   workgroup = OLD",
                                      "+   workgroup = NEW"};
  // With TrueColor, the '+' line and the '-' line each carry their own 24-bit foreground sequence,
  // and the context line carries neither.
  const std::string coloured = makeViewer(diff, 80, 24, ColorProfile::TrueColor).view();
  EXPECT_TRUE(contains(lineWith(coloured, "workgroup = NEW"), "38;2;145;181;127")) << coloured;
  EXPECT_TRUE(contains(lineWith(coloured, "workgroup = OLD"), "38;2;216;171;99")) << coloured;
  EXPECT_FALSE(contains(lineWith(coloured, "[global]"), "145;181;127"));
  EXPECT_FALSE(contains(lineWith(coloured, "[global]"), "216;171;99"));

  // With no colour profile, the frame contains no escape byte at all, and the '+' diff prefix is
  // kept as text.
  const std::string plain = makeViewer(diff, 80, 24, ColorProfile::None).view();
  EXPECT_FALSE(contains(plain, "\x1b"));
  EXPECT_TRUE(contains(plain, "+   workgroup = NEW"));
}

// The text takes every row but the title and the key line.
TEST(ViewerTest, TheTextTakesEveryRowButTheTitleAndTheKeyLine) {
  // With 500 lines the text always overflows, so every row is used. For example, 80x24 gives 22
  // text rows.
  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{60, 16}, std::pair{200, 60}}) {
    ViewerModel m = makeViewer(numbered(500), width, height);
    EXPECT_EQ(m.visibleCount(), static_cast<std::size_t>(height - 2)) << width << "x" << height;
    const std::string view = m.view();
    const std::vector<std::string_view> rows = splitLines(view);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(height));
    EXPECT_TRUE(contains(rows.front(), "Review Changes"));
    EXPECT_TRUE(contains(rows.back(), "/ search"));
  }
}

// A search that found nothing, far down a long text: the key line still says
// how to search and how to go back, whatever else it must leave out.
TEST(ViewerTest, TheKeyLineKeepsHowToGoBack) {
  // The 200-character word makes the "no line holds" message wider than every width tried, so the
  // key line has to shorten that message while keeping its fixed ending.
  for (const auto& [width, word] :
       {std::pair{120, std::string("zq-no-line-holds-this")}, std::pair{80, std::string("missing")},
        std::pair{60, std::string(200, 'w')}}) {
    ViewerModel m = makeViewer(numbered(300), width, 24);
    press(m, {"pgdown", "pgdown", "/"});
    for (char c : word) {
      // Each character of the query is typed as a separate key.
      m.update(KeyMsg{std::string(1, c)});
    }
    press(m, {"enter"});
    ASSERT_TRUE(m.notFound);
    const std::string view = m.view();
    const std::vector<std::string_view> rows = splitLines(view);
    // The line must end with this exact text, so any shortening happens to its left.
    EXPECT_TRUE(rows.back().ends_with("/ search  •  q back")) << width << ": " << rows.back();
    EXPECT_TRUE(contains(rows.back(), "no line holds")) << rows.back();
  }
}

TEST(ViewerTest, LongLinesBreakAtWordsAndKeepEveryCharacter) {
  struct Case {
    std::string text;
    int cells;
    std::vector<std::string> pieces;
  };
  // A blank stays with the word before it; a word wider than the limit is cut at the limit
  // ("averyveryv", "erylongwor", "d end"); leading blanks form a piece of their own; a wide
  // character counts as two cells, so "界界" fills 4 of 5; and an empty text gives one empty piece.
  const std::vector<Case> cases{
      {"fits as it is", 20, {"fits as it is"}},
      {"one two three four", 9, {"one two ", "three ", "four"}},
      // The blank at the break would only overflow: dropped.
      {"abcd efgh", 4, {"abcd", "efgh"}},
      {"averyveryverylongword end", 10, {"averyveryv", "erylongwor", "d end"}},
      {"   indented line", 10, {"   ", "indented ", "line"}},
      {"界界界 x", 5, {"界界", "界 x"}},
      {"", 5, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapAtWords(c.text, c.cells), c.pieces) << c.text;
  }
  // A sentence of a report reads whole at 80 columns: no word is cut.
  const std::string sentence =
      "Share pub: the folder /srv/pub has mode 0777; I recommend 0755, because guests only read it and "
      "every local account could change what the network reads.";
  // Every piece fits in 80 cells and either ends in a blank, so the break fell after a word, or is
  // the final piece of the sentence.
  for (const std::string& piece : wrapAtWords(sentence, 80)) {
    EXPECT_LE(displayWidth(piece), 80);
    EXPECT_TRUE(piece.ends_with(' ') || sentence.ends_with(piece)) << piece;
  }
}

TEST(ViewerTest, SlashSearchesAndNAndShiftNGoOn) {
  std::vector<std::string> lines = numbered(300);
  lines[40] += " needle";
  lines[250] += " NEEDLE";
  ViewerModel m = makeViewer(lines, 80, 24);
  press(m, {"/", "n", "e", "e", "d", "l", "e"});
  EXPECT_TRUE(m.searching);
  EXPECT_TRUE(contains(m.view(), "Search: needle"));
  press(m, {"enter"});
  EXPECT_FALSE(m.searching);
  // found holds the zero-based index of the matching line, and top scrolls to that line.
  EXPECT_EQ(m.found, std::optional<std::size_t>(40));
  EXPECT_EQ(m.top, 40u);
  press(m, {"n"});
  EXPECT_EQ(m.found, std::optional<std::size_t>(250));
  EXPECT_EQ(m.top, 250u);
  EXPECT_TRUE(contains(m.view(), "NEEDLE"));
  press(m, {"n"});
  // From the last match, n goes round to the first one; from there, N goes backwards round to
  // index 250.
  EXPECT_EQ(m.found, std::optional<std::size_t>(40)) << "the search goes round";
  press(m, {"N"});
  EXPECT_EQ(m.found, std::optional<std::size_t>(250));
  // Nothing found says so; Esc closes the search line, not the viewer.
  press(m, {"/", "z", "z", "enter"});
  // The message quotes the query that found nothing.
  EXPECT_TRUE(contains(m.view(), "no line holds \"zz\"")) << m.view();
  // While the search line is open, Esc closes only the search line.
  press(m, {"/", "esc"});
  EXPECT_FALSE(m.searching);
  EXPECT_FALSE(m.done);
}

}  // namespace
}  // namespace tarnwick::tui
