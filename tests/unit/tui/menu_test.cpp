/*
 * Tests how MenuModel answers keys, how it lays out rows and descriptions, and how it caches the
 * intro it draws. Also tests oneRow and runMenuPrompt. Update tests feed keys and compare cursor,
 * choice, cancel and whether the last Cmd is Quit. View tests compare exact frames or single
 * lines. The cache tests rebuild the expected frame from theme.renderFrame, renderSection and
 * rowsBody and require view() to give the same string. The prompt test feeds keys through a pipe
 * and reads what is drawn from a pseudo-terminal.
 */
#include "tui/menu.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

#include "base/text.hpp"

namespace tarnwick::tui {
namespace {

// Hot keys s, c and q; the last row has no description.
std::vector<MenuOption> chooserRows() {
  return {{"s", "server", "Share folders", "Edit the shares of smb.conf"},
          {"c", "client", "Mount a share", "Add a CIFS line to /etc/fstab"},
          {"q", "quit", "Quit", ""}};
}

// Colour profile None by default, so frames can be compared as plain text.
MenuModel makeMenu(std::vector<MenuOption> rows, std::vector<std::string> intro = {},
                   ColorProfile profile = ColorProfile::None) {
  return MenuModel(standardTheme(profile), "Choose", "What now?", std::move(intro), std::move(rows));
}

// Feeds the keys in order and reports what the model asked for last.
Cmd press(MenuModel& m, std::initializer_list<const char*> keys) {
  // With no keys, the default-constructed Cmd is returned.
  Cmd last;
  for (const char* k : keys) {
    last = m.update(KeyMsg{k});
  }
  return last;
}

// A list of live data ends by itself for a refresh, the cursor where the
// user left it, but never while something is being typed into the filter.
TEST(MenuUpdateTest, ALiveListEndsForARefreshOutsideTheFilter) {
  // 60 rows are more than fit at 80x24, so the filter can open once they are drawn scrolling.
  std::vector<MenuOption> rows;
  for (int i = 1; i <= 60; ++i) {
    rows.push_back({std::to_string(i), "row" + std::to_string(i), "Row " + std::to_string(i), ""});
  }
  MenuModel m = makeMenu(rows);
  m.update(WindowSizeMsg{80, 24});
  // With refreshEvery and refreshChoice set, init asks for a Tick of that delay. Without them init
  // returns None, as still shows below.
  m.refreshEvery = std::chrono::milliseconds(5000);
  m.refreshChoice = "refresh";
  const Cmd first = m.init();
  ASSERT_EQ(first.kind, Cmd::Kind::Tick);
  EXPECT_EQ(first.delay, std::chrono::milliseconds(5000));

  (void)m.view();  // the filter line opens once the rows are drawn scrolling
  press(m, {"/", "4"});
  ASSERT_TRUE(m.filtering);
  // A tick while the filter is open only asks for the next tick; choice stays empty.
  const Cmd again = m.update(TickMsg{first.tag});
  EXPECT_EQ(again.kind, Cmd::Kind::Tick);
  EXPECT_EQ(m.choice, "");

  // After "4" the cursor is on Row 4 (index 3); esc closes the filter and two downs move it to
  // index 5. The tick then quits with refreshChoice and leaves the cursor there.
  press(m, {"esc", "down", "down"});  // the filter left the cursor on "Row 4"
  EXPECT_EQ(m.update(TickMsg{first.tag}).kind, Cmd::Kind::Quit);
  EXPECT_EQ(m.choice, "refresh");
  EXPECT_EQ(m.cursor, 5);
  EXPECT_FALSE(m.cancel);

  MenuModel still = makeMenu(rows);
  EXPECT_EQ(still.init().kind, Cmd::Kind::None);
}

// Each case gives rows and keys, then the expected cursor, choice, cancel, and whether the last
// key returned Quit.
TEST(MenuUpdateTest, KeysMoveWrapPickAndCancel) {
  struct Case {
    const char* name;
    std::vector<MenuOption> rows;
    std::vector<const char*> keys;
    int cursor;
    std::string choice;
    bool cancel;
    bool quit;
  };
  // Shift does not matter to hot keys, so "a" matches both rows and the first wins.
  const std::vector<MenuOption> dupes = {{"a", "first", "A", ""}, {"A", "second", "A again", ""}};
  const std::vector<MenuOption> keyOneThird = {
      {"x", "x", "X", ""}, {"y", "y", "Y", ""}, {"1", "third", "Third", ""}};
  const std::vector<MenuOption> upperKey = {{"x", "x", "X", ""}, {"E", "edit", "Edit", ""}};
  // In "no such key", 4 and 0 are outside the 1–3 row numbers. On an empty menu, moves and enter
  // do nothing, while esc still cancels.
  const Case cases[] = {
      {"down moves", chooserRows(), {"down"}, 1, "", false, false},
      {"j moves", chooserRows(), {"j", "j"}, 2, "", false, false},
      {"down wraps to first", chooserRows(), {"j", "j", "down"}, 0, "", false, false},
      {"up wraps to last", chooserRows(), {"up"}, 2, "", false, false},
      {"k moves back", chooserRows(), {"j", "j", "k"}, 1, "", false, false},
      {"enter picks cursor row", chooserRows(), {"j", "j", "enter"}, 2, "quit", false, true},
      {"hot key", chooserRows(), {"c"}, 1, "client", false, true},
      {"hot key with shift", chooserRows(), {"C"}, 1, "client", false, true},
      {"upper-case row key", upperKey, {"e"}, 1, "edit", false, true},
      {"row number", chooserRows(), {"2"}, 1, "client", false, true},
      {"no such key", chooserRows(), {"z", "4", "0"}, 0, "", false, false},
      {"duplicate keys pick the first", dupes, {"a"}, 0, "first", false, true},
      {"number beats a later row's key", keyOneThird, {"1"}, 0, "x", false, true},
      {"esc cancels", chooserRows(), {"esc"}, 0, "", true, true},
      {"ctrl+c cancels", chooserRows(), {"j", "ctrl+c"}, 1, "", true, true},
      {"enter on empty menu", {}, {"j", "k", "enter"}, 0, "", false, false},
      {"esc on empty menu", {}, {"esc"}, 0, "", true, true},
  };
  for (const auto& c : cases) {
    MenuModel m = makeMenu(c.rows);
    Cmd last;
    for (const char* k : c.keys) {
      last = m.update(KeyMsg{k});
    }
    EXPECT_EQ(m.cursor, c.cursor) << c.name;
    EXPECT_EQ(m.choice, c.choice) << c.name;
    EXPECT_EQ(m.cancel, c.cancel) << c.name;
    EXPECT_EQ(last.kind == Cmd::Kind::Quit, c.quit) << c.name;
  }
}

// Keys k1..k12 keep digits free as row numbers. A KeyMsg whose second field is true is pasted and
// is ignored, even enter.
TEST(MenuUpdateTest, TwelfthRowByNumberAndPasteIgnored) {
  std::vector<MenuOption> rows;
  for (int i = 1; i <= 12; ++i) {
    rows.push_back({"k" + std::to_string(i), "v" + std::to_string(i), "Row", ""});
  }
  MenuModel m = makeMenu(rows);
  EXPECT_EQ(m.update(KeyMsg{"c", true}).kind, Cmd::Kind::None);
  EXPECT_EQ(m.update(KeyMsg{"enter", true}).kind, Cmd::Kind::None);
  EXPECT_EQ(m.choice, "");
  // "12" is one key name here, and it picks the twelfth row, index 11.
  EXPECT_EQ(press(m, {"12"}).kind, Cmd::Kind::Quit);
  EXPECT_EQ(m.choice, "v12");
  EXPECT_EQ(m.cursor, 11);
}

TEST(MenuUpdateTest, WindowSizeIsStored) {
  MenuModel m = makeMenu(chooserRows());
  EXPECT_EQ(m.update(WindowSizeMsg{100, 30}).kind, Cmd::Kind::None);
  EXPECT_EQ(m.width, 100);
}

// At 74 columns each description sits under its label. The cursor row shows ┃ and ">>" in place of
// its number, and the footer wraps onto two lines.
TEST(MenuViewTest, ChooserAt74ColumnsShowsDescriptions) {
  MenuModel m = makeMenu(chooserRows());
  m.update(WindowSizeMsg{74, 24});
  m.update(KeyMsg{"j"});
  EXPECT_EQ(m.view(),
            "╭────────────────────────────────────────────────────────────────────────╮\n"
            "│                                                                        │\n"
            "│   TARNWICK   share editor ─────────────────────────────────────────    │\n"
            "│                                                                        │\n"
            "│  Choose                                                                │\n"
            "│                                                                        │\n"
            "│  What now?                                                             │\n"
            "│                                                                        │\n"
            "│  │ 01   S   Share folders                                              │\n"
            "│  │ Edit the shares of smb.conf                                         │\n"
            "│                                                                        │\n"
            "│  ┃ >>   C   Mount a share                                              │\n"
            "│  ┃ Add a CIFS line to /etc/fstab                                       │\n"
            "│                                                                        │\n"
            "│  │ 03   Q   Quit                                                       │\n"
            "│                                                                        │\n"
            "│                                                                        │\n"
            "│                                                                        │\n"
            "│  ──────────────────────────────────────────────────────────────────    │\n"
            "│                                                                        │\n"
            "│  enter select  •  j/k or arrows move  •  letter/number picks           │\n"
            "│  instantly  •  esc cancel                                              │\n"
            "│                                                                        │\n"
            "╰────────────────────────────────────────────────────────────────────────╯");
}

// With no width given descriptions are shown; at 73 columns they are hidden and at 74 shown again.
TEST(MenuViewTest, DescriptionsHiddenAt73ColumnsShownWhenWidthUnknown) {
  MenuModel m = makeMenu(chooserRows());
  const std::string description = "Edit the shares of smb.conf";
  EXPECT_NE(m.view().find(description), std::string::npos);
  m.update(WindowSizeMsg{73, 24});
  EXPECT_EQ(m.view().find(description), std::string::npos);
  m.update(WindowSizeMsg{74, 24});
  EXPECT_NE(m.view().find(description), std::string::npos);
}

// Ten rows make two-digit numbers. The tenth label carries an ESC byte, which must come out as the
// visible ␛ and not as an escape.
TEST(MenuViewTest, TwoDigitNumbersIntroAndEscapedLabels) {
  std::vector<MenuOption> rows;
  for (int i = 1; i <= 10; ++i) {
    rows.push_back({std::to_string(i), "v", "share" + std::to_string(i), ""});
  }
  rows[9].label = "evil\x1b[31m";
  MenuModel m = makeMenu(rows, {"Config: /etc/samba/smb.conf"});
  m.update(WindowSizeMsg{60, 0});  // height unknown: the whole frame
  const std::string view = m.view();
  EXPECT_EQ(view.find('\x1b'), std::string::npos);
  const auto lines = blockLines(view);
  // Checked before the lines up to index 32 are read.
  ASSERT_GT(lines.size(), 32U);
  // The section is clamped a second time (58 to 56): its rule is 2 cells shorter than the rows.
  EXPECT_EQ(lines[8], "│  Context                                                 │");
  EXPECT_EQ(lines[9], "│  ──────────────────────────────────────────────────      │");
  EXPECT_EQ(lines[11], "│  │ Config: /etc/samba/smb.conf                           │");
  EXPECT_EQ(lines[14], "│  ┃ >>   1   share1                                       │");
  EXPECT_EQ(lines[16], "│  │ 02   2   share2                                       │");
  // Row 10's number and its key "10" both appear.
  EXPECT_EQ(lines[32], "│  │ 10   10   evil␛[31m                                   │");
}

}  // namespace
}  // namespace tarnwick::tui

