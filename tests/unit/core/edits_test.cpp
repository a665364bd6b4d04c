// The edits both doors make: a setting under any of Samba's names, the share
// record, plans with their refusals, and what testparm reads of the result.
#include "core/edits.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/text.hpp"
#include "unit/formats/testparm_judge.hpp"

namespace tarnwick::test {
namespace {

Document parse(std::string_view text) {
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : Document{};
}

// testparm's report goes to standard output; its warnings on standard error differ between runs.
support::CommandResult testparm(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"testparm"};
  argv.insert(argv.end(), args.begin(), args.end());
  return support::runCommand(argv, "", support::Stderr::Dropped);
}

constexpr std::string_view kMacs =
    "[global]\n"
    "    workgroup = HOME\n"
    "\n"
    "[Macs]\n"
    "# backups of the office Macs\n"
    "    path = /srv/macs\n"
    "    writeable = no\n"
    "    comment = Macs\n"
    "    read only = yes\n"
    "\n";

std::string afterSetting(std::string_view start, const std::string& name,
                         const std::optional<std::string>& value) {
  Document doc = parse(start);
  EXPECT_TRUE(applyPlan(doc, Plan{{ShareEdit{"Macs", {{name, value}}, std::nullopt, false, true}}},
                        savedParameterTable()));
  return doc.serialize();
}

TEST(SetParameter, TheFirstLineUnderAnyNameTakesTheValueAndTheOthersGo) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> value;
    std::string lines;  // the [Macs] section after the edit
  };
  const Case cases[] = {
      {"synonym and duplicate", "read only", "no",
       "# backups of the office Macs\n    path = /srv/macs\n    read only = no\n    comment = Macs\n\n"},
      {"an inverse synonym typed", "writable", "yes",
       "# backups of the office Macs\n    path = /srv/macs\n    read only = no\n    comment = Macs\n\n"},
      {"already so, under another name", "writeable", "NO",
       "# backups of the office Macs\n    path = /srv/macs\n    writeable = no\n    comment = Macs\n"
       "    read only = yes\n\n"},
      {"not set yet: after the last setting, before the blank line", "vfs objects", "fruit",
       "# backups of the office Macs\n    path = /srv/macs\n    writeable = no\n    comment = Macs\n"
       "    read only = yes\n    vfs objects = fruit\n\n"},
      {"removed under every name", "read only", std::nullopt,
       "# backups of the office Macs\n    path = /srv/macs\n    comment = Macs\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(afterSetting(kMacs, c.name, c.value), "[global]\n    workgroup = HOME\n\n[Macs]\n" + c.lines);
  }
}

// The share form's record: each field under Samba's own name, whichever name
// the file used, and nothing else of the section touched.
TEST(RecordEdits, OverrideEverySynonymAndKeepOtherLines) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"path = /m\npublic = yes\n", "path = /m\nguest ok = no\nbrowseable = yes\nread only = yes\n"},
      {"path = /m\nguest ok = no\npublic = yes\nPublic = yes\n",
       "path = /m\nguest ok = no\nbrowseable = yes\nread only = yes\n"},
      {"writeable = yes\npath = /m\n", "read only = yes\npath = /m\nbrowseable = yes\nguest ok = no\n"},
      {"read only = no\nwrite ok = yes\nreadonly = no\npath = /m\n",
       "read only = yes\npath = /m\nbrowseable = yes\nguest ok = no\n"},
      {"public = yes\nguest ok = yes\npath = /m\n",
       "guest ok = no\npath = /m\nbrowseable = yes\nread only = yes\n"},
      {"directory = /old\nbrowsable = no\ncreate mask = 0644\n",
       "path = /m\nbrowseable = yes\ncreate mask = 0644\nread only = yes\nguest ok = no\n"},
  };
  const ShareConfig cfg{"Music", "/m", "", "yes", "yes", "no", {}};
  for (const auto& c : cases) {
    Document doc = parse("[Music]\n" + std::string(c.body));
    ASSERT_TRUE(applyPlan(doc, Plan{{ShareEdit{"Music", recordEdits(cfg), std::nullopt, false, true}}},
                          ParameterTable()));
    std::string want = "[Music]\n";
    for (std::string_view line : splitLines(c.want)) {
      if (!line.empty()) {
        want += "    " + std::string(line) + "\n";
      }
    }
    EXPECT_EQ(doc.serialize(), want) << c.body;
    EXPECT_EQ(shareFromSection(*doc.sections[0]), cfg) << c.body;
  }
}

