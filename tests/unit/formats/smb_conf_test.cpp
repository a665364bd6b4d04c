/*
 * Exercises the smb.conf reader and its two writers. parseConfig turns text into a Document of
 * preamble lines and shared Section pointers, each holding Line records classified as parseLine
 * does. serialize rewrites settings in a normal form, while serializeKeeping takes the original
 * text and reproduces every untouched line byte for byte. Further tests cover case-folded lookup,
 * upsert, delete and take, the per-line length limit, CR handling, and lines that outlive their
 * Document.
 */
#include "formats/smb_conf.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "base/text.hpp"
#include "support/scratch.hpp"

namespace tarnwick {
namespace {

// Reports the parse error and returns an empty Document, so later assertions fail rather than the
// test dereferencing nothing.
Document parse(std::string_view text) {
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : Document{};
}

// Expected form of a parsed key=value line: the last two flags are isKV true and disabled false.
Line setting(std::string raw, std::string key, std::string value) {
  return Line{std::move(raw), std::move(key), std::move(value), true, false};
}
// Expected form of a comment, blank or other non-setting line: raw kept, key and value empty.
Line plain(std::string raw) {
  return Line{std::move(raw), "", "", false, false};
}

// Mixes a preamble comment, an indented commented-out setting, a blank line, a padded indented
// header, a setting without spaces around '=' and a bare word.
const char kExample[] =
    "; Samba configuration\n"
    "[global]\n"
    "   workgroup = WORKGROUP\n"
    "   ; guest ok = no\n"
    "\n"
    "  [ Music ]\n"
    "\tPath=/srv/music\n"
    "\tRead Only = Yes\n"
    "\tbrowseable\n";

TEST(Document, WorkedExample) {
  Document doc = parse(kExample);
  // Only lines before the first header form the preamble.
  EXPECT_EQ(doc.preamble, std::vector<std::string>{"; Samba configuration"});
  ASSERT_EQ(doc.sections.size(), 2u);
  EXPECT_EQ(doc.sections[0]->name, "global");
  // The commented setting and the blank line stay in [global] as plain lines, before the next
  // header.
  EXPECT_EQ(doc.sections[0]->lines,
            (std::vector<Line>{setting("   workgroup = WORKGROUP", "workgroup", "WORKGROUP"),
                               plain("   ; guest ok = no"), plain("")}));
  // The padding inside the brackets is trimmed from name.
  EXPECT_EQ(doc.sections[1]->name, "Music");
  EXPECT_EQ(doc.sections[1]->lines,
            (std::vector<Line>{setting("\tPath=/srv/music", "path", "/srv/music"),
                               setting("\tRead Only = Yes", "read only", "Yes"), plain("\tbrowseable")}));

  // The blank line the file already has after [global] separates the
  // sections; no second one is added. The padding inside [ Music ] is part of
  // the share's name for Samba and stays.
  EXPECT_EQ(doc.serialize(),
            "; Samba configuration\n"
            "\n"
            "[global]\n"
            "    workgroup = WORKGROUP\n"
            "   ; guest ok = no\n"
            "\n"
            "[ Music ]\n"
            "    path = /srv/music\n"
            "    read only = Yes\n"
            "\tbrowseable\n");
}

TEST(Document, SerializeSpacing) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The normal form always ends in a line feed. It puts one blank line after the preamble and
  // between sections unless a blank or white-space-only line already ends the block. A comment
  // block right above a header stays attached, with the blank line going above it; a section
  // holding only such a block gets none. Every CR at a line end is dropped, an inner CR stays, and
  // a CR after the last line feed becomes an empty line.
  const Case cases[] = {
      {"empty", "", ""},
      {"preamble only, no final line feed", "# a\n;b = c\n  x", "# a\n;b = c\n  x\n"},
      {"separator after preamble and between sections", "# top\n[a]\nx=1\n[b]\ny=2",
       "# top\n\n[a]\n    x = 1\n\n[b]\n    y = 2\n"},
      {"blank preamble end is the separator", "# top\n\n[a]\n", "# top\n\n[a]\n"},
      {"white-space-only lines count as blank", "# top\n \t\n[a]\nx=1\n\u00A0\n[b]\n",
       "# top\n \t\n[a]\n    x = 1\n\u00A0\n[b]\n"},
      {"a comment right above a header stays there", "[a]\n;c\n[b]\n", "[a]\n;c\n[b]\n"},
      {"the blank line goes above such a comment", "[a]\nx=1\n;c\n# d\n[b]\n",
       "[a]\n    x = 1\n\n;c\n# d\n[b]\n"},
      {"empty section", "[a]\n[b]\n", "[a]\n\n[b]\n"},
      {"several blank lines are kept", "[a]\n\n\n[b]\n\n\n", "[a]\n\n\n[b]\n\n\n"},
      {"CRLF", "[a]\r\n x = 1\r\n; c\r\n\r\n[b]\r\n", "[a]\n    x = 1\n; c\n\n[b]\n"},
      {"lone CR at the very end", "[a]\n; c\r", "[a]\n; c\n"},
      {"every CR at a line end goes", "; c\r\r\n[a]\r\r", "; c\n\n[a]\n"},
      {"inner CR stays", "; a\rb\n", "; a\rb\n"},
      {"bare CR at the end is an empty line", "x\n\r", "x\n\n"},
  };
  // The input passes through parse, so the failure message also shows any parse error.
  for (const auto& c : cases) {
    Document doc = parse(c.in);
    std::string out = doc.serialize();
    EXPECT_EQ(out, c.want) << c.name;
    // The output must be a fixed point, so separators already present are never inserted again.
    EXPECT_EQ(parse(out).serialize(), out) << c.name << ": a rewrite reads back to the same bytes";
  }
}

// A final line feed adds no empty line, an unterminated last line still counts, and each extra
// line feed adds one empty line.
TEST(Document, LineCounting) {
  EXPECT_EQ(parse("a\nb\n").preamble.size(), 2u);
  EXPECT_EQ(parse("a\nb").preamble.size(), 2u);
  EXPECT_EQ(parse("a\n\n").preamble, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(parse("\n").preamble, std::vector<std::string>{""});
}

TEST(Document, Headers) {
  struct Case {
    std::string line;
    bool header;
    std::string name;
  };
  // A header's trimmed text starts with '[' and has a ']' later; the name is the trimmed text
  // between them, and Unicode white space such as no-break space is trimmed. An empty name is
  // allowed, and a line missing either bracket is ordinary text.
  const Case cases[] = {
      {"[global]", true, "global"},
      {"  [ Global ]  ", true, "Global"},
      {"[]", true, ""},
      {"[ ]", true, ""},
      {"\t[a b]\r", true, "a b"},
      {"[[x]]", true, "[x"},  // Samba's name ends at the first "]"
      {"\u3000[wide]\u00A0", true, "wide"},
      {"[data] ; files", true, "data"},  // and the rest of the line is a comment
      {"[data]path = /srv", true, "data"},
      {"[a]b]", true, "a"},
      {"[data", false, ""},
      {"data]", false, ""},
      {"[", false, ""},
      {"]", false, ""},
      {"\uFEFF[global]", false, ""},  // a byte-order mark is not white space
      {"; [commented]", false, ""},
  };
  for (const auto& c : cases) {
    // Each line sits between [first] and after=1, so a header shows as a second section holding
    // after=1, and anything else as a plain line of [first] followed by after=1.
    Document doc = parse("[first]\n" + c.line + "\nafter=1\n");
    if (c.header) {
      ASSERT_EQ(doc.sections.size(), 2u) << quoted(c.line);
      EXPECT_EQ(doc.sections[1]->name, c.name) << quoted(c.line);
      EXPECT_EQ(doc.sections[1]->lines.size(), 1u);
    } else {
      ASSERT_EQ(doc.sections.size(), 1u) << quoted(c.line);
      EXPECT_EQ(doc.sections[0]->lines[0], parseLine(c.line)) << quoted(c.line);
      EXPECT_FALSE(doc.sections[0]->lines[0].isKV);
      EXPECT_EQ(doc.sections[0]->lines.size(), 2u) << "later lines stay in the section before";
    }
  }
}

// Samba keeps white space inside the brackets as part of the share name, so a
// header comes back with it while the name is unchanged.
TEST(Document, HeaderPaddingIsSambasName) {
  // The bracket text is kept as rawName and written back as read, while name is trimmed.
  Document doc = parse("  [ Spaced Name ]  \n[\tTabbed\u00A0]\n[ Global ]\n");
  ASSERT_EQ(doc.sections.size(), 3u);
  EXPECT_EQ(doc.sections[0]->name, "Spaced Name");
  EXPECT_EQ(doc.sections[0]->rawName, " Spaced Name ");
  EXPECT_EQ(doc.sections[1]->name, "Tabbed");
  EXPECT_EQ(doc.shareSections().size(), 2u) << "[ Global ] is global to Samba too";
  EXPECT_EQ(doc.serialize(), "[ Spaced Name ]\n\n[\tTabbed\u00A0]\n\n[ Global ]\n");

  // Renaming a section, or upserting one that matches case-insensitively, makes its header be
  // written from name, dropping the old padding.
  doc.sections[0]->name = "spaced name";
  doc.upsertSection(Section("TABBED"));
  EXPECT_EQ(doc.serialize(), "[spaced name]\n\n[TABBED]\n\n[ Global ]\n");
}

// A comment after a header stays with it in both writers, and a setting of the
// section before it is written before it, where Samba reads it.
TEST(Document, HeaderCommentStays) {
  // serializeKeeping writes the new server string after the last [global] line, before the next
  // header, in workgroup's indentation.
  const std::string in = "[global]\n  workgroup = A\n[docs] ; old share\n  path = /srv\n";
  Document doc = parse(in);
  ASSERT_EQ(doc.sections.size(), 2u);
  doc.sections[0]->setValue("workgroup", "B");
  doc.sections[0]->setValue("server string", "S");
  EXPECT_EQ(doc.serializeKeeping(in),
            "[global]\n  workgroup = B\n  server string = S\n[docs] ; old share\n  path = /srv\n");
  EXPECT_EQ(doc.serialize(),
            "[global]\n    workgroup = B\n    server string = S\n\n[docs] ; old share\n    path = /srv\n");
  // A renamed header is written from its name, so its trailing comment is lost.
  doc.sections[1]->name = "papers";
  EXPECT_EQ(doc.serializeKeeping(in).find("old share"), std::string::npos) << "a renamed header is new";
}

TEST(Document, ByteOrderMarkKeepsFirstSectionInPreamble) {
  // The byte-order mark keeps the first header from being recognized, so it and its setting remain
  // preamble text that serialize copies as read; only [share] is a section.
  const std::string in = "\uFEFF[global]\n   workgroup = X\n[share]\n\tpath = /srv\n";
  Document doc = parse(in);
  EXPECT_EQ(doc.preamble, (std::vector<std::string>{"\uFEFF[global]", "   workgroup = X"}));
  ASSERT_EQ(doc.sections.size(), 1u);
  EXPECT_EQ(doc.serialize(), "\uFEFF[global]\n   workgroup = X\n\n[share]\n    path = /srv\n");
}

TEST(ParseLine, Classifies) {
  struct Case {
    std::string raw;
    bool isKV;
    std::string key;
    std::string value;
  };
  // Blank lines, lines starting with ; or # after trimming, and lines without '=' are not
  // settings. Otherwise the key is the text before the first '=', trimmed and lower-cased with
  // inner spaces kept, and non-ASCII capitals are lowered too. The value is the trimmed rest, with
  // ; and # kept as text. An empty key is allowed, and invalid UTF-8 bytes pass through.
  const Case cases[] = {
      {"", false, "", ""},
      {" \t ", false, "", ""},
      {"; read only = yes", false, "", ""},
      {"#   path = /tmp", false, "", ""},
      {"  \t# x", false, "", ""},
      {"browseable", false, "", ""},
      {"Valid Users=alice", true, "valid users", "alice"},
      {"comment = a = b", true, "comment", "a = b"},
      {"= value", true, "", "value"},
      {"=", true, "", ""},
      {"path =", true, "path", ""},
      {"\tREAD  ONLY\t=\tYes ; no\r", true, "read  only", "Yes ; no"},
      {"comment = x # y", true, "comment", "x # y"},
      {"MÜSIK = Ä", true, "müsik", "Ä"},
      {"\u00A0key\u2003=\u3000v a l\u00A0", true, "key", "v a l"},
      {"k\xff = \xfe", true, "k\xff", "\xfe"},
      // A capital or a non-ASCII letter right before the "=", in the first or
      // a later eight bytes of the line.
      {"abcdefZ=v", true, "abcdefz", "v"},
      {"abcdefghijklmnP=v", true, "abcdefghijklmnp", "v"},
      {"Z=abcdefghij", true, "z", "abcdefghij"},
      {"abcde\xC3\x89=\xC3\x89 and more", true, "abcde\xC3\xA9", "\xC3\x89 and more"},
      {"abcdefgh = ABCDEFGH", true, "abcdefgh", "ABCDEFGH"},
  };
  for (const auto& c : cases) {
    Line l = parseLine(c.raw);
    EXPECT_EQ(l.raw, c.raw);
    EXPECT_EQ(l.isKV, c.isKV) << quoted(c.raw);
    EXPECT_EQ(l.key, c.key) << quoted(c.raw);
    EXPECT_EQ(l.value, c.value) << quoted(c.raw);
    EXPECT_FALSE(l.disabled);
  }
}

// Lines built from pieces that stress the scan for "=" (capitals and
// non-ASCII bytes before and after it, "=" at every offset, Unicode spaces),
// each used many times so that repeated key spellings are read too; every line
// must classify as the plain rule says: trim, then the key is the lower-cased,
// trimmed text before the first "=" and the value the trimmed text after it.
TEST(ParseLine, GeneratedLinesMatchTheRule) {
  // Pieces cover what the classifier reacts to: '=', comment leaders, ASCII and two-byte capitals,
  // ASCII and Unicode white space, multi-word keys and an invalid byte.
  const std::string_view pieces[] = {"a",  "Z",        "M",         "=",           "  ",
                                     "\t", "\xC3\xA9", "\xC3\x89",  "\xC2\xA0",    "#",
                                     ";",  "@",        "read only", "Valid Users", "\xff"};
  // The fixed seed makes every run generate the same lines.
  std::mt19937 random(7);
  std::vector<std::string> pool;
  // 300 lines of 0 to 13 pieces form a pool; drawing 3000 from it repeats each spelling about ten
  // times.
  for (int i = 0; i < 300; ++i) {
    std::string line;
    const auto count = random() % 14;
    for (unsigned j = 0; j < count; ++j) {
      line += pieces[random() % std::size(pieces)];
    }
    pool.push_back(line);
  }
  std::vector<std::string> lines;
  std::string text = "[s]\n";
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(pool[random() % pool.size()]);
    text += lines.back() + "\n";
  }
  Document doc = parse(text);
  ASSERT_EQ(doc.sections.size(), 1U);
  const auto& parsed = doc.sections[0]->lines;
  // No piece holds '[' or a line break, so each generated line must become exactly one Line of the
  // section.
  ASSERT_EQ(parsed.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The expected fields are recomputed here with trimView and toLower and compared one by one.
    const std::string_view trimmed = trimView(lines[i]);
    const auto eq = trimmed.find('=');
    const bool isKV =
        !trimmed.empty() && trimmed.front() != '#' && trimmed.front() != ';' && eq != std::string_view::npos;
    EXPECT_EQ(parsed[i].isKV, isKV) << quoted(lines[i]);
    if (isKV) {
      EXPECT_EQ(parsed[i].key, trimView(toLower(trimmed.substr(0, eq)))) << quoted(lines[i]);
      EXPECT_EQ(parsed[i].value, trimView(trimmed.substr(eq + 1))) << quoted(lines[i]);
    }
  }
}

// A setting is written as four spaces, the lower-case key, ' = ' and the value, so an empty key
// leaves five spaces before '='.
TEST(Document, SettingNormalForm) {
  EXPECT_EQ(parse("[s]\nValid Users=alice\n= value\n\tcomment = a = b\n").serialize(),
            "[s]\n    valid users = alice\n     = value\n    comment = a = b\n");
}

TEST(Document, LineLimit) {
  // A line of exactly kMaxConfigLine bytes is accepted; one byte more fails with kLineTooLong, and
  // a CR before the line feed counts towards the length.
  const std::string ok(kMaxConfigLine, 'x');
  auto doc = parseConfig("[a]\n" + ok + "\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->sections[0]->lines[0].raw, ok);

  struct Case {
    const char* name;
    std::string in;
  };
  const Case tooLong[] = {
      {"65,536 bytes", "[a]\n" + ok + "x\n"},
      {"no final line feed", "[a]\n" + ok + "x"},
      {"a carriage return counts", "[a]\n" + ok + "\r\n"},
      {"in the preamble", ok + "x\n[a]\n"},
  };
  for (const auto& c : tooLong) {
    auto bad = parseConfig(c.in);
    ASSERT_FALSE(bad.has_value()) << c.name;
    EXPECT_TRUE(is(bad.error(), kLineTooLong)) << c.name;
  }
  EXPECT_EQ(parseConfig("[a]\n\n" + ok + "x").error().message(), "line 3: line longer than 65535 bytes");
}

TEST(Document, FindShareDeleteUpsert) {
  // Duplicates differing in case, a Global spelled with a capital and an empty name all parse as
  // sections.
  Document doc = parse("[Global]\n[Music]\npath=/one\n[homes]\n[MUSIC]\npath=/two\n[]\n");

  // Lookup ignores case and returns the first match.
  auto music = doc.findSection("mUsIc");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->lines[0].value, "/one") << "the first of duplicates";
  EXPECT_EQ(doc.findSection("nothing"), nullptr);
  EXPECT_NE(doc.findSection("global"), nullptr);

  std::vector<std::string> shares;
  for (const auto& s : doc.shareSections()) {
    shares.push_back(s->name);
  }
  // shareSections skips the global section in any casing and keeps file order, duplicates and the
  // empty name.
  EXPECT_EQ(shares, (std::vector<std::string>{"Music", "homes", "MUSIC", ""}));

  Section replacement("music");
  replacement.setValue("path", "/new");
  // upsertSection puts the replacement in place of the first match, under its own name, and leaves
  // the later MUSIC alone; the caller's old pointer still sees /one, so the slot gets a new
  // Section.
  doc.upsertSection(replacement);
  ASSERT_EQ(doc.sections.size(), 5u);
  EXPECT_EQ(doc.sections[1]->name, "music");
  EXPECT_EQ(doc.sections[1]->lines[0].value, "/new");
  EXPECT_EQ(doc.sections[3]->lines[0].value, "/two");
  EXPECT_EQ(music->lines[0].value, "/one") << "a section held by a caller outlives its replacement";

  // A name with no match is appended at the end.
  doc.upsertSection(Section("Video"));
  EXPECT_EQ(doc.sections.back()->name, "Video");

  // Each call removes only the first match, and false comes back once none is left.
  EXPECT_TRUE(doc.deleteSection("MUSIC"));
  EXPECT_EQ(doc.sections[1]->name, "homes");
  EXPECT_EQ(doc.findSection("music")->lines[0].value, "/two");
  EXPECT_TRUE(doc.deleteSection("MUSIC"));
  EXPECT_FALSE(doc.deleteSection("MUSIC"));
  EXPECT_EQ(doc.serialize(), "[Global]\n\n[homes]\n\n[]\n\n[Video]\n");
}

// A comment right above a header is that section's: deleting the share before
// it leaves it there, in both writers; what else the deleted share held goes.
TEST(Document, DeletingAShareLeavesTheCommentsAboveTheNextHeader) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> deleted;
    std::string kept;  // serializeKeeping
  };
  // A comment block belongs to the next header only when no blank line separates them. Comments
  // between settings and comments after the last share go with the deleted share.
  const Case cases[] = {
      {"the comment above the next header stays",
       "[global]\n  workgroup = W\n\n[docs]\n  path = /d\n\n# the finance team\n[finance]\n  path = /f\n",
       {"docs"},
       "[global]\n  workgroup = W\n\n# the finance team\n[finance]\n  path = /f\n"},
      {"a blank line before the header: the comment was the deleted share's",
       "[docs]\n  path = /d\n# old note on docs\n\n[finance]\n",
       {"docs"},
       "[finance]\n"},
      {"comments among the settings go, the block after the last one stays",
       "[docs]\n# the docs folder\n  path = /d\n; finance below\n  # two lines\n[finance]\n",
       {"docs"},
       "; finance below\n  # two lines\n[finance]\n"},
      {"the last share takes its comments",
       "[a]\n x=1\n[docs]\n path=/d\n# end of the file\n",
       {"docs"},
       "[a]\n x=1\n"},
      {"the first share: the comment stays after the lines above every section",
       "; preamble\n[docs]\n p=1\n# finance\n[finance]\n",
       {"docs"},
       "; preamble\n# finance\n[finance]\n"},
      {"one after the other: each comment goes with the share it stood above",
       "[docs]\n p=1\n# finance\n[finance]\n p=2\n# music\n[music]\n",
       {"docs", "finance"},
       "# music\n[music]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc = parse(c.file);
    const Document before = doc;
    for (const std::string& name : c.deleted) {
      EXPECT_TRUE(doc.deleteSection(name));
    }
    EXPECT_EQ(doc.serializeKeeping(c.file), c.kept);
    // The normal form agrees but for blank lines between blocks, and the
    // document the session began from (which shares its sections) is left as
    // it was.
    const auto unspaced = [](const std::string& text) {
      std::string out;
      for (std::string_view line : splitLines(text)) {
        if (!line.empty()) {
          out += std::string(line) + "\n";
        }
      }
      return out;
    };
    // Empty lines are dropped before comparing, since the two writers place separators
    // differently.
    EXPECT_EQ(unspaced(doc.serialize()), unspaced(parse(c.kept).serialize()));
    EXPECT_EQ(before.serializeKeeping(c.file), c.file);
  }
  Document doc = parse("[docs]\n  path = /d\n# finance\n[finance]\n");
  // takeSection removes the section and returns it by value, without the comment above the next
  // header; a second take finds nothing.
  std::optional<Section> taken = doc.takeSection("docs");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->lines, (std::vector<Line>{parse("[docs]\n  path = /d\n").sections[0]->lines}));
  EXPECT_FALSE(doc.takeSection("docs"));
}

