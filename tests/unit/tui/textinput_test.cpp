/*
 * Drives a single-line TextInput with key messages and checks its value, its cursor position
 * counted in code points, and its view. A KeyMsg whose second field is true is a paste, inserted
 * as text after filtering; charLimit caps code points, the display width sets how many cells the
 * view shows, and blink ticks carry tags so only the latest one toggles the cursor.
 */
#include "tui/textinput.hpp"

#include <gtest/gtest.h>

#include "tui/color.hpp"

namespace tarnwick::tui {
namespace {

// Width and limit 0, the defaults here, leave the view showing the whole value and the text
// unbounded in these tests.
TextInput field(int width = 0, int limit = 0) {
  TextInput t;
  t.setDisplayWidth(width);
  t.charLimit = limit;
  return t;
}

void press(TextInput& t, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    t.update(KeyMsg{k});
  }
}

TEST(TextInputTest, EditingKeys) {
  struct Case {
    const char* name;
    const char* start;
    std::vector<const char*> keys;
    const char* value;
    int position;
  };
  // Positions count code points: ab é ends at 4 though é takes two bytes. In word moves two
  // ctrl+left reach the start of two (4), x makes it 5, alt+f jumps past two to 8, so y lands at
  // 9.
  const Case cases[] = {
      {"typing appends", "", {"a", "b", " ", "é"}, "ab é", 4},
      {"insert in the middle", "ac", {"left", "b"}, "abc", 2},
      {"home and ctrl+e", "bc", {"home", "a", "ctrl+e", "d"}, "abcd", 4},
      {"ctrl+a", "bc", {"ctrl+a", "a"}, "abc", 1},
      {"left stops at the start", "ab", {"left", "left", "left"}, "ab", 0},
      {"right stops at the end", "ab", {"home", "right", "right", "right"}, "ab", 2},
      {"backspace", "abc", {"backspace"}, "ab", 2},
      {"backspace at the start", "abc", {"home", "backspace"}, "abc", 0},
      {"delete", "abc", {"home", "delete"}, "bc", 0},
      {"delete at the end", "abc", {"delete"}, "abc", 3},
      {"ctrl+k", "abcd", {"left", "left", "ctrl+k"}, "ab", 2},
      {"ctrl+u", "abcd", {"left", "ctrl+u"}, "d", 0},
      {"ctrl+w", "one two  ", {"ctrl+w"}, "one ", 4},
      {"ctrl+w mid-text", "one two", {"left", "ctrl+w"}, "one o", 4},
      {"word moves", "one two three", {"ctrl+left", "ctrl+left", "x", "alt+f", "y"}, "one xtwoy three", 9},
      {"names are not text", "", {"up", "tab", "ctrl+x", "alt+a", "pgdown", "insert"}, "", 0},
  };
  for (const auto& c : cases) {
    TextInput t = field();
    t.setValue(c.start);
    for (const char* k : c.keys) {
      t.update(KeyMsg{k});
    }
    EXPECT_EQ(t.value(), c.value) << c.name;
    EXPECT_EQ(t.position(), c.position) << c.name;
  }
}

TEST(TextInputTest, PasteInsertsAtCursorWithoutControlsAndWithinLimit) {
  TextInput t = field(0, 10);
  t.setValue("ab");
  t.update(KeyMsg{"home"});
  // The paste drops the newline and the ESC byte but keeps the rest of the sequence as text,
  // inserting before ab and leaving the cursor at 6.
  t.update(KeyMsg{"x\ny\x1b[2Jz", true});
  EXPECT_EQ(t.value(), "xy[2Jzab");
  EXPECT_EQ(t.position(), 6);
  // Eight code points against a limit of 10: only 12 of the paste fits, and the typed q after it
  // is refused.
  t.update(KeyMsg{"1234", true});
  EXPECT_EQ(t.value(), "xy[2Jz12ab");
  t.update(KeyMsg{"q"});
  EXPECT_EQ(t.value(), "xy[2Jz12ab");
}

TEST(TextInputTest, LimitCountsCodePoints) {
  TextInput t = field(0, 3);
  // ä, € and 𝄞 take 2, 3 and 4 bytes but count one each, so x would be the fourth and is refused.
  press(t, {"ä", "€", "𝄞", "x"});
  EXPECT_EQ(t.value(), "ä€𝄞");
}

TEST(TextInputViewTest, ScrollsSidewaysToKeepTheCursorInView) {
  TextInput t = field(5);
  t.setValue("abcdefgh");
  // Cursor after the text: four characters and the cursor cell.
  EXPECT_EQ(t.view(ColorProfile::None), "efgh ");
  press(t, {"home"});
  EXPECT_EQ(t.view(ColorProfile::None), "abcde");
  press(t, {"right", "right", "right", "right", "right"});
  // Five rights put the cursor before f; the window slides one cell so f stays in view.
  EXPECT_EQ(t.view(ColorProfile::None), "bcdef");
  press(t, {"ctrl+k"});
  EXPECT_EQ(t.value(), "abcde");
  // Deleting to the end keeps the window's offset, and the cursor cell now follows e.
  EXPECT_EQ(t.view(ColorProfile::None), "bcde ");
  press(t, {"ctrl+u"});
  EXPECT_EQ(t.view(ColorProfile::None), " ");
}

TEST(TextInputViewTest, WideCharactersScrollByCells) {
  TextInput t = field(5);
  t.setValue("日本語");
  // Three wide runes and the cursor need 7 cells; 5 cells hold two runes and the cursor.
  EXPECT_EQ(t.view(ColorProfile::None), "本語 ");
  t.setDisplayWidth(7);
  EXPECT_EQ(t.view(ColorProfile::None), "日本語 ");
}

TEST(TextInputViewTest, MaskedPlaceholderAndControlCharacters) {
  TextInput masked = field();
  masked.masked = true;
  masked.setValue("s3cret word");
  // One star per code point, eleven, plus the cursor cell; on a masked field ctrl+w clears the
  // whole value.
  EXPECT_EQ(masked.view(ColorProfile::None), "*********** ");
  masked.update(KeyMsg{"ctrl+w"});
  EXPECT_EQ(masked.value(), "");

  TextInput hinted = field(6);
  hinted.placeholder = "/srv/\x1bshare";
  EXPECT_EQ(hinted.view(ColorProfile::None), "/srv/␛");
}

TEST(TextInputColorTest, CursorInReverseVideoAndPlaceholderInGrey240) {
  TextInput t = field();
  t.placeholder = "abc";
  EXPECT_EQ(t.view(ColorProfile::ANSI256), "\x1b[38;5;240m\x1b[7ma\x1b[27mbc\x1b[39m");
  t.setValue("xy");
  EXPECT_EQ(t.view(ColorProfile::ANSI256), "xy\x1b[7m \x1b[27m");
  t.update(KeyMsg{"left"});
  EXPECT_EQ(t.view(ColorProfile::ANSI256), "x\x1b[7my\x1b[27m");
}

TEST(TextInputColorTest, CursorBlinksOnItsOwnTicksOnly) {
  TextInput t = field();
  t.setValue("a");
  const Cmd first = t.blink();
  ASSERT_EQ(first.kind, Cmd::Kind::Tick);
  EXPECT_EQ(first.delay, std::chrono::milliseconds(530));
  EXPECT_TRUE(t.cursorShown());

  // A tick with the current tag hides the cursor, drops its cell from the view and schedules the
  // next tick.
  const Cmd second = t.update(TickMsg{first.tag});
  EXPECT_FALSE(t.cursorShown());
  EXPECT_EQ(t.view(ColorProfile::ANSI256), "a ");
  ASSERT_EQ(second.kind, Cmd::Kind::Tick);

  // A key press shows the cursor and restarts the blink: the pending tick is stale.
  const Cmd afterKey = t.update(KeyMsg{"b"});
  EXPECT_TRUE(t.cursorShown());
  ASSERT_EQ(afterKey.kind, Cmd::Kind::Tick);
  // A tick with the old tag is ignored and returns no command.
  EXPECT_EQ(t.update(TickMsg{second.tag}).kind, Cmd::Kind::None);
  EXPECT_TRUE(t.cursorShown());
  t.update(TickMsg{afterKey.tag});
  EXPECT_FALSE(t.cursorShown());

  t.blur();
  // After blur keys change nothing and return no command, and the view has no cursor cell.
  EXPECT_EQ(t.update(KeyMsg{"c"}).kind, Cmd::Kind::None);
  EXPECT_EQ(t.value(), "ab");
  EXPECT_EQ(t.view(ColorProfile::ANSI256), "ab");
}

}  // namespace
}  // namespace tarnwick::tui