TEST(ApplyPlan, AddsRenamesRemovesAndRefusesWithoutChangingAnything) {
  Document doc = parse("[ Music ]\npath = /a\n[b]\npath = /b\n[dup]\n[DUP]\n");
  const std::string before = doc.serialize();

  // Refusals leave the document as it was.
  EXPECT_TRUE(
      is(applyPlan(doc, Plan{{ShareEdit{"b", {}, std::nullopt, true, false}}}, {}).error(), kShareExists));
  EXPECT_TRUE(
      is(applyPlan(doc, Plan{{ShareEdit{"none", {}, std::nullopt, false, true}}}, {}).error(), kNoSuchShare));
  EXPECT_TRUE(
      is(applyPlan(doc, Plan{{ShareEdit{"dup", {{"path", "/d"}}, std::nullopt, false, false}}}, {}).error(),
         kShareTwice));
  auto late = applyPlan(doc, Plan{{ShareRemoval{"b"}, ShareEdit{"b", {}, std::nullopt, false, true}}}, {});
  EXPECT_FALSE(late.has_value()) << "the removal before it is not kept either";
  EXPECT_EQ(doc.serialize(), before);

  // The header keeps its padding until the share is renamed, and a rename goes last.
  auto kept = applyPlan(doc, Plan{{ShareEdit{"Music", {{"path", "/a"}}, std::nullopt, false, true}}}, {});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->touched.empty()) << "nothing to change";
  ASSERT_TRUE(
      applyPlan(doc, Plan{{ShareEdit{"music", {{"comment", "songs"}}, std::nullopt, false, true}}}, {}));
  EXPECT_TRUE(doc.serialize().starts_with("[ Music ]\n    path = /a\n    comment = songs\n"))
      << doc.serialize();
  auto renamed =
      applyPlan(doc, Plan{{ShareEdit{"Music", {}, "Songs", false, true}, ShareRemoval{"dup"}}}, {});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->touched, (std::vector<std::string>{"Songs", "dup"}));
  EXPECT_EQ(doc.serialize(), "[b]\n    path = /b\n\n[Songs]\n    path = /a\n    comment = songs\n");

  // [global] is made before the shares when the file has none.
  ASSERT_TRUE(applyPlan(doc, Plan{{GlobalEdit{{{"workgroup", "HOME"}}}}}, savedParameterTable()));
  EXPECT_TRUE(doc.serialize().starts_with("[global]\n    workgroup = HOME\n\n[b]\n")) << doc.serialize();
}

// A share renamed goes to the end of the file without the comment that stood
// above the next header, which stays there once, and a removal leaves it too.
TEST(ApplyPlan, TheCommentAboveTheNextShareStaysWhereItStood) {
  const std::string file = "[docs]\n  path = /d\n# the finance team\n[finance]\n  path = /f\n";
  for (const Edit& edit :
       std::vector<Edit>{ShareEdit{"docs", {}, "papers", false, true}, ShareRemoval{"docs"}}) {
    Document doc = parse(file);
    ASSERT_TRUE(applyPlan(doc, Plan{{edit}}, {}));
    const std::string after = doc.serializeKeeping(file);
    EXPECT_TRUE(after.starts_with("# the finance team\n[finance]\n  path = /f\n")) << after;
    EXPECT_EQ(after.find("finance team"), after.rfind("finance team")) << after;
  }
}

// After the last setting of the first [global], so that the registry's
// settings have the last word; never twice, another include kept, and nothing
// where Samba reads the registry already.
TEST(ApplyPlan, IncludeRegistryComesLastInTheFirstGlobalOnce) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"[global]\n  workgroup = W\n  include = /etc/samba/more.conf\n; the end\n\n[a]\n  path = /a\n",
       "[global]\n  workgroup = W\n  include = /etc/samba/more.conf\n  include = registry\n; the "
       "end\n\n[a]\n  path = /a\n"},
      {"[a]\n  path = /a\n", "[global]\n    include = registry\n[a]\n  path = /a\n"},
      {"[global]\n  include = Registry\n", "[global]\n  include = Registry\n"},
      {"[global]\n  config backend = registry\n", "[global]\n  config backend = registry\n"},
  };
  for (const auto& c : cases) {
    Document doc = parse(c.text);
    Result<Applied> applied = applyPlan(doc, Plan{{IncludeRegistry{}}}, {});
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(doc.serializeKeeping(c.text), c.want) << c.text;
    EXPECT_EQ(applied->touched.empty(), c.want == c.text) << c.text;
  }
}

TEST(Contradiction, TwoValuesForOneParameterUnderAnyNames) {
  const ParameterTable& table = savedParameterTable();
  using Edits = std::vector<SettingEdit>;
  EXPECT_EQ(contradiction(table, Edits{{"read only", "no"}, {"writeable", "no"}}),
            "read only = no and writeable = no");
  EXPECT_EQ(contradiction(table, Edits{{"browseable", "no"}, {"browsable", std::nullopt}}),
            "browseable = no and no browsable");
  EXPECT_EQ(contradiction(table, Edits{{"read only", "no"}, {"writeable", "yes"}, {"Read Only", "False"}}),
            std::nullopt);
  EXPECT_EQ(contradiction(table, Edits{{"valid users", "a, b"}, {"validusers", "a b"}}), std::nullopt);
  EXPECT_EQ(contradiction({}, Edits{{"guest ok", "yes"}, {"public", "no"}}), "guest ok = yes and public = no")
      << "the record's names are known without testparm";
}

