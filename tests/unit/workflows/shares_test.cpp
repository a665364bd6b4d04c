/*
 * Tests the share workflows (the share form, adding, choosing, editing and deleting) through
 * TestApp, which feeds a fixed string of keystrokes to the app and records what it prints, the
 * commands its fake runner was asked to run and the accounts its fake users list was asked about.
 * Most tests parse a Samba-style config into a Document, run one workflow on it and inspect the
 * sections afterwards. Where a refusal or a cancel should change nothing, they compare the
 * serialized text before and after. Keys must be given in the order the workflow asks its
 * questions: a key stream that runs out or runs ahead answers the wrong prompt.
 */
#include "workflows/shares.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>

#include "formats/share.hpp"
#include "support/fakes.hpp"

namespace tarnwick {
namespace {

using test::TestApp;

// Ends each text answer; a text prompt given only this keeps its default.
constexpr std::string_view kEnter = "\r";
// Ctrl-C; the tests expect a workflow that reads it to fail with an error for which is(...,
// kCancelled) holds.
constexpr std::string_view kCtrlC = "\x03";

// Keys that answer text prompts one after another; "" keeps the default.
std::string answers(std::initializer_list<std::string_view> fields) {
  // Example: answers({"a", ""}) gives "a\r\r", so the second prompt sees only Enter and keeps its
  // default.
  std::string keys;
  for (auto field : fields) {
    keys += field;
    keys += kEnter;
  }
  return keys;
}

Document parse(std::string_view text) {
  auto doc = parseConfig(text);
  // A parse failure is recorded, but the test goes on with an empty Document, so later checks fail
  // on content instead of dereferencing an empty result.
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : Document{};
}

// A global section and two shares. Music carries a create mask that the form never asks about,
// which the rename test expects to survive, and Films is always the second row in the share
// chooser.
constexpr std::string_view kTwoShares =
    "[global]\n"
    "   workgroup = HOME\n"
    "[Music]\n"
    "   path = /srv/music\n"
    "   comment = Songs\n"
    "   create mask = 0664\n"
    "[Films]\n"
    "   path = /srv/films\n";

std::vector<std::string> sectionNames(const Document& doc) {
  // Names are kept in document order with global included, so a test sees which sections exist and
  // where a moved one ended up.
  std::vector<std::string> names;
  for (const auto& s : doc.sections) {
    names.push_back(s->name);
  }
  return names;
}

// --- the share form ---

TEST(CollectShareConfig, NewShareTrimsAnswersCleansPathAndAppliesDefaults) {
  // Seven answers in form order: name, path, comment, browseable, read only, guest ok, valid
  // users. The path loses its double slash, the ./ step, the x/.. pair and the trailing slash. A
  // comment of spaces becomes empty, the three yes/no prompts take yes, no, no, and the user list
  // splits on both commas and runs of spaces.
  TestApp t(answers({"  Media  ", " /srv//media/./x/../ ", "  ", "", "", "", " bob,alice  carol "}));
  auto cfg = collectShareConfig(t.app, ShareConfig{});
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(*cfg, (ShareConfig{"Media", "/srv/media", "", "yes", "no", "no", {"bob", "alice", "carol"}}));
}

TEST(CollectShareConfig, EnterKeepsEveryExistingValue) {
  TestApp t(answers({"", "", "", "", "", "", ""}));
  // Each value is kept on Enter but passed through the same normalizing as typed text, so the path
  // loses its slash, Yes and true become yes, and the empty guest ok becomes no.
  ShareConfig existing{"Music", "/srv/music/", "Songs", "Yes", "true", "", {"bob", "carol"}};
  auto cfg = collectShareConfig(t.app, existing);
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Yes/no answers come back as yes or no; the path is cleaned and guest ok falls back.
  EXPECT_EQ(*cfg, (ShareConfig{"Music", "/srv/music", "Songs", "yes", "yes", "no", {"bob", "carol"}}));
}

TEST(CollectShareConfig, BlankNameOrPathEndsTheForm) {
  struct Case {
    std::string keys;
    std::string error;
  };
  // A blank name, or a blank path after a good name, ends the form with an error instead of asking
  // again, unlike the refusals tested below.
  for (const auto& c : std::vector<Case>{
           {answers({"   "}), "share name cannot be empty"},
           {answers({"Media", "  "}), "path cannot be empty"},
       }) {
    TestApp t(c.keys);
    auto cfg = collectShareConfig(t.app, ShareConfig{});
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message(), c.error);
  }
}

// The words of everything printed, with frames and line wrapping taken out, so
// that a message reads as one sentence whatever the width.
std::string printedWords(TestApp& t) {
  std::string words;
  bool gap = false;
  // Example: "a |\n  b" gives "a b". Bytes outside printable ASCII count as gaps, so UTF-8 frame
  // characters also vanish. Only the ESC byte itself is dropped without making a gap.
  for (unsigned char c : t.output()) {
    if (c > 0x20 && c < 0x7f && c != '|') {
      // A gap before the first word adds no leading space.
      if (gap && !words.empty()) {
        words += ' ';
      }
      words += static_cast<char>(c);
      gap = false;
    } else if (c != 0x1b) {
      gap = true;
    }
  }
  return words;
}

constexpr std::string_view kBackslashLine =
    "A value cannot end with a backslash: Samba would join the next line to it.";
constexpr std::string_view kBracketLine =
    "A share name cannot hold [ or ]: Samba would read the name differently and could merge this share "
    "into another one.";
constexpr std::string_view kRelativeLine =
    "The path must be absolute, starting with /: Samba would not find a relative folder.";

TEST(CollectShareConfig, RefusesAnswersSambaWouldReadDifferentlyAndAsksAgain) {
  struct Case {
    const char* what;
    std::vector<std::string_view> typed;  // every answer, refused ones included
    ShareConfig existing;
    ShareConfig want;
    std::string message;  // shown once before the question came again; empty for none
  };
  const ShareConfig none;
  // The config a share typed as Media at /srv/media gets when every other default is taken; each
  // case's want is this or this with one field changed.
  const ShareConfig media{"Media", "/srv/media", "", "yes", "no", "no", {}};
  // Copies media, applies the change and returns the copy, so a case states only the fields it
  // differs in.
  const auto with = [&](auto change) {
    ShareConfig cfg = media;
    change(cfg);
    return cfg;
  };
  // When an answer is refused, the same question comes again right after the message, so typed
  // holds one more answer than the form's seven questions. The two cases with nothing refused have
  // exactly seven.
  const std::vector<Case> cases = {
      {"a comment ending in a backslash would swallow the next line",
       {"Media", "/srv/media", "Team files C:\\", "Team files", "", "", "", ""},
       none,
       with([](ShareConfig& c) { c.comment = "Team files"; }),
       std::string(kBackslashLine)},
      {"spaces after the backslash do not help",
       {"Media", "/srv/media", "C:\\   ", "", "", "", "", ""},
       none,
       media,
       std::string(kBackslashLine)},
      {"a path ending in a backslash",
       {"Media", "/srv/media\\", "/srv/media", "", "", "", "", ""},
       none,
       media,
       std::string(kBackslashLine)},
      {"a user list ending in a backslash",
       {"Media", "/srv/media", "", "", "", "", "bob\\", "bob"},
       none,
       with([](ShareConfig& c) { c.validUsers = {"bob"}; }),
       std::string(kBackslashLine)},
      {"a backslash inside a value is text",
       {"Media", "/srv/media", "C:\\Team files", "", "", "", ""},
       none,
       with([](ShareConfig& c) { c.comment = "C:\\Team files"; }),
       ""},
      {"a control character kept from the file is refused, not written back",
       {"", "", "", "Songs", "", "", "", ""},
       ShareConfig{"Media", "/srv/media", "Songs\x01", "yes", "no", "no", {}},
       with([](ShareConfig& c) { c.comment = "Songs"; }),
       "A value cannot hold control characters."},
      {"a closing bracket would merge the share into another",
       {"sec]", "sec", "/srv/media", "", "", "", "", ""},
       none,
       with([](ShareConfig& c) { c.name = "sec"; }),
       std::string(kBracketLine)},
      {"an opening bracket too",
       {"[Media", "Media", "/srv/media", "", "", "", "", ""},
       none,
       media,
       std::string(kBracketLine)},
      {"a relative path",
       {"Media", "srv/media", "/srv/media", "", "", "", "", ""},
       none,
       media,
       std::string(kRelativeLine)},
      {"a relative path climbing out",
       {"Media", "../etc", "/srv/media", "", "", "", "", ""},
       none,
       media,
       std::string(kRelativeLine)},
      {"Samba's boolean words in any case, stored as yes or no",
       {"Media", "/srv/media", "", "OFF", "On", "TRUE", ""},
       none,
       with([](ShareConfig& c) {
         // OFF, On and TRUE answer browseable, read only and guest ok in turn.
         c.browseable = "no";
         c.readOnly = "yes";
         c.guestOK = "yes";
       }),
       ""},
      {"y and n, and 1 and 0",
       {"Media", "/srv/media", "", "N", "y", "0", ""},
       none,
       with([](ShareConfig& c) {
         // N, y and 0 answer browseable, read only and guest ok. 0 gives the guest ok default no
         // anyway, so only two fields differ from media.
         c.browseable = "no";
         c.readOnly = "yes";
       }),
       ""},
      {"a careless yes/no answer is asked again",
       {"Media", "/srv/media", "", "yess", "yes", "", "", ""},
       none,
       media,
       "\"yess\" is not a yes/no answer. Type yes or no (Samba also reads true, false, on, off, 1 and 0)."},
      {"a default from the file that is no boolean must be answered",
       {"", "", "", "", "maybe", "no", "", ""},
       ShareConfig{"Media", "/srv/media", "", "", "maybe", "", {}},
       media,
       "\"maybe\" is not a yes/no answer. Type yes or no (Samba also reads true, false, on, off, 1 and 0)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string keys;
    // Builds the keys the same way answers() does, from a vector instead of an initializer list.
    for (auto answer : c.typed) {
      keys += answer;
      keys += kEnter;
    }
    TestApp t(keys);
    auto cfg = collectShareConfig(t.app, c.existing);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(*cfg, c.want);
    const std::string words = printedWords(t);
    if (c.message.empty()) {
      // An empty message means nothing was refused, checked as the word Status never appearing in
      // the printed words.
      EXPECT_EQ(words.find("Status"), std::string::npos) << words;
    } else {
      EXPECT_NE(words.find(c.message), std::string::npos) << words;
    }
  }
}

TEST(CollectShareConfig, ACancelAfterARefusalStillCancels) {
  // The backslash comment is refused and asked again. Ctrl-C at that repeated prompt must still
  // end the form as a cancel, not be validated as another answer.
  TestApp t(answers({"Media", "/srv/media", "C:\\"}) + std::string(kCtrlC));
  auto cfg = collectShareConfig(t.app, ShareConfig{});
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(is(cfg.error(), kCancelled)) << cfg.error().message();
}

// --- adding ---

TEST(AddShare, AppendsTheShareAndReportsIt) {
  TestApp t(answers({"Photos", "/srv/photos/", "Holiday pictures", "no", "yes", "", "bob"}));
  // bob already exists, so no account step runs: the output is the single line and the runner
  // stays empty.
  t.users->accounts = {"bob"};
  Document doc = parse(kTwoShares);
  ASSERT_TRUE(addShare(t.app, doc));
  // The new share is appended after the last section.
  EXPECT_EQ(sectionNames(doc), (std::vector<std::string>{"global", "Music", "Films", "Photos"}));
  EXPECT_EQ(shareFromSection(*doc.sections.back()),
            (ShareConfig{"Photos", "/srv/photos", "Holiday pictures", "no", "yes", "no", {"bob"}}));
  EXPECT_EQ(t.output(), "Share added.\n");
  EXPECT_TRUE(t.runner->lines.empty());
}

TEST(AddShare, RefusesExistingAndReservedNamesWithoutTouchingAnything) {
  const std::string kExists = "A share with that name already exists.\n";
  const std::string kReserved =
      "The name global is reserved for Samba's server-wide settings. Choose another share name.\n";
  struct Case {
    std::string_view file;
    std::string_view name;
    std::string line;
  };
  // Names clash with existing sections regardless of case, so music, FILMS and GLOBAL all hit a
  // section of kTwoShares. Without a [global] section, global in any case is refused as reserved
  // instead.
  for (const auto& c : std::vector<Case>{
           {kTwoShares, "music", kExists},
           {kTwoShares, "FILMS", kExists},
           {kTwoShares, "GLOBAL", kExists},
           {"[Music]\n   path = /srv/music\n", "global", kReserved},
           {"[Music]\n   path = /srv/music\n", "Global", kReserved},
       }) {
    SCOPED_TRACE(std::string(c.name));
    // The keys go on past the name with a path and a user. An exact output match, an unchanged
    // document and no account lookups therefore show that the name check stops the form before any
    // later step.
    TestApp t(answers({c.name, "/srv/x", "", "", "", "", "bob"}));
    Document doc = parse(c.file);
    const std::string before = doc.serialize();
    ASSERT_TRUE(addShare(t.app, doc));
    EXPECT_EQ(t.output(), c.line);
    EXPECT_EQ(doc.serialize(), before);
    EXPECT_TRUE(t.users->lookups.empty()) << "no account was looked at";
  }
}

TEST(AddShare, CreatesAMissingAccountBeforeStoringTheShare) {
  // useradd, then No to the Samba password.
  TestApp t(answers({"Photos", "/srv/photos", "", "", "", "", "bob"}) + "y" + "n");
  // The fake runner makes useradd succeed by adding its last argument, the user name, to the fake
  // accounts, so later lookups see bob as present.
  t.runner->onRun = [&](const std::vector<std::string>& argv) {
    if (argv.front() == "useradd") {
      t.users->accounts.insert(argv.back());
    }
  };
  Document doc = parse(kTwoShares);
  ASSERT_TRUE(addShare(t.app, doc));
  // Only useradd runs: declining the Samba password runs nothing more.
  EXPECT_EQ(t.runner->lines, (std::vector<std::string>{"useradd -M -s /usr/sbin/nologin bob"}));
  EXPECT_EQ(doc.sections.back()->name, "Photos");
  EXPECT_TRUE(t.output().ends_with("Share added.\n")) << t.output();
}

TEST(AddShare, AccountFailureLeavesTheDocumentUnchanged) {
  TestApp t(answers({"Photos", "/srv/photos", "", "", "", "", "bob"}) + "y", {"sudo"}, /*root=*/true);
  // useradd fails with exit status 9. The error is returned with the user name in its message, and
  // the share is not stored because the account step comes first.
  t.runner->failWith("useradd", Error::exited(9));
  Document doc = parse(kTwoShares);
  const std::string before = doc.serialize();
  auto added = addShare(t.app, doc);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "create user bob: exit status 9");
  EXPECT_EQ(doc.serialize(), before);
  EXPECT_EQ(t.output().find("Share added."), std::string::npos);
}

// --- choosing ---

TEST(ShareMenuOptions, NumbersEveryShareThenBack) {
  std::string file = "[global]\n";
  // Twelve shares make the keys run past one digit. Rows are keyed 1 to 12, take the section name
  // as value and the path as description, and [global] gets no row.
  for (int i = 1; i <= 12; ++i) {
    file += fmt::format("[s{}]\n   path = /srv/{}\n", i, i);
  }
  auto rows = shareMenuOptions(parse(file));
  ASSERT_EQ(rows.size(), 13u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(rows[i].key, std::to_string(i + 1));
    EXPECT_EQ(rows[i].value, fmt::format("s{}", i + 1));
    EXPECT_EQ(rows[i].description, fmt::format("/srv/{}", i + 1));
  }
  // Back is the last row, keyed b, and has an empty value.
  EXPECT_EQ(rows.back().key, "b");
  EXPECT_EQ(rows.back().value, "");
  EXPECT_EQ(rows.back().label, "Back");
  EXPECT_EQ(rows.back().description, "Return to the previous menu.");
}

// [Music] and [MUSIC] are one share for Samba, its later lines deciding:
// neither section alone is picked, and the reason is shown.
TEST(SelectShare, PicksByNumberButNotANameSambaMerges) {
  // Rows 1 and 2 are the two spellings of Music and are both refused with a message counting the
  // occurrences, while row 3, Films, is returned.
  Document doc = parse("[Music]\n   path = /a\n[MUSIC]\n   path = /b\n[Films]\n   path = /c\n");
  struct Case {
    std::string keys;
    const Section* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"3", doc.sections[2].get()},
           {"1", nullptr},
           {"2", nullptr},
           {"b", nullptr},
           {"kk\r", doc.sections[2].get()},  // up wraps to Back, up again to the last share
       }) {
    SCOPED_TRACE(c.keys);
    TestApp t(c.keys);
    auto chosen = selectShare(t.app, doc);
    ASSERT_TRUE(chosen) << chosen.error().message();
    // nullptr means nothing was chosen, for Back and for a refused duplicate alike, and neither is
    // an error.
    EXPECT_EQ(chosen->get(), c.expected);
    EXPECT_EQ(t.output().find("appears 2 times") != std::string::npos, c.keys == "1" || c.keys == "2")
        << t.output();
  }
  // Editing and deleting such a share change nothing.
  const std::string before = doc.serialize();
  // Choosing a merged share through edit or delete stops at the same refusal and still returns
  // success.
  TestApp edit("2");
  EXPECT_TRUE(editShare(edit.app, doc));
  TestApp remove("1");
  EXPECT_TRUE(deleteShare(remove.app, doc));
  EXPECT_EQ(doc.serialize(), before);
}

