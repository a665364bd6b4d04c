#include "base/text.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace tarnwick {
namespace {

TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\r", "x"},
      {"\u00A0\u3000word\u2003\u0085", "word"},
      {"\u200Bzero-width", "\u200Bzero-width"},  // U+200B is not White_Space
      {"\uFEFF[global]", "\uFEFF[global]"},      // nor is the byte-order mark
      {"\xff  ", "\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.want) << quoted(c.in);
  }
  EXPECT_TRUE(isBlank(" \t\u00A0"));
  EXPECT_FALSE(isBlank(" x "));
}

TEST(Case, LowerAndFold) {
  EXPECT_EQ(toLower("Read ONLY Ünïcode"), "read only ünïcode");
  EXPECT_EQ(toUpper("warn"), "WARN");
  EXPECT_TRUE(equalFold("Global", "gLOBAL"));
  EXPECT_TRUE(equalFold("MÜSIK", "müsik"));
  EXPECT_TRUE(equalFold("\u212A", "k"));  // Kelvin sign folds with k
  EXPECT_TRUE(equalFold("\u017F", "S"));  // long s folds with s
  EXPECT_FALSE(equalFold("music", "musi"));
  EXPECT_FALSE(equalFold("a\xff", "a\xfe"));
}

TEST(Width, Cells) {
  EXPECT_EQ(displayWidth("abc"), 3);
  EXPECT_EQ(displayWidth("╭─╮"), 3);
  EXPECT_EQ(displayWidth("日本"), 4);
  EXPECT_EQ(displayWidth("e\u0301"), 1);
}

TEST(Width, BoxDrawingIsOneCellAndFoundWithoutDecoding) {
  for (char32_t rune = 0x2500; rune <= 0x257F; ++rune) {
    std::string s;
    appendRune(s, rune);
    EXPECT_EQ(runeWidth(rune), 1) << static_cast<unsigned>(rune);
    EXPECT_EQ(boxDrawingLength(s, 0), 3U) << static_cast<unsigned>(rune);
    EXPECT_EQ(boxDrawingLength(s.substr(0, 2), 0), 0U);
  }
  for (char32_t rune : {U'\u24FF', U'\u2580', U'\u2190', U'\uE294'}) {
    std::string s;
    appendRune(s, rune);
    EXPECT_EQ(boxDrawingLength(s, 0), 0U) << static_cast<unsigned>(rune);
  }
}

TEST(Width, PunctuationTakenWithoutUtf8procAgreesWithIt) {
  for (char32_t rune = 0x2000; rune <= 0x206F; ++rune) {
    EXPECT_EQ(runeWidth(rune), utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune)))
        << static_cast<unsigned>(rune);
  }
}

TEST(Width, RememberedWidthsFollowTheRune) {
  // U+00E9 and U+4E29 share a slot of the remembered widths.
  EXPECT_EQ(runeWidth(U'\u00E9'), 1);
  EXPECT_EQ(runeWidth(U'\u4E29'), 2);
  EXPECT_EQ(runeWidth(U'\u00E9'), 1);
  EXPECT_EQ(runeWidth(U'\u0301'), 0);
}

// Every sequence of up to three bytes that starts with a byte above ASCII
// decodes as utf8proc decodes it: the same rune and length, or U+FFFD and
// one byte for what it rejects (overlong forms, surrogates, stray bytes).
TEST(DecodeRune, AgreesWithUtf8proc) {
  const unsigned char thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (unsigned first = 0x80; first <= 0xFF; ++first) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      for (unsigned char third : thirds) {
        const char bytes[] = {static_cast<char>(first), static_cast<char>(second), static_cast<char>(third)};
        for (std::size_t length = 1; length <= 3; ++length) {
          const std::string_view s(bytes, length);
          utf8proc_int32_t rune = 0;
          const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                          static_cast<utf8proc_ssize_t>(s.size()), &rune);
          const DecodedRune got = decodeRune(s, 0);
          const DecodedRune want =
              n <= 0 ? DecodedRune{U'\uFFFD', 1, false}
                     : DecodedRune{static_cast<char32_t>(rune), static_cast<std::size_t>(n), true};
          ASSERT_EQ(got.valid, want.valid) << quoted(s);
          ASSERT_EQ(got.rune, want.rune) << quoted(s);
          ASSERT_EQ(got.length, want.length) << quoted(s);
        }
      }
    }
  }
}

TEST(Quoted, GoStyleEscapes) {
  EXPECT_EQ(quoted("Music"), "\"Music\"");
  EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted("line\nnext\ttab"), "\"line\\nnext\\ttab\"");
  EXPECT_EQ(quoted("\x1b[2J"), "\"\\x1b[2J\"");
  EXPECT_EQ(quoted("\xff"), "\"\\xff\"");
  EXPECT_EQ(quoted("Müsik 日本"), "\"Müsik 日本\"");
  EXPECT_EQ(quoted("\u00A0"), "\"\\u00a0\"");
  EXPECT_EQ(quoted(""), "\"\"");
}

TEST(DefaultString, BlankFallsBack) {
  EXPECT_EQ(defaultString("", "yes"), "yes");
  EXPECT_EQ(defaultString("  \t", "no"), "no");
  EXPECT_EQ(defaultString(" Yes ", "no"), " Yes ");
}

TEST(CleanPath, Lexical) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"/srv//music/", "/srv/music"},
      {"/srv/./a/../b", "/srv/b"},
      {"/..", "/"},
      {"/", "/"},
      {"", "."},
      {"a/..", "."},
      {"../a/../..", "../.."},
      {"/../x", "/x"},
      {"./a//b/.", "a/b"},
      {"a/b/../../..", ".."},
      {"///", "/"},
      {"srv/", "srv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  }
}

TEST(VisibleText, ControlCharactersBecomePlaceholders) {
  EXPECT_EQ(visibleText("plain ünï"), "plain ünï");
  EXPECT_EQ(visibleText("a\x1b[31mb"), "a\u241b[31mb");
  EXPECT_EQ(visibleText("x\ty"), "x y");
  EXPECT_EQ(visibleText("\x7f\xc2\x9b\xff"), "\u2421\uFFFD\uFFFD");
  // A right-to-left override would show "exe.txt" for "txt.exe"; zero-width
  // characters and line separators would move the frame's border.
  EXPECT_EQ(visibleText("a\u202Etxt.exe"), "a\uFFFDtxt.exe");
  EXPECT_EQ(visibleText("x\u200By\u2028z\uFEFF"), "x\uFFFDy\uFFFDz\uFFFD");
  EXPECT_EQ(displayWidth(visibleText("\u2066\u200D")), 2);
}

// The punctuation taken without utf8proc's tables stays as it is, and the
// format characters around it are still replaced, as utf8proc's categories say.
TEST(VisibleText, PunctuationTakenWithoutUtf8procAgreesWithIt) {
  for (char32_t rune = 0x2000; rune <= 0x206F; ++rune) {
    std::string s;
    appendRune(s, rune);
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
    const bool hidden = category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZL ||
                        category == UTF8PROC_CATEGORY_ZP;
    EXPECT_EQ(visibleText(s), hidden ? "\uFFFD" : s) << static_cast<unsigned>(rune);
  }
}

}  // namespace
}  // namespace tarnwick