TEST_F(TestparmJudge, ARecordWrittenOverSynonymsIsWhatSambaReads) {
  // Duplicates and other names on purpose: Samba reads the last line under any
  // name, so the built section must hold no later line that overrides the record.
  auto doc = parseConfig(
      "[global]\n"
      "   workgroup = JUDGE\n"
      "\n"
      "[Media]\n"
      "   path = /srv/old\n"
      "   browseable = yes\n"
      "   browsable = no\n"
      "   readonly = no\n"
      "   comment = stale\n"
      "   create mask = 0644\n"
      "   valid users = nobody\n"
      "   public = yes\n"
      "   writeable = yes\n"
      "   directory = /srv/stale\n");
  ASSERT_TRUE(doc.has_value());
  auto existing = doc->findSection("media");
  ASSERT_NE(existing, nullptr);

  ShareConfig cfg{"Media",
                  "/srv/media files",
                  "Films and music",
                  "Yes",
                  "TRUE",
                  "0",
                  {"alice", "bob", "@staff", "@EXAMPLE\\Domain Users"}};
  ASSERT_TRUE(applyPlan(*doc, Plan{{ShareEdit{"Media", recordEdits(cfg), std::nullopt, false, true}}},
                        ParameterTable()));
  const std::string path = writeConf("media.conf", doc->serialize());

  ShareConfig read = shareFromSection(*doc->findSection("Media"));
  EXPECT_EQ(read.browseable, "yes");
  EXPECT_EQ(read.readOnly, "yes");
  EXPECT_EQ(read.guestOK, "no");
  EXPECT_EQ(read.path, "/srv/media files");

  auto param = [&](const std::string& name) {
    support::CommandResult o = testparm({"-s", "--section-name=Media", "--parameter-name=" + name, path});
    EXPECT_EQ(o.status, 0) << name;
    return trim(o.output);
  };
  // testparm prints booleans as Yes/No and lists separated by spaces.
  auto boolish = [](const std::string& v) { return toLower(normalizeBoolish(v, "")); };
  EXPECT_EQ(param("path"), read.path);
  EXPECT_EQ(param("comment"), read.comment);
  EXPECT_EQ(boolish(param("browseable")), boolish(read.browseable));
  EXPECT_EQ(boolish(param("read only")), boolish(read.readOnly));
  EXPECT_EQ(boolish(param("guest ok")), boolish(read.guestOK));
  EXPECT_EQ(read.validUsers, cfg.validUsers);
  EXPECT_EQ(splitUsers(param("valid users")), cfg.validUsers);
  EXPECT_EQ(param("create mask"), "0644");
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// A session's plans applied again on a file another program changed: what the
// new text still takes is applied in order, the rest is named and dropped, and
// a later plan about a dropped share goes with it.
TEST(ReplayPlans, AppliesWhatTheNewTextTakesAndNamesTheRest) {
  const std::vector<Plan> plans{
      Plan{{ShareEdit{"Macs", {{"comment", "Office Macs"}}, std::nullopt, false, true}}},
      Plan{{ShareEdit{"music", {{"path", "/srv/music"}}, std::nullopt, true, false}}},
      Plan{{ShareEdit{"music", {{"read only", "yes"}}, std::nullopt, false, true}}},
      Plan{{GlobalEdit{{{"server string", "Files"}}}}},
      Plan{{ShareEdit{"photos", {{"path", "/srv/photos"}}, std::nullopt, true, false}}},
      Plan{{ShareEdit{"photos", {{"comment", "Pictures"}}, std::nullopt, false, true}}},
  };
  // The other program deleted Macs and added music of its own.
  Document doc = parse(
      "[global]\n    workgroup = HOME\n\n[music]\n    path = /data/theirs\n\n[docs]\n    path = /srv/docs\n");
  Replayed replayed = replayPlans(doc, plans, ParameterTable());
  ASSERT_EQ(replayed.dropped.size(), 3u);
  EXPECT_EQ(replayed.dropped[0].index, 0u);
  EXPECT_EQ(replayed.dropped[0].share, "Macs");
  EXPECT_TRUE(is(replayed.dropped[0].why, kNoSuchShare));
  EXPECT_EQ(replayed.dropped[1].share, "music");
  EXPECT_TRUE(is(replayed.dropped[1].why, kShareExists));
  // The change of music was made on the share this session added, not theirs.
  EXPECT_EQ(replayed.dropped[2].index, 2u);
  ASSERT_EQ(replayed.kept.size(), 3u);
  EXPECT_EQ(
      doc.serialize(),
      "[global]\n    workgroup = HOME\n    server string = Files\n\n[music]\n    path = /data/theirs\n\n"
      "[docs]\n    path = /srv/docs\n\n[photos]\n    path = /srv/photos\n    comment = Pictures\n");

  // Kept plans applied on the text they came from give the same text again.
  Document again = parse(
      "[global]\n    workgroup = HOME\n\n[music]\n    path = /data/theirs\n\n[docs]\n    path = /srv/docs\n");
  EXPECT_TRUE(replayPlans(again, replayed.kept, ParameterTable()).dropped.empty());
  EXPECT_EQ(again.serialize(), doc.serialize());
}

}  // namespace
}  // namespace tarnwick::test
