/*
 * Tests the form of unifiedDiff that returns one string per output line. Two header lines name the
 * sides, then each hunk gives its header and up to three lines of context around the changes. The
 * tests pin the hunk ranges for a single change, for distant and close changes, for empty sides,
 * for a missing final line feed, and for a large file in which every middle line differs.
 */
#include "formats/text_diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::test {
namespace {

using Lines = std::vector<std::string>;

TEST(UnifiedDiff, EqualTextsGiveNothing) {
  EXPECT_TRUE(unifiedDiff("a\nb\n", "a\nb\n", "x", "y").empty());
}

TEST(UnifiedDiff, OneChangeWithThreeLinesOfContext) {
  const std::string before = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  const std::string after = "1\n2\n3\n4\nfive\n6\n7\n8\n9\n";
  EXPECT_EQ(unifiedDiff(before, after, "old", "new"), (Lines{"--- old", "+++ new", "@@ -2,7 +2,7 @@", " 2",
                                                             " 3", " 4", "-5", "+five", " 6", " 7", " 8"}));
}

TEST(UnifiedDiff, ChangesFarApartGetHunksOfTheirOwnAndCloseOnesShareOne) {
  std::string before;
  for (int i = 1; i <= 20; ++i) {
    before += std::to_string(i) + "\n";
  }
  std::string after = before;
  after.replace(after.find("2\n"), 2, "two\n");
  // The + 1 skips the line feed before 18, so only the three characters "18\n" are replaced.
  after.replace(after.find("\n18\n") + 1, 3, "eighteen\n");
  const Lines diff = unifiedDiff(before, after, "a", "b");
  EXPECT_EQ(diff[2], "@@ -1,5 +1,5 @@");
  EXPECT_EQ(diff[3], " 1");
  EXPECT_EQ(diff[4], "-2");
  EXPECT_EQ(diff[5], "+two");
  EXPECT_EQ(diff[9], "@@ -15,6 +15,6 @@");
  EXPECT_EQ(diff.back(), " 20");

  // Six equal lines between two changes still make one hunk.
  std::string near = before;
  near.replace(near.find("2\n"), 2, "two\n");
  near.replace(near.find("\n9\n") + 1, 2, "nine\n");
  const Lines one = unifiedDiff(before, near, "a", "b");
  int hunks = 0;
  for (const auto& line : one) {
    hunks += line.starts_with("@@") ? 1 : 0;
  }
  EXPECT_EQ(hunks, 1);
}

TEST(UnifiedDiff, AddedAndRemovedLinesAndEmptyFiles) {
  // An empty side is written with start 0 and count 0.
  EXPECT_EQ(unifiedDiff("", "a\nb\n", "x", "y"), (Lines{"--- x", "+++ y", "@@ -0,0 +1,2 @@", "+a", "+b"}));
  EXPECT_EQ(unifiedDiff("a\nb\n", "", "x", "y"), (Lines{"--- x", "+++ y", "@@ -1,2 +0,0 @@", "-a", "-b"}));
  EXPECT_EQ(unifiedDiff("a\nc\n", "a\nb\nc\n", "x", "y"),
            (Lines{"--- x", "+++ y", "@@ -1,2 +1,3 @@", " a", "+b", " c"}));
}

TEST(UnifiedDiff, MissingFinalLineEndIsADifferenceAndIsMarked) {
  // The two last lines differ only in the line feed, so b is removed and added again, with the
  // marker right after the line that lacks it.
  EXPECT_EQ(unifiedDiff("a\nb", "a\nb\n", "x", "y"),
            (Lines{"--- x", "+++ y", "@@ -1,2 +1,2 @@", " a", "-b", "\\ No newline at end of file", "+b"}));
}

TEST(UnifiedDiff, LargeFilesDifferingInTheMiddleStillShowEveryChange) {
  std::string before;
  std::string after;
  for (int i = 0; i < 3000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  const Lines diff = unifiedDiff("same\n" + before + "end\n", "same\n" + after + "end\n", "x", "y");
  // That is two header lines, one hunk header, the " same" line, 3000 removals, 3000 additions and
  // the " end" line. Every removal comes before every addition, so "+new 0" sits at 3004.
  ASSERT_EQ(diff.size(), 2u + 1u + 1u + 3000u + 3000u + 1u);
  EXPECT_EQ(diff[2], "@@ -1,3002 +1,3002 @@");
  EXPECT_EQ(diff[4], "-old 0");
  EXPECT_EQ(diff[3004], "+new 0");
}

}  // namespace
}  // namespace tarnwick::test