TEST(Document, SectionNamesFoldUnicode) {
  // Lookup uses full Unicode case folding: the ß spelling matches after upper-casing the rest, and
  // the Kelvin sign matches k.
  Document doc = parse("[Straße]\n[\u212Aelvin]\n");
  EXPECT_NE(doc.findSection("STRAßE"), nullptr);
  EXPECT_EQ(doc.findSection("kelvin"), doc.sections[1]);
}

TEST(Section, setValue) {
  // setValue trims and lower-cases the key it is given and changes only the first match's value,
  // keeping its raw text. The value is stored untrimmed. A missing key is appended at the
  // section's end, after any blank lines, with empty raw text.
  Document doc = parse("[s]\nread only = yes\n  path = /a\npath = /b\n\n");
  Section& s = *doc.sections[0];
  s.setValue(" Read Only ", "no");
  s.setValue("path", " /c ");
  EXPECT_EQ(s.lines[0], setting("read only = yes", "read only", "no"));
  EXPECT_EQ(s.lines[1].value, " /c ") << "stored as passed";
  EXPECT_EQ(s.lines[2].value, "/b") << "later duplicates untouched";
  EXPECT_EQ(s.lines[1].raw, "  path = /a");

  s.setValue("Comment", "new");
  ASSERT_EQ(s.lines.size(), 5u);
  EXPECT_EQ(s.lines[3], plain("")) << "appended after the blank line";
  EXPECT_EQ(s.lines[4], setting("", "comment", "new"));

  // Alias spellings are not matched: a new read only line is appended, and readonly keeps yes.
  Section alias("x", {parseLine("readonly = yes")});
  alias.setValue("read only", "no");
  ASSERT_EQ(alias.lines.size(), 2u);
  EXPECT_EQ(alias.lines[0].value, "yes");
  EXPECT_EQ(alias.lines[1].key, "read only");

  // A disabled line serializes as '# key = value'; setting its key turns it into a live line
  // instead of adding one.
  Section disabled("x", {Line{"", "guest ok", "yes", true, true}});
  EXPECT_EQ((Document{{}, {std::make_shared<Section>(disabled)}}.serialize()), "[x]\n# guest ok = yes\n");
  disabled.setValue("guest ok", "no");
  EXPECT_EQ(disabled.lines, std::vector<Line>{setting("", "guest ok", "no")});
}