TEST(SelectShare, EmptyNamedSectionActsLikeBack) {
  // The section with an empty name is row 1, and picking it returns nullptr just as Back does.
  Document doc = parse("[]\n   path = /nowhere\n[Music]\n   path = /srv/music\n");
  TestApp t("1");
  auto chosen = selectShare(t.app, doc);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, nullptr);
}

TEST(SelectShare, NoSharesShowsAMessageAndAsksNothing) {
  Document doc = parse("[global]\n   workgroup = HOME\n");
  // No keys are given, so success shows that no question was asked.
  TestApp t;
  auto chosen = selectShare(t.app, doc);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, nullptr);
  EXPECT_NE(t.output().find("There are no shares to select."), std::string::npos);
  // edit and delete end quietly too
  EXPECT_TRUE(editShare(t.app, doc));
  EXPECT_TRUE(deleteShare(t.app, doc));
}

// --- editing ---

TEST(EditShare, CaseOnlyRenameRewritesInPlace) {
  // Row 1 is Music. Renaming it to music differs only in case, so the section keeps its place
  // between global and Films.
  TestApp t("1" + answers({"music", "", "", "", "", "", ""}));
  Document doc = parse(kTwoShares);
  ASSERT_TRUE(editShare(t.app, doc));
  EXPECT_EQ(sectionNames(doc), (std::vector<std::string>{"global", "music", "Films"}));
  EXPECT_EQ(t.output(), "Share updated.\n");
}

