/*
 * Tests that MenuModel's view fits the terminal it is given and that every row can still be
 * reached. numberedRows, shareIntro and sized build a titled share menu at a chosen size, and
 * expectFits checks each drawn frame. The tests drive the model only through update with KeyMsg
 * and WindowSizeMsg, then read view(), cursor, choice, filter, filtering and readIntro. The last
 * two tests call fitIntro directly with a line budget and a count of lines it may keep.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tui/fit.hpp"
#include "tui/menu.hpp"

namespace tarnwick::tui {
namespace {

// Row i gets key i+1, value "v{i}" and label "share{i}"; odd rows get an empty description, so the
// list mixes rows with and without one.
std::vector<MenuOption> numberedRows(int count) {
  std::vector<MenuOption> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    rows.push_back({std::to_string(i + 1), fmt::format("v{}", i), fmt::format("share{}", i),
                    i % 2 ? "" : fmt::format("/srv/share{}", i)});
  }
  return rows;
}

// The intro is a header plus one line per share, so shareIntro(40) has 41 lines.
std::vector<std::string> shareIntro(int shares) {
  std::vector<std::string> intro{"Current shares:"};
  for (int i = 0; i < shares; ++i) {
    intro.push_back(fmt::format("  share{} -> /srv/share{}", i, i));
  }
  return intro;
}

// introNoun names what the intro's count line counts, which is why the tests can look for "more
// shares"; the size arrives through update, as it would from the runtime.
MenuModel sized(std::vector<MenuOption> rows, std::vector<std::string> intro, int width, int height) {
  MenuModel m(standardTheme(ColorProfile::None), "Server Share Editor", "Working against /etc/samba/smb.conf",
              std::move(intro), std::move(rows));
  m.introNoun = "shares";
  m.update(WindowSizeMsg{width, height});
  return m;
}

// What must hold of every screen: no more lines than the terminal, the title,
// the footer's last line and the cursor row all on it.
void expectFits(const MenuModel& m, int height, const std::string& what) {
  const std::string view = m.view();
  const auto lines = blockLines(view);
  ASSERT_LE(static_cast<int>(lines.size()), height) << what << "\n" << view;
  EXPECT_NE(view.find("Server Share Editor"), std::string::npos) << what;
  // Takes one string from the start of the third-last line to the end of the last, because the
  // footer can wrap over several lines. This relies on every view in lines pointing into the one
  // string view, and on there being at least three lines.
  const std::string bottom{lines[lines.size() - 3].data(), lines.back().data() + lines.back().size()};
  EXPECT_NE(bottom.find("cancel"), std::string::npos) << what << "\n" << view;
  EXPECT_NE(view.find(">>"), std::string::npos) << what << "\n" << view;
}

// Tries 3 sizes × 4 row counts × 3 intro lengths, 36 menus in all. Each must fit while stepping
// down, after end, and over five page-downs.
TEST(MenuFitTest, EveryRowReachableAndTheCursorAlwaysShownAtEverySize) {
  struct Size {
    int width;
    int height;
  };
  for (const Size size : {Size{80, 24}, Size{60, 16}, Size{120, 40}}) {
    for (const int count : {1, 3, 50, 5000}) {
      for (const int introShares : {0, 3, 50}) {
        MenuModel m =
            sized(numberedRows(count), introShares ? shareIntro(introShares) : std::vector<std::string>{},
                  size.width, size.height);
        const std::string what =
            fmt::format("{}x{}, {} rows, {} intro shares", size.width, size.height, count, introShares);
        // Down through the first rows and the last ones, then by pages, then back to the top.
        for (int step = 0; step < std::min(count, 30); ++step) {
          expectFits(m, size.height, what);
          m.update(KeyMsg{"down"});
        }
        m.update(KeyMsg{"end"});
        expectFits(m, size.height, what);
        // end must land on the last index, and that row's label must be on screen.
        EXPECT_EQ(m.cursor, count - 1) << what;
        EXPECT_NE(m.view().find(fmt::format("share{}", count - 1)), std::string::npos) << what;
        m.update(KeyMsg{"home"});
        EXPECT_EQ(m.cursor, 0) << what;
        for (int page = 0; page < 5; ++page) {
          m.update(KeyMsg{"pgdown"});
          expectFits(m, size.height, what);
        }
        // Five page-downs from the top must carry the cursor past row 5 once the list is longer
        // than 30 rows.
        if (count > 30) {
          EXPECT_GT(m.cursor, 5) << what;
        }
      }
    }
  }
}

// Height 0 means the height is unknown. A menu that fits in 40 rows must then be drawn exactly as
// it is when nothing is cut.
TEST(MenuFitTest, AFittingScreenIsDrawnWhole) {
  MenuModel fitted = sized(numberedRows(3), shareIntro(2), 120, 40);
  MenuModel unknown = sized(numberedRows(3), shareIntro(2), 120, 0);
  EXPECT_EQ(fitted.view(), unknown.view());
}

// 40 shares make a 41-line intro at 120x40. Its first lines stay, share39 is dropped, and a count
// line stands in for the rest.
TEST(MenuFitTest, ALongIntroIsShortenedToItsFirstLinesAndACount) {
  MenuModel m = sized(numberedRows(9), shareIntro(40), 120, 40);
  const std::string view = m.view();
  EXPECT_NE(view.find("Current shares:"), std::string::npos);
  EXPECT_NE(view.find("share0 -> /srv/share0"), std::string::npos);
  EXPECT_EQ(view.find("share39 -> /srv/share39"), std::string::npos);
  EXPECT_NE(view.find("more shares"), std::string::npos) << view;
  // All nine rows, with their spacing, still fit.
  for (int i = 0; i < 9; ++i) {
    // The two trailing spaces match a row's label and its padding. An intro line reads "share0 ->"
    // with one space, so it cannot match.
    EXPECT_NE(view.find(fmt::format("share{}  ", i)), std::string::npos) << i << "\n" << view;
  }
}

// An intro cut short says how to read it whole, and ? ends the dialogue for
// that; one that fits, or whose hidden lines were never given, does not.
TEST(MenuFitTest, QuestionMarkReadsAnIntroCutShort) {
  // more sets introMore, the number of intro lines that were never handed to the menu; cut is
  // whether the view should offer "? shows them".
  struct Case {
    int shares;
    std::size_t more;  // lines not given
    bool cut;
  };
  // At 80x24, 40 shares overflow and are cut. 2 shares fit, and with 500 lines never given they
  // still do not count as cut.
  for (const Case c : {Case{40, 0, true}, Case{2, 0, false}, Case{2, 500, false}}) {
    MenuModel m = sized(numberedRows(2), shareIntro(c.shares), 80, 24);
    m.introMore = c.more;
    const std::string view = m.view();
    EXPECT_EQ(view.find("? shows them") != std::string::npos, c.cut) << view;
    m.update(KeyMsg{"?"});
    // ? sets readIntro only when the intro was cut. It never picks or cancels, so choice stays
    // empty and cancel false.
    EXPECT_EQ(m.readIntro, c.cut) << c.shares << " shares, " << c.more << " more";
    EXPECT_TRUE(m.choice.empty());
    EXPECT_FALSE(m.cancel);
  }
}

// 100 rows at 80x24: at the top only the mark below is drawn; after end only the mark above.
TEST(MenuFitTest, MarksSayHowManyRowsAreHidden) {
  MenuModel m = sized(numberedRows(100), {}, 80, 24);
  std::string view = m.view();
  EXPECT_EQ(view.find("more rows above"), std::string::npos);
  EXPECT_NE(view.find("more rows below"), std::string::npos);
  m.update(KeyMsg{"end"});
  view = m.view();
  EXPECT_NE(view.find("more rows above"), std::string::npos);
  EXPECT_EQ(view.find("more rows below"), std::string::npos);
}

// The cursor sits on the last of 40 rows and a frame is drawn first. Each new height, shrinking or
// growing, must fit at the very next view.
TEST(MenuFitTest, ResizingRefitsAtOnce) {
  MenuModel m = sized(numberedRows(40), shareIntro(5), 120, 40);
  m.update(KeyMsg{"end"});
  (void)m.view();  // drawn once, as the runtime does before the first key
  for (const int height : {16, 60, 12, 24}) {
    m.update(WindowSizeMsg{80, height});
    expectFits(m, height, fmt::format("80x{}", height));
  }
}

// 5000 rows overflow 80x24, so / opens the filter. "share4217" is a substring of only one label,
// hence "1 of 5000 rows".
TEST(MenuFilterTest, SlashNarrowsTheRowsEnterPicksEscClearsThenCancels) {
  MenuModel m = sized(numberedRows(5000), {}, 80, 24);
  (void)m.view();  // drawn once, as the runtime does before the first key
  m.update(KeyMsg{"/"});
  ASSERT_TRUE(m.filtering);
  for (const char* key : {"s", "h", "a", "r", "e", "4", "2", "1", "7"}) {
    m.update(KeyMsg{key});
  }
  std::string view = m.view();
  EXPECT_NE(view.find("Filter: share4217"), std::string::npos) << view;
  EXPECT_NE(view.find("1 of 5000 rows"), std::string::npos) << view;
  EXPECT_LE(static_cast<int>(blockLines(view).size()), 24);
  // Hot keys and numbers are text while the filter is open.
  EXPECT_EQ(m.update(KeyMsg{"backspace"}).kind, Cmd::Kind::None);
  EXPECT_EQ(m.filter, "share421");
  m.update(KeyMsg{"7"});
  // With one row matching, enter picks it and quits with that row's value.
  EXPECT_EQ(m.update(KeyMsg{"enter"}).kind, Cmd::Kind::Quit);
  EXPECT_EQ(m.choice, "v4217");

  // "z" matches no label, so enter has nothing to pick. The first esc closes the filter and the
  // second cancels the menu.
  MenuModel other = sized(numberedRows(5000), {}, 80, 24);
  (void)other.view();
  other.update(KeyMsg{"/"});
  other.update(KeyMsg{"z"});
  EXPECT_NE(other.view().find("No rows match"), std::string::npos);
  EXPECT_EQ(other.update(KeyMsg{"enter"}).kind, Cmd::Kind::None);  // nothing to pick
  EXPECT_EQ(other.update(KeyMsg{"esc"}).kind, Cmd::Kind::None);
  EXPECT_FALSE(other.filtering);
  EXPECT_EQ(other.update(KeyMsg{"esc"}).kind, Cmd::Kind::Quit);
  EXPECT_TRUE(other.cancel);
}

// 3 rows at 120x40 all fit, so / does not open a filter.
TEST(MenuFilterTest, SlashIsNotAFilterWhenEveryRowFits) {
  MenuModel m = sized(numberedRows(3), {}, 120, 40);
  (void)m.view();  // drawn once, as the runtime does before the first key
  m.update(KeyMsg{"/"});
  EXPECT_FALSE(m.filtering);
}

// 43862 intro lines with a budget of 6 lines: five intro lines plus one count line, and 43862 − 5
// = 43857 left to count.
TEST(FitIntroTest, OnlyTheLinesShownAreKeptAndTheRestCounted) {
  const Theme theme = standardTheme(ColorProfile::None);
  const auto intro = shareIntro(43861);
  const FittedIntro fitted = fitIntro(theme, 84, intro, 0, "shares", true, 6, intro.size());
  EXPECT_EQ(fitted.lines, 6);
  EXPECT_NE(fitted.block.find("… 43857 more shares"), std::string::npos) << fitted.block;
  // Even without room, the first line stays.
  EXPECT_NE(fitIntro(theme, 84, intro, 0, "shares", true, 0, 1).block.find("Current shares:"),
            std::string::npos);
}

// A two-line intro with one line of budget shows both lines rather than a "1 more" line, whether
// it may keep 1 line or both.
TEST(FitIntroTest, ALastLineIsShownRatherThanCounted) {
  const Theme theme = standardTheme(ColorProfile::None);
  const auto one = shareIntro(1);
  for (const std::size_t most : {std::size_t{1}, one.size()}) {
    const FittedIntro fitted = fitIntro(theme, 84, one, 0, "shares", true, 1, most);
    EXPECT_EQ(fitted.shown, 2U) << most;
    EXPECT_NE(fitted.block.find("share0 -> /srv/share0"), std::string::npos) << fitted.block;
    EXPECT_EQ(fitted.block.find("more shares"), std::string::npos) << fitted.block;
  }
  // With two lines left, one line still counts them.
  const FittedIntro two = fitIntro(theme, 84, shareIntro(2), 0, "shares", true, 1, 1);
  // shareIntro(2) has three lines; with a budget of one, the header stays and the other two are
  // counted.
  EXPECT_NE(two.block.find("… 2 more shares"), std::string::npos) << two.block;
}

}  // namespace
}  // namespace tarnwick::tui
