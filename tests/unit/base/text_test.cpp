#include "base/text.hpp"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace tarnwick