TEST(Section, deleteValue) {
  // deleteValue removes each line whose trimmed, lower-cased key matches, live or disabled, and
  // leaves comments and keys that only share a prefix.
  Document doc = parse("[s]\ncomment = a\n; comment = b\nComment=c\ncomments = d\n");
  Section& s = *doc.sections[0];
  s.lines.push_back(Line{"", "comment", "off", true, true});
  s.deleteValue(" COMMENT");
  EXPECT_EQ(s.lines, (std::vector<Line>{plain("; comment = b"), setting("comments = d", "comments", "d")}));
  // An absent key changes nothing.
  s.deleteValue("missing");
  EXPECT_EQ(s.lines.size(), 2u);
}

// Parsed lines view the file text their sections keep. A section held after
// its Document is gone, a section moved out of it and a line copied from it
// must all still read the text; an edit must not disturb the lines around it.
TEST(Document, LinesOutliveTheirDocument) {
  // The three holders escape the scope in different ways, so the Document and its section vector
  // are destroyed while the lines still read their text.
  std::shared_ptr<Section> held;
  Section moved;
  Line copied;
  {
    Document doc = parse("[a]\n  Path = /srv/a\n; note\n[b]\nX = 1\n");
    held = doc.findSection("a");
    copied = held->lines[1];
    // A section moved out of the Document must carry the text its lines view.
    moved = std::move(*doc.sections[1]);
    doc.sections.clear();
  }
  EXPECT_EQ(held->lines, (std::vector<Line>{setting("  Path = /srv/a", "path", "/srv/a"), plain("; note")}));
  EXPECT_EQ(copied, plain("; note"));
  EXPECT_EQ(moved.lines, std::vector<Line>{setting("X = 1", "x", "1")});

  // A value set from the text of the line it replaces.
  held->setValue("path", std::string_view(held->lines[0].value).substr(5));
  held->setValue("comment", held->lines[1].raw);
  // substr(5) of /srv/a is a, and the raw text stays that of the original line.
  EXPECT_EQ(held->lines[0], setting("  Path = /srv/a", "path", "a"));
  EXPECT_EQ(held->lines[2], setting("", "comment", "; note"));
  // A copy must keep the text readable after the last shared owner is reset.
  Section copy = *held;
  held.reset();
  EXPECT_EQ(copy.lines[1], plain("; note"));
}

