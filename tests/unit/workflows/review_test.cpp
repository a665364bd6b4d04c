/*
 * Tests the review workflow against parsed copies of one small smb.conf. unsavedChanges counts the
 * sections (plus the lines above the first one) that differ between the saved document and an
 * edited copy, and serverMenuSubtitle shows that count. reviewConfigChanges and reviewFstabChanges
 * run on a TestApp fed scripted keys and draw a diff against the file on disk without writing it.
 * reviewLines rewrites a unified diff so real changes come first and lines that only change form
 * are counted. Each ReviewTest writes its own fixture into a fresh temporary folder before the
 * review reads it.
 */
#include "workflows/review.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/file.hpp"
#include "core/edits.hpp"
#include "formats/share.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

// An empty part always counts as found, since find of an empty view returns 0.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The tests delete [Music] as "music" and [data] as "data", so section lookups by name ignore
// case; the "# site" line is the preamble above the first section.
constexpr const char* kConfig =
    "# site\n[global]\n   workgroup = HOME\n[Music]\n   path = /srv/music\n[data]\n   path = /srv/data\n";

// Builds the section by applying a one-edit Plan to an empty Document, so it comes out exactly as
// the share operations write one; if the plan fails, the EXPECT records it but at(0) then throws
// on the empty section list.
Section share(const std::string& name, const std::string& path) {
  ShareConfig cfg;
  cfg.name = name;
  cfg.path = path;
  Document made;
  EXPECT_TRUE(applyPlan(made, Plan{{ShareEdit{name, recordEdits(cfg), std::nullopt, true, false}}}, {}));
  return *made.sections.at(0);
}

// A setting changed as the share operations change one: in a new section
// that takes the old one's place.
void replaceValue(Document& doc, const std::string& section, const std::string& key,
                  const std::string& value) {
  Section changed = *doc.findSection(section);
  changed.setValue(key, value);
  doc.upsertSection(std::move(changed));
}