TEST(EditShare, AnEditThatChangesNothingSaysSo) {
  const std::string keep = "1" + answers({"", "", "", "", "", "", ""});
  TestApp t(keep + keep);
  Document doc = parse(kTwoShares);
  ASSERT_TRUE(editShare(t.app, doc));  // the first puts the lines in their normal form
  const std::string once = doc.serialize();
  // The second run finds the form's result equal to the already normalized section and reports
  // that instead of Share updated.
  ASSERT_TRUE(editShare(t.app, doc));
  EXPECT_EQ(doc.serialize(), once);
  EXPECT_TRUE(t.output().ends_with("Nothing changed: the share already had these settings.\n")) << t.output();
}

TEST(EditShare, RenameMovesTheShareWithItsOtherLinesToTheEnd) {
  // The comment prompt defaults to the existing Songs, which is kept, and the trailing slash of
  // the new path is cleaned.
  TestApp t("1" + answers({"Songs", "/srv/songs/", "", "", "", "", ""}));
  Document doc = parse(kTwoShares);
  ASSERT_TRUE(editShare(t.app, doc));
  // A rename that changes more than case removes the old section and appends a new one after
  // Films.
  EXPECT_EQ(sectionNames(doc), (std::vector<std::string>{"global", "Films", "Songs"}));
  const Section& moved = *doc.sections.back();
  EXPECT_EQ(shareFromSection(moved).path, "/srv/songs");
  EXPECT_EQ(shareFromSection(moved).comment, "Songs");
  // create mask is not a form field, so finding it shows that the section's other lines travel
  // with the rename.
  bool keptMask = false;
  for (const auto& line : moved.lines) {
    keptMask = keptMask || (line.isKV && line.key == "create mask" && line.value == "0664");
  }
  EXPECT_TRUE(keptMask) << moved.lines.size();
}