TEST(Document, parseConfigFile) {
  // The file is written into a scratch directory.
  const test::TempDir scratch;
  const std::string dir = scratch.path();
  const std::string path = dir + "/parser_test_smb.conf";
  {
    std::ofstream(path) << "[a]\npath=/x\n";
  }
  auto doc = parseConfigFile(path);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->sections[0]->lines[0].value, "/x");

  // A missing file gives a not-exist error whose message is 'open ', the path, a colon and the
  // system text.
  auto missing = parseConfigFile(dir + "/no-such-smb.conf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + dir + "/no-such-smb.conf: no such file or directory");

  // A directory path fails with EISDIR instead of parsing as an empty file.
  auto directory = parseConfigFile(dir);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().code(), EISDIR);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A tool that changes one setting changes one line: everything else is
// written back as it was read, line ends and a missing last line break included.
TEST(SerializeKeeping, OnlyTheLinesChangedAreWrittenAnew) {
  struct Case {
    const char* what;
    std::string file;
    std::function<void(Document&)> edit;
    std::string want;
  };
  // Builds an edit setting one key in a named section; the section must exist, since findSection's
  // result is dereferenced.
  const auto setIn = [](std::string section, std::string key, std::string value) {
    return [=](Document& d) { d.findSection(section)->setValue(key, value); };
  };
  // Untouched files come back byte for byte, header padding and trailing spaces included. A
  // changed setting becomes key = value behind its old indentation, a new one copies the section's
  // indentation, and CRLF is kept. A value set to what it already was leaves the missing last line
  // break missing. A new section gets a final line feed on the text before it and one blank line.
  const Case cases[] = {
      {"untouched", "; note\n [ a ] \n\tPath=/x   \n\n[b]\nx=1", [](Document&) {},
       "; note\n [ a ] \n\tPath=/x   \n\n[b]\nx=1"},
      {"a changed value keeps its indentation", "[a]\n\tpath = /x\n   Read Only=yes\n",
       setIn("a", "read only", "no"), "[a]\n\tpath = /x\n   read only = no\n"},
      {"a new setting takes the section's indentation", "[a]\n   path = /x\n", setIn("a", "comment", "c"),
       "[a]\n   path = /x\n   comment = c\n"},
      {"CRLF stays CRLF", "[a]\r\n  path = /x\r\n[b]\r\n  x = 1\r\n", setIn("b", "x", "2"),
       "[a]\r\n  path = /x\r\n[b]\r\n  x = 2\r\n"},
      {"no last line break", "[a]\n  path = /x\n  x = 1", setIn("a", "path", "/x"),
       "[a]\n  path = /x\n  x = 1"},
      {"a new section after a blank line", "[a]\n  x = 1",
       [](Document& d) { d.upsertSection(Section("b", {parseLine("    y = 2")})); },
       "[a]\n  x = 1\n\n[b]\n    y = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = parseConfig(c.file);
    ASSERT_TRUE(doc);
    // The copy is edited while the original text goes to serializeKeeping as the reference.
    Document copy = *doc;
    c.edit(copy);
    EXPECT_EQ(copy.serializeKeeping(c.file), c.want);
  }
}

}  // namespace
}  // namespace tarnwick
