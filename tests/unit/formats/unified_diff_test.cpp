/*
 * Tests the form of unifiedDiff that returns the whole diff as one string. Its output must equal
 * what diff -u prints after its two header lines, for single changes, additions, empty sides, a
 * missing last line feed, and distant or near changes. It must stay quick on long files with one
 * change. For re-indented, repetitive and disjoint texts, patch(1) fed the diff must turn the old
 * text into the new exactly.
 */
#include "formats/unified_diff.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "support/command.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

TEST(UnifiedDiff, EqualTextsGiveNothing) {
  EXPECT_EQ(unifiedDiff("a\nb\n", "a\nb\n", "x", "y"), "");
  // Two empty texts also give an empty string, not the two header lines alone.
  EXPECT_EQ(unifiedDiff("", "", "x", "y"), "");
}

TEST(UnifiedDiff, MatchesDiffU) {
  struct Case {
    const char* label;
    std::string before;
    std::string after;
    std::string want;  // what `diff -u` prints after its two header lines
  };
  const Case cases[] = {
      {"one line changed in the middle", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n",
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"lines added at the end", "a\nb\n", "a\nb\nc\nd\n", "@@ -1,2 +1,4 @@\n a\n b\n+c\n+d\n"},
      {"into an empty file", "", "x\n", "@@ -0,0 +1 @@\n+x\n"},
      {"everything removed", "x\ny\n", "", "@@ -1,2 +0,0 @@\n-x\n-y\n"},
      {"a missing last line feed", "a\nb", "a\nb\n",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"two changes far apart make two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n",
       "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -9,4 +9,4 @@\n 9\n 10\n 11\n-12\n+twelve\n"},
      {"two changes close together share a hunk", "1\n2\n3\n4\n5\n6\n7\n", "one\n2\n3\n4\n5\n6\nseven\n",
       "@@ -1,7 +1,7 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n-7\n+seven\n"},
      {"a section removed", "[a]\n x = 1\n\n[b]\n y = 2\n", "[a]\n x = 1\n",
       "@@ -1,5 +1,2 @@\n [a]\n  x = 1\n-\n-[b]\n- y = 2\n"},
  };
  for (const Case& c : cases) {
    std::string got = unifiedDiff(c.before, c.after, "old", "new");
    EXPECT_EQ(got, "--- old\n+++ new\n" + c.want) << c.label;
  }
}

TEST(UnifiedDiff, LongFilesWithFewChangesStayCheap) {
  std::string before;
  for (int i = 0; i < 20000; ++i) {
    before += "    line " + std::to_string(i) + "\n";
  }
  std::string after = before;
  after.replace(after.find("line 10000\n"), 11, "changed\n");
  std::string got = unifiedDiff(before, after, "a", "b");
  EXPECT_NE(got.find("-    line 10000\n+    changed\n"), std::string::npos) << got;
}

// A file written back in normal form differs in every setting line (Debian's
// smb.conf indents by three spaces, the normal form by four): the diff of
// thousands of shares stays small in memory and time, and patch(1) turns the
// old text into the new with it.
TEST(UnifiedDiff, AFileWrittenBackInNormalFormIsDiffedAndPatchedBack) {
  struct Case {
    const char* label;
    std::string before;
    std::string after;
  };
  std::string debian = "[global]\n   workgroup = WORKGROUP\n";
  std::string normal = "[global]\n    workgroup = WORKGROUP\n";
  // Every setting line differs by its indent, and share 5 alone gains a comment line, so nearly
  // every line of a very long file is changed.
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    debian += "\n[share" + n + "]\n   path = /srv/share" + n + "\n   read only = no\n";
    normal += "\n[share" + n + "]\n    path = /srv/share" + n + "\n    read only = no\n" +
              (i == 5 ? "    comment = hi\n" : "");
  }
  std::string repeated;
  std::string shuffled;
  for (int i = 0; i < 3000; ++i) {
    // Most lines are the same word on both sides. The few others differ, and with only seven
    // "moved" values they repeat at different places, which gives many equal lines to choose
    // among.
    repeated += i % 3 ? "same\n" : "other " + std::to_string(i) + "\n";
    shuffled += i % 5 ? "same\n" : "moved " + std::to_string(i % 7) + "\n";
  }
  const Case cases[] = {
      {"every setting line re-indented", debian, normal},
      {"lines that repeat on both sides", repeated, shuffled},
      {"nothing in common", "a\nb\nc\n", "x\ny\n"},
  };
  for (const Case& c : cases) {
    const std::string diff = unifiedDiff(c.before, c.after, "old", "new");
    TempDir dir;
    writeFixture(dir / "file", c.before);
    // The diff is handed to patch on standard input, and patch applies it to the file it is given.
    const auto patched = support::runCommand({"patch", "--quiet", dir / "file"}, diff);
    // A status of -1 is taken to mean patch could not be started.
    if (patched.status == -1) {
      GTEST_SKIP() << "patch(1) is not installed";
    }
    ASSERT_EQ(patched.status, 0) << c.label << ": " << patched.output;
    // The patched file must equal the new text byte for byte.
    EXPECT_EQ(readFile(dir / "file").value_or(""), c.after) << c.label;
  }
}

}  // namespace
}  // namespace tarnwick::test
