/*
 * Checks the text prompt model: update takes keys, pastes, window sizes and blink ticks, and
 * enter, esc or ctrl+c return a Quit command after which value and cancel hold the answer. view
 * draws the themed frame with title, subtitle, label, the field, an Enter keeps hint for the
 * default and a key footer. The field's display width starts at 48 and follows each window size,
 * and an intro list is shortened when the window is too short.
 */
#include "tui/textprompt.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "tui/color.hpp"

namespace tarnwick::tui {
namespace {

// Built with no colour profile so views compare as plain text; only the default and masking vary.
TextPromptModel prompt(const std::string& defaultValue, bool masked = false) {
  return newTextPromptModel(standardTheme(ColorProfile::None), "Enter A Value",
                            "Field-by-field configuration", "Folder path", defaultValue, masked);
}

TEST(TextPromptUpdateTest, EnterTrimsTypedTextOrKeepsTheDefault) {
  struct Case {
    const char* name;
    std::string defaultValue;
    bool masked;
    std::vector<KeyMsg> keys;
    std::string value;
  };
  // Unmasked answers are trimmed and a blank one falls back to the default, which itself is
  // returned untouched; masked answers are never trimmed, so even a single space replaces the
  // default.
  const Case cases[] = {
      {"untouched field keeps the default", "/srv/share", false, {}, "/srv/share"},
      {"blank answer keeps the default", "/srv/share", false, {{" "}, {" "}}, "/srv/share"},
      {"typed text is trimmed",
       "/srv/share",
       false,
       {{" "}, {" "}, {"m"}, {"e"}, {"d"}, {"i"}, {"a"}, {" "}, {" "}},
       "media"},
      {"empty default, empty answer", "", false, {}, ""},
      {"default kept as it is", "  padded ", false, {{" "}}, "  padded "},
      {"q and j are text", "", false, {{"q"}, {"j"}, {"k"}}, "qjk"},
      {"a pasted enter is text", "", false, {{"enter", true}}, "enter"},
      {"masked keeps the default", "hunter2", true, {}, "hunter2"},
      {"masked takes typed text", "hunter2", true, {{"p"}, {"w"}}, "pw"},
      {"a secret is never trimmed",
       "",
       true,
       {{" "}, {" "}, {"p"}, {"a"}, {" "}, {"s"}, {"s"}, {" "}, {" "}},
       "  pa ss  "},
      {"a secret of blanks is a secret", "hunter2", true, {{" "}}, " "},
      // Right or End on an untouched field brings the default in for editing.
      {"end then typing adds to the default",
       "*.exe",
       false,
       {{"end"}, {"/"}, {"*"}, {"."}, {"t"}},
       "*.exe/*.t"},
      {"right then backspace edits the default",
       "/srv/share",
       false,
       {{"right"}, {"backspace"}},
       "/srv/shar"},
      {"once typed into, end only moves", "/srv", false, {{"x"}, {"end"}}, "x"},
      {"a secret's default is never brought in", "hunter2", true, {{"end"}, {"x"}}, "x"},
  };
  for (const auto& c : cases) {
    TextPromptModel m = prompt(c.defaultValue, c.masked);
    for (const auto& k : c.keys) {
      // Every key before enter must leave the prompt open; enter must then quit without
      // cancelling.
      EXPECT_NE(m.update(k).kind, Cmd::Kind::Quit) << c.name;
    }
    EXPECT_EQ(m.update(KeyMsg{"enter"}).kind, Cmd::Kind::Quit) << c.name;
    EXPECT_EQ(m.value, c.value) << c.name;
    EXPECT_FALSE(m.cancel) << c.name;
  }
}

TEST(TextPromptUpdateTest, EscAndCtrlCCancel) {
  for (const char* key : {"esc", "ctrl+c"}) {
    TextPromptModel m = prompt("/srv/share");
    m.update(KeyMsg{"x"});
    // Either key quits with cancel set and the value left empty, even after typing.
    EXPECT_EQ(m.update(KeyMsg{key}).kind, Cmd::Kind::Quit) << key;
    EXPECT_TRUE(m.cancel) << key;
    EXPECT_EQ(m.value, "") << key;
  }
}

TEST(TextPromptUpdateTest, PasteOf600CharactersKeeps512) {
  TextPromptModel m = prompt("");
  // Only 512 of the 600 characters go in, and the later y is refused because the field is full.
  m.update(KeyMsg{std::string(600, 'x'), true});
  m.update(KeyMsg{"y"});
  m.update(KeyMsg{"enter"});
  EXPECT_EQ(m.value, std::string(512, 'x'));
}

TEST(TextPromptUpdateTest, FieldWidthFollowsTheTerminal) {
  struct Case {
    int window;
    int field;
  };
  TextPromptModel m = prompt("");
  // No size has been sent yet: the field starts at 48 cells.
  EXPECT_EQ(m.input.displayWidth(), 48);
  // The pairs fit innerWidth(clampFrameWidth(window)) minus 4 with a floor of 16: 100 clamps to
  // 92, inner 86, field 82; 25 gives 25, then 19, then 15, raised to 16.
  for (const auto& c : {Case{100, 82}, Case{84, 72}, Case{30, 20}, Case{25, 16}, Case{10, 16}}) {
    m.update(WindowSizeMsg{c.window, 24});
    EXPECT_EQ(m.input.displayWidth(), c.field) << c.window;
    // width keeps the raw window width, not the clamped one.
    EXPECT_EQ(m.width, c.window);
  }
}

TEST(TextPromptUpdateTest, InitStartsTheBlinkAndTicksReachTheField) {
  TextPromptModel m = prompt("");
  const Cmd tick = m.init();
  ASSERT_EQ(tick.kind, Cmd::Kind::Tick);
  // The init tick's tag matches the field's blink, so update hands it on: the cursor hides and the
  // next tick comes back.
  EXPECT_EQ(m.update(TickMsg{tick.tag}).kind, Cmd::Kind::Tick);
  EXPECT_FALSE(m.input.cursorShown());
}

TEST(TextPromptViewTest, DefaultShownAsPlaceholderAndHint) {
  // No window size has been sent, so this is the layout for an unknown width; the default shows as
  // the field's placeholder and again in the hint, and the footer offers → and end to edit it.
  EXPECT_EQ(prompt("/srv/share").view(),
            "╭────────────────────────────────────────────────────────────────────────────────────╮\n"
            "│                                                                                    │\n"
            "│   TARNWICK   share editor ─────────────────────────────────────────────────────    │\n"
            "│                                                                                    │\n"
            "│  Enter A Value                                                                     │\n"
            "│                                                                                    │\n"
            "│  Field-by-field configuration                                                      │\n"
            "│                                                                                    │\n"
            "│  Folder path                                                                       │\n"
            "│                                                                                    │\n"
            "│  ┃ ╭────────────────────────────────────────────────────────────────────────────╮  │\n"
            "│  ┃ │ /srv/share                                                                 │  │\n"
            "│  ┃ ╰────────────────────────────────────────────────────────────────────────────╯  │\n"
            "│                                                                                    │\n"
            "│                                                                                    │\n"
            "│  Enter keeps: /srv/share                                                           │\n"
            "│                                                                                    │\n"
            "│                                                                                    │\n"
            "│  ──────────────────────────────────────────────────────────────────────────────    │\n"
            "│                                                                                    │\n"
            "│  enter confirm  •  →/end edit default  •  esc cancel                               │\n"
            "│                                                                                    │\n"
            "╰────────────────────────────────────────────────────────────────────────────────────╯");
}

TEST(TextPromptViewTest, FieldShows48CellsBeforeTheTerminalSize) {
  TextPromptModel m = prompt("");
  std::string typed;
  for (int i = 0; i < 60; ++i) {
    typed += static_cast<char>('a' + i % 26);
  }
  m.update(KeyMsg{typed, true});
  const std::string view = m.view();
  const auto lines = blockLines(view);
  // The last 47 characters and the cursor cell after them.
  EXPECT_EQ(lines[11], "│  ┃ │ " + typed.substr(13) + " " + std::string(27, ' ') + "│  │");
}

TEST(TextPromptViewTest, MaskedHidesTheDefaultAndTheTypedText) {
  TextPromptModel m = prompt("hunter2", true);
  m.update(WindowSizeMsg{60, 24});
  // The default must not appear anywhere in the masked view, neither as placeholder nor in the
  // hint.
  EXPECT_EQ(m.view().find("hunter2"), std::string::npos);
  m.update(KeyMsg{"a"});
  m.update(KeyMsg{"b"});
  const std::string view = m.view();
  const auto lines = blockLines(view);
  ASSERT_GT(lines.size(), 15U);
  EXPECT_EQ(lines[11], "│  ┃ │ **                                               │  │");
  // The hint shows eight stars for the seven-character default, so here the star count does not
  // match its length.
  EXPECT_EQ(lines[15], "│  Enter keeps: ********" + std::string(35, ' ') + "│");
}

TEST(TextPromptViewTest, NoHintWithoutDefaultAndLabelIsShownSafely) {
  TextPromptModel m =
      newTextPromptModel(standardTheme(ColorProfile::None), "T", "", "Name\x07\x1b[8m", "", false);
  const std::string view = m.view();
  // With an empty default no hint line is drawn.
  EXPECT_EQ(view.find("Enter keeps"), std::string::npos);
  // BEL and ESC in the label come out as control pictures, so the view holds no ESC byte at all.
  EXPECT_EQ(view.find('\x1b'), std::string::npos);
  EXPECT_NE(view.find("Name␇␛[8m"), std::string::npos);
}

TEST(TextPromptViewTest, TheIntroIsShownAndShortenedToFitTheTerminal) {
  TextPromptModel m = prompt("/srv/share");
  m.intro = {
      "Folder: /srv/team", "Owner root, group users, mode 2775", "Three", "Four", "Five", "Six", "Seven"};
  // At height 0 all seven intro lines are shown.
  m.update(WindowSizeMsg{120, 0});
  const std::string whole = m.view();
  EXPECT_NE(whole.find("Seven"), std::string::npos);
  // At 24 rows the whole intro fits; at 16 it is cut and a more lines note stands in for the tail,
  // while its first line, the title, label, hint and footer stay.
  for (const int height : {24, 16}) {
    m.update(WindowSizeMsg{60, height});
    const std::string view = m.view();
    // The view's line count never exceeds the window height.
    EXPECT_LE(blockLines(view).size(), static_cast<std::size_t>(height)) << view;
    for (const char* shown : {"Enter A Value", "Folder path", "Enter keeps: /srv/share", "Folder: /srv/team",
                              height == 16 ? "more lines" : "Seven", "esc cancel"}) {
      EXPECT_NE(view.find(shown), std::string::npos) << shown << "\n" << view;
    }
  }
}

}  // namespace
}  // namespace tarnwick::tui