namespace tarnwick::tui {
namespace {

// The rendered intro is kept between redraws; a changed width or intro draws it again.
TEST(MenuViewCacheTest, IntroFollowsWidthAndContent) {
  // Changing the intro field alone, with no message, must still change the next view.
  MenuModel m = makeMenu({{"a", "add", "Add share", ""}}, {"Current shares:", "  music -> /srv/music"});
  EXPECT_NE(m.view().find("music -> /srv/music"), std::string::npos);
  m.intro = {"Current shares:", "  films -> /srv/films"};
  EXPECT_EQ(m.view().find("music"), std::string::npos);
  EXPECT_NE(m.view().find("films -> /srv/films"), std::string::npos);
  // After a resize, the model that drew before must match a fresh model given the same intro and
  // size.
  m.update(WindowSizeMsg{60, 40});
  MenuModel fresh = makeMenu({{"a", "add", "Add share", ""}}, m.intro);
  fresh.update(WindowSizeMsg{60, 40});
  EXPECT_EQ(m.view(), fresh.view());
}

// A redraw joins the kept intro part to the head, rows and foot drawn anew;
// the result must be the frame drawn whole, at every width and cursor position.
TEST(MenuViewCacheTest, JoinedFrameEqualsTheWholeFrame) {
  // Intro lines run from 0 to 87 x's long, so the intro takes a different shape at each width.
  // Every cursor position is compared in both colour profiles.
  for (const ColorProfile profile : {ColorProfile::None, ColorProfile::TrueColor}) {
    std::vector<std::string> intro{"Current shares:"};
    for (int i = 0; i < 30; ++i) {
      intro.push_back("  share" + std::to_string(i) + " -> /srv/" +
                      std::string(static_cast<std::size_t>(i * 3), 'x'));
    }
    std::vector<MenuOption> rows;
    for (int i = 1; i <= 12; ++i) {
      rows.push_back({std::to_string(i), "v", "Share " + std::to_string(i), i % 2 ? "/srv/path" : ""});
    }
    // 0 means width unknown; 73 and 74 sit on either side of the description threshold; odd widths
    // also drop the subtitle.
    for (const int width : {0, 30, 40, 60, 74, 84, 93, 99, 120, 121}) {
      MenuModel m = makeMenu(rows, intro, profile);
      if (width == 60) {
        m.theme = Theme{};  // no frame box at all: nothing closes the frame after the body
      }
      if (width == 121) {
        // Centred with an odd spare column, around margins of the frame's own.
        m.theme.outer = m.theme.outer.margin(1, 3, 0, 2);
      }
      m.subtitle = width % 2 ? "" : "Working against /etc/samba/smb.conf";
      m.update(WindowSizeMsg{width, 0});
      for (const int cursor : {0, 5, 11}) {
        m.cursor = cursor;
        // The whole frame joins the Context section, a blank line and the rows, with descriptions
        // shown when the frame is wider than 71.
        const int frameWidth = clampFrameWidth(width);
        const std::string whole =
            m.theme.renderFrame(width, m.title, m.subtitle,
                                m.theme.renderSection(frameWidth, "Context", intro) + "\n\n" +
                                    m.rowsBody(innerWidth(frameWidth), frameWidth > 71),
                                kMenuFooter);
        EXPECT_EQ(m.view(), whole) << "width " << width << ", cursor " << cursor;
      }
    }
  }
}

// Menus with and without an intro or rows, in frames down to a few cells,
// where a wide character widens the whole frame and it is drawn whole.
TEST(MenuViewCacheTest, EveryShapeOfMenuEqualsTheWholeFrame) {
  // Menus with no intro, no rows, neither, and wide characters in both.
  struct Case {
    const char* name;
    std::vector<std::string> intro;
    std::vector<MenuOption> rows;
  };
  const Case cases[] = {
      {"rows only", {}, chooserRows()},
      {"nothing", {}, {}},
      {"intro only", {"Current shares:"}, {}},
      {"wide characters", {"共有: 日本"}, {{"a", "add", "日本", ""}, {"b", "back", "Back", ""}}},
  };
  for (const auto& c : cases) {
    // Widths of only a few cells test frames far narrower than their content.
    for (const int width : {1, 3, 5, 6, 8, 40, 120}) {
      MenuModel m = makeMenu(c.rows, c.intro);
      m.update(WindowSizeMsg{width, 0});
      const int frameWidth = clampFrameWidth(width);
      const std::string intro =
          c.intro.empty() ? "" : m.theme.renderSection(frameWidth, "Context", c.intro) + "\n\n";
      const std::string whole =
          m.theme.renderFrame(width, m.title, m.subtitle,
                              intro + m.rowsBody(innerWidth(frameWidth), frameWidth > 71), kMenuFooter);
      EXPECT_EQ(m.view(), whole) << c.name << ", width " << width;
    }
  }
}

// A question's label of several lines becomes the viewer's title: one blank
// where its lines meet, however they ended or began.
TEST(OneRowTest, JoinsTheLinesOfALabelWithOneBlank) {
  // A trailing or leading space next to a newline, or an empty line, collapses into one blank; a
  // label of only whitespace becomes empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Samba was not detected on this system. \nInstall Samba server now?",
       "Samba was not detected on this system. Install Samba server now?"},
      {"first\n  second \n\n third", "first second third"},
      {"one line", "one line"},
      {" \n", ""},
  };
  for (const auto& [label, row] : cases) {
    EXPECT_EQ(oneRow(label), row) << label;
  }
}