TEST(EditShare, AcceptingEveryDefaultRebuildsTheSectionInPlace) {
  TestApp t("1" + answers({"", "", "", "", "", "", ""}));
  // The path and browseable lines are not in normal form. bob exists in the fake, so no account
  // question follows valid users.
  Document doc = parse("[Music]\n   path = /srv//music/\n   browseable = TRUE\n   valid users = bob\n");
  t.users->accounts = {"bob"};
  ASSERT_TRUE(editShare(t.app, doc));
  ASSERT_EQ(doc.sections.size(), 1u);
  // Without a read only line Samba keeps the share read-only, and so does the
  // form; a line that already reads as the form says stays as it is.
  EXPECT_EQ(shareFromSection(*doc.sections[0]),
            (ShareConfig{"Music", "/srv/music", "", "TRUE", "yes", "no", {"bob"}}));
}

TEST(EditShare, RefusesATakenOrReservedNewName) {
  struct Case {
    std::string_view file;
    std::string_view name;
    std::string line;
  };
  for (const auto& c : std::vector<Case>{
           {kTwoShares, "films", "A share with that new name already exists.\n"},
           {kTwoShares, "Global", "A share with that new name already exists.\n"},
           {"[Music]\n   path = /srv/music\n", "GLOBAL",
            "The name global is reserved for Samba's server-wide settings. Choose another share name.\n"},
       }) {
    SCOPED_TRACE(std::string(c.name));
    // 1 picks Music; the new name answers the first prompt and the user list names bob, so the
    // output proves no later step ran.
    TestApp t("1" + answers({c.name, "", "", "", "", "", "bob"}));
    Document doc = parse(c.file);
    const std::string before = doc.serialize();
    ASSERT_TRUE(editShare(t.app, doc));
    EXPECT_EQ(t.output(), c.line);
    EXPECT_EQ(doc.serialize(), before);
    EXPECT_TRUE(t.users->lookups.empty());
  }
}