// Changes are counted per section that differs, not per edit made: an add that is deleted again
// nets zero, and a rename counts as the old section gone plus a new one.
TEST(UnsavedChangesTest, CountsSharesAddedRemovedOrChangedNotEditsUndone) {
  struct Case {
    const char* name;
    std::function<void(Document&)> edit;
    int changes;
  };
  const Case cases[] = {
      {"nothing", [](Document&) {}, 0},
      {"a share added", [](Document& d) { d.upsertSection(share("Photos", "/srv/photos")); }, 1},
      {"a share deleted", [](Document& d) { d.deleteSection("music"); }, 1},
      {"a share changed", [](Document& d) { replaceValue(d, "data", "path", "/srv/other"); }, 1},
      {"two shares added and one deleted",
       [](Document& d) {
         d.upsertSection(share("A", "/a"));
         d.upsertSection(share("B", "/b"));
         d.deleteSection("data");
       },
       3},
      {"added, then deleted again",
       [](Document& d) {
         d.upsertSection(share("Photos", "/srv/photos"));
         d.deleteSection("photos");
       },
       0},
      {"replaced by the same text", [](Document& d) { d.upsertSection(Section(*d.findSection("data"))); }, 0},
      {"renamed: one gone, one new",
       [](Document& d) {
         Section renamed = *d.findSection("data");
         renamed.name = "Data2";
         renamed.rawName.clear();
         d.deleteSection("data");
         d.upsertSection(std::move(renamed));
       },
       2},
      {"the global section and the lines above it",
       [](Document& d) {
         // The global section and the preamble count as one change each, which gives the 2 below.
         replaceValue(d, "global", "workgroup", "WORK");
         d.preamble.clear();
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh parse, so no case's edits reach the next.
    const Document saved = *parseConfig(kConfig);
    Document now = saved;
    c.edit(now);
    EXPECT_EQ(unsavedChanges(saved, now), c.changes);
  }
}

// At zero only the path is shown; one change takes the singular word and more take the plural.
TEST(UnsavedChangesTest, TheSubtitleSaysHowManyOnlyWhenThereAreAny) {
  EXPECT_EQ(serverMenuSubtitle("/etc/samba/smb.conf", 0), "Working against /etc/samba/smb.conf");
  EXPECT_EQ(serverMenuSubtitle("/etc/samba/smb.conf", 1),
            "Working against /etc/samba/smb.conf  •  1 unsaved change");
  EXPECT_EQ(serverMenuSubtitle("/etc/samba/smb.conf", 3),
            "Working against /etc/samba/smb.conf  •  3 unsaved changes");
}

// Each TestApp gets the scripted keys, sudo among its available programs, and root rights, with
// both paths pointing into the test's own folder.
class ReviewTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> app(const std::string& keys) {
    auto t = std::make_unique<TestApp>(keys, std::set<std::string>{"sudo"}, /*root=*/true);
    t->app.configPath = config;
    t->app.fstabPath = fstab;
    return t;
  }
  // dir must stay declared before config and fstab, because their initialisers use it.
  TempDir dir;
  std::string config = dir / "smb.conf";
  std::string fstab = dir / "fstab";
};

// The file on disk holds the parser's own serialised form, so the diff shows only the added Photos
// share and the deleted Music share.
TEST_F(ReviewTest, TheDiffOfWhatWriteWouldWriteIsShownAndNothingIsWritten) {
  const std::string written = parseConfig(kConfig)->serialize();
  writeFixture(config, written);
  Document doc = *parseConfig(written);
  doc.upsertSection(share("Photos", "/srv/photos"));
  doc.deleteSection("music");
  auto t = app("\x1b[Fq");  // End, then back
  // Screens records what the review draws, so the text can be checked after it returns.
  Screens screens(t->app);
  ASSERT_TRUE(reviewConfigChanges(t->app, doc));
  const std::string drawn = screens.text();
  EXPECT_TRUE(contains(drawn, "--- " + config + " (on disk)")) << drawn;
  EXPECT_TRUE(contains(drawn, "-[Music]")) << drawn;
  EXPECT_TRUE(contains(drawn, "+[Photos]")) << drawn;
  // The review only shows the diff: the file must still hold exactly what was written.
  EXPECT_EQ(readFile(config).value_or(""), written);
}

TEST_F(ReviewTest, WritingAsReadIsNoChangeButANormalisedLineIsOne) {
  const std::string written = parseConfig(kConfig)->serialize();
  writeFixture(config, written);
  auto t = app("q");
  ASSERT_TRUE(reviewConfigChanges(t->app, *parseConfig(written)));
  // When the document serialises to the text on disk, the review prints a message and returns
  // without drawing a diff.
  EXPECT_TRUE(contains(t->output(), "No changes to write."));
  // The unread "q" proves that no key was waited for.
  EXPECT_EQ(t->unreadKeys(), "q");

  // Write puts settings in their normal form: the review counts those lines
  // after the real changes instead of showing each as removed and added.
  writeFixture(config, kConfig);
  // The raw kConfig on disk is indented differently from the normal form the parsed document
  // writes back.
  auto raw = app("q");
  Screens screens(raw->app);
  ASSERT_TRUE(reviewConfigChanges(raw->app, *parseConfig(kConfig)));
  // The re-indented workgroup line shows as unchanged context, not as a removed line, and is
  // counted under "re-indented".
  EXPECT_FALSE(contains(screens.text(), "-   workgroup = HOME")) << screens.text();
  EXPECT_TRUE(contains(screens.text(), "     workgroup = HOME")) << screens.text();
  EXPECT_TRUE(contains(screens.text(), "re-indented")) << screens.text();
}

// The first hunk only re-indents, so it is dropped. In the second hunk the re-indented path line
// becomes context in its new form, the real change follows, and a blank line and the count of 2
// come last.
TEST(ReviewLines, RealChangesLeadAndLinesThatOnlyChangeFormAreCounted) {
  const std::string diff =
      "--- a\n+++ b\n"
      "@@ -1,3 +1,3 @@\n [global]\n-  workgroup=HOME\n+    workgroup = HOME\n"
      "@@ -10,4 +10,4 @@\n [Music]\n-   path = /srv/music\n-\tcomment = old\n+    path = /srv/music\n"
      "+    comment = new\n";
  EXPECT_EQ(
      reviewLines(diff),
      (std::vector<std::string>{"--- a", "+++ b", "@@ -10,4 +10,4 @@", " [Music]", "     path = /srv/music",
                                "-\tcomment = old", "+    comment = new", "", "and 2 lines re-indented"}));
  // A line that only changes form stays where both files have it: the old
  // file read from the hunk (unchanged and removed lines) keeps the workgroup
  // in [global], before the [docs] that goes.
  const std::string deleted =
      "--- a\n+++ b\n@@ -1,6 +1,4 @@\n [global]\n-   workgroup = X\n-[docs]\n-   path = /srv/docs\n"
      "+    workgroup = X\n+\n [b]\n     path = /tmp\n";
  EXPECT_EQ(reviewLines(deleted),
            (std::vector<std::string>{"--- a", "+++ b", "@@ -1,6 +1,4 @@", " [global]", "     workgroup = X",
                                      "-[docs]", "-   path = /srv/docs", "+", " [b]", "     path = /tmp", "",
                                      "and 1 line re-indented"}));
  // When every change is one of form, the whole diff is replaced by a single sentence.
  EXPECT_EQ(
      reviewLines("--- a\n+++ b\n@@ -1 +1 @@\n-a=1\n+    a = 1\n"),
      (std::vector<std::string>{"Nothing changes but the form: 1 line re-indented to the normal form."}));
  const std::string plain = "--- a\n+++ b\n@@ -1 +1 @@\n-a = 1\n+a = 2\n";
  // A diff with no form-only lines comes out exactly as diffLines gives it.
  EXPECT_EQ(reviewLines(plain), diffLines(plain));
}

// The review still returns success here: a file it cannot read only adds a warning.
TEST_F(ReviewTest, AnUnreadableFileIsAWarningThatKeepsTheSession) {
  std::filesystem::create_directory(config);  // reading a folder fails
  auto t = app("q");
  ASSERT_TRUE(reviewConfigChanges(t->app, *parseConfig(kConfig)));
  EXPECT_TRUE(contains(t->output(), "I cannot read " + config + " to compare")) << t->output();
}

// The fstab on disk is compared with the text held when the menu opened, so an appended mount line
// shows as added.
TEST_F(ReviewTest, TheFstabShowsWhatWasWrittenSinceTheMenuOpened) {
  const std::string opened = "proc /proc proc defaults 0 0\n";
  writeFixture(fstab, opened);
  auto same = app("q");
  ASSERT_TRUE(reviewFstabChanges(same->app, opened));
  EXPECT_TRUE(contains(same->output(), "Nothing has changed in")) << same->output();

  writeFixture(fstab, opened + "//nas/media /mnt/media cifs credentials=/x 0 0\n");
  auto changed = app("q");
  Screens screens(changed->app);
  ASSERT_TRUE(reviewFstabChanges(changed->app, opened));
  EXPECT_TRUE(contains(screens.text(), "+//nas/media /mnt/media cifs credentials=/x 0 0")) << screens.text();
}

}  // namespace
}  // namespace tarnwick::test