// The same, as the user meets it at 80x24: a question whose context was cut
// short, read whole with ?, has its label on one row, one blank between the
// lines.
TEST(MenuPromptTest, TheViewerOfAQuestionsContextHasTheLabelOnOneRow) {
  // The keys "?qy" are written and the write end closed, so the prompt sees them followed by the
  // end of input.
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  const std::string typed = "?qy";
  ASSERT_EQ(::write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(keys[1]);
  int screen = -1;
  int drawnTo = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  // The prompt draws onto the terminal side of an 80x24 pseudo-terminal; the test reads the other
  // side.
  ASSERT_EQ(::openpty(&screen, &drawnTo, nullptr, nullptr, &size), 0);
  // What is drawn is read as it comes, so that the terminal never fills up.
  std::string drawn;
  // Reads until read returns 0 or less, which follows closing drawnTo after the prompt returns.
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(screen, buffer, sizeof buffer);
      if (n <= 0) {
        return;
      }
      drawn.append(buffer, static_cast<std::size_t>(n));
    }
  });
  std::vector<std::string> intro;
  // 80 context lines cannot fit in 24 rows, so the intro is cut and the viewer is offered.
  for (int i = 0; i < 80; ++i) {
    intro.push_back("context line " + std::to_string(i));
  }
  auto picked = runMenuPrompt(keys[0], drawnTo, standardTheme(ColorProfile::None), "",
                              "Samba was not detected on this system. \nInstall Samba server now?", intro,
                              {{"y", "yes", "Yes", ""}, {"n", "no", "No", ""}});
  ::close(keys[0]);
  ::close(drawnTo);  // the reader sees the end
  reader.join();
  ::close(screen);
  ASSERT_TRUE(picked) << picked.error().message();
  EXPECT_EQ(*picked, "yes");
  EXPECT_NE(drawn.find("? shows them"), std::string::npos) << drawn;
  // The trailing space on the label's first line must not add a second blank where the lines meet.
  EXPECT_NE(drawn.find("this system. Install Samba server now?"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("system.  Install"), std::string::npos) << drawn;
}

}  // namespace
}  // namespace tarnwick::tui