// --- deleting ---

TEST(DeleteShare, DefaultIsNoAndYesDeletes) {
  {
    // 2 picks Films, and Enter takes the default No.
    TestApp t("2" + std::string(kEnter));
    Document doc = parse(kTwoShares);
    ASSERT_TRUE(deleteShare(t.app, doc));
    EXPECT_EQ(t.output(), "Delete cancelled.\n");
    EXPECT_EQ(sectionNames(doc), (std::vector<std::string>{"global", "Music", "Films"}));
  }
  {
    // The yes/no question takes y as a single key.
    TestApp t("2y");
    // The question naming the share is checked on the drawn screens, since t.output() holds only
    // the result line.
    test::Screens screens(t.app);
    Document doc = parse(kTwoShares);
    ASSERT_TRUE(deleteShare(t.app, doc));
    const std::string drawn = screens.text();
    EXPECT_NE(drawn.find("Delete share \"Films\""), std::string::npos) << drawn;
    EXPECT_EQ(t.output(), "Share deleted.\n");
    EXPECT_EQ(sectionNames(doc), (std::vector<std::string>{"global", "Music"}));
  }
}

// --- cancels ---

TEST(ShareOperations, ACancelAnywhereReturnsItAndChangesNothing) {
  using Op = Result<void> (*)(App&, Document&);
  struct Case {
    const char* where;
    Op op;
    std::string keys;
  };
  const std::string c(kCtrlC);
  // Each case cancels at a different prompt, from the first chooser to the account question for a
  // user the fake lacks. Every one must return kCancelled and leave the serialized Document as it
  // was parsed.
  for (const auto& tc : std::vector<Case>{
           {"add: name", addShare, c},
           {"add from a preset: kind", addShareFromPreset, c},
           {"add: guest ok", addShare, answers({"X", "/x", "", ""}) + c},
           {"add: valid users", addShare, answers({"X", "/x", "", "", "", ""}) + c},
           {"add: account question", addShare, answers({"X", "/x", "", "", "", "", "nobody-here"}) + c},
           {"edit: chooser", editShare, c},
           {"edit: comment", editShare, "1" + answers({"", ""}) + c},
           {"delete: chooser", deleteShare, c},
           {"delete: question", deleteShare, "1" + c},
       }) {
    SCOPED_TRACE(tc.where);
    TestApp t(tc.keys);
    Document doc = parse(kTwoShares);
    const std::string before = doc.serialize();
    auto result = tc.op(t.app, doc);
    ASSERT_FALSE(result);
    EXPECT_TRUE(is(result.error(), kCancelled)) << result.error().message();
    EXPECT_EQ(doc.serialize(), before);
  }
}

}  // namespace
}  // namespace tarnwick
