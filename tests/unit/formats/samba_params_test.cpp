/*
 * Tests the Samba parameter layer. It covers a ParameterTable parsed from testparm's parameter
 * listing, name resolution through synonyms and reversed spellings, and Samba's boolean words. It
 * also covers key checks for shares and for [global], value checks by parameter type, and
 * effectiveSettings for one section. The ParamsAgainstSamba tests run testparm so that Samba
 * itself confirms what this code reads or refuses. The other tests use only the saved listing.
 */
#include "formats/samba_params.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "base/file.hpp"
#include "base/text.hpp"
#include "support/command.hpp"
#include "testparm_judge.hpp"

namespace tarnwick::test {
namespace {

// Returns the table read from the saved parameter listing as a const reference, so no test can
// change it for the others.
const ParameterTable& savedTable() {
  return savedParameterTable();
}

// A linear search with exact, case-sensitive comparison.
bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(ParameterTable, ReadsEveryShapeOfSamba417) {
  const auto& table = savedTable();
  ASSERT_FALSE(table.empty());
  // 517 lines minus the two section headers; every type of 4.17 is one this program knows.
  EXPECT_EQ(table.parameters().size(), 515u);
  // Other is the type given to a type name the parser does not know (see
  // ReadsWhatANewerSambaMightAdd). This loop therefore requires every saved parameter to have a
  // known type.
  for (const auto& p : table.parameters()) {
    EXPECT_NE(p.type, ParameterType::Other) << p.name << " " << p.typeName;
  }

  struct Case {
    const char* name;
    ParameterScope scope;
    ParameterType type;
    bool deprecated;
    const char* synonymOf;
    bool inverted;
  };
  using enum ParameterType;
  const auto share = ParameterScope::Share;
  const auto global = ParameterScope::Global;
  // synonymOf names the parameter a spelling stands for and is empty for a parameter of its own.
  // inverted marks a spelling whose yes is the target's no, so writeable = yes means read only =
  // no. Flags belong to each name separately: "idmap gid" is deprecated while its synonym "winbind
  // gid" is not, and "protocol" keeps its own type.
  const Case cases[] = {
      {"browseable", share, Bool, false, "", false},
      {"browsable", share, Bool, false, "browseable", false},
      {"acl check permissions", share, Bool, true, "", false},
      {"read only", share, Bool, false, "", false},
      {"writeable", share, BoolRev, false, "read only", true},
      {"writable", share, BoolRev, false, "read only", true},
      {"write ok", share, BoolRev, false, "read only", true},
      {"public", share, Bool, false, "guest ok", false},
      {"create mode", share, Octal, false, "create mask", false},
      {"aio read size", share, Bytes, false, "", false},
      {"mangling char", share, Char, false, "", false},
      {"vfs object", share, CmdList, false, "vfs objects", false},
      {"case sensitive", share, Enum, false, "", false},
      {"ntvfs handler", share, List, false, "", false},
      {"workgroup", global, UString, false, "", false},
      {"max connections", share, Integer, false, "", false},
      {"idmap gid", global, String, true, "", false},
      {"winbind gid", global, String, false, "idmap gid", false},
      {"enable spoolss", global, BoolRev, false, "disable spoolss", true},
      {"client NTLMv2 auth", global, Bool, true, "", false},
      {"protocol", global, Enum, false, "server max protocol", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parameter* p = table.find(c.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->scope, c.scope);
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->deprecated, c.deprecated);
    EXPECT_EQ(p->synonymOf, c.synonymOf);
    EXPECT_EQ(p->inverted, c.inverted);
  }

  // Enum values keep the listing's order and case, boolean-like words included.
  EXPECT_EQ(table.find("case sensitive")->enumValues,
            (std::vector<std::string>{"No", "False", "0", "Yes", "True", "1", "Auto"}));
  EXPECT_EQ(table.find("map to guest")->enumValues,
            (std::vector<std::string>{"Never", "Bad User", "Bad Password", "Bad Uid"}));
  EXPECT_EQ(table.find("read only")->synonyms,
            (std::vector<std::string>{"writeable", "writable", "write ok"}));
  EXPECT_EQ(table.find("root directory")->synonyms, (std::vector<std::string>{"root", "root dir"}));

  // Both directions agree: every synonym's parameter lists it, every listed name resolves back.
  for (const auto& p : table.parameters()) {
    SCOPED_TRACE(p.name);
    // Resolving any name must land on a parameter that is not itself a synonym, so a synonym never
    // leads to another synonym.
    auto resolved = table.resolve(p.name);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_FALSE(resolved->parameter->isSynonym());
    if (p.isSynonym()) {
      EXPECT_TRUE(contains(resolved->parameter->synonyms, p.name));
    }
    for (const auto& s : p.synonyms) {
      // The comparison is by pointer, so resolve returns pointers into the table's own storage
      // rather than copies.
      EXPECT_EQ(table.resolve(s)->parameter, &p);
    }
  }
}

TEST(ParameterTable, ResolvesSpellingsAsSambaComparesNames) {
  const auto& table = savedTable();
  struct Case {
    const char* spelling;
    const char* parameter;
    bool inverted;
  };
  // Names are compared ignoring case and every space or tab, even inside a word, so "re adonly" is
  // "read only". "min protocol" reaches "server min protocol" without being reversed.
  const Case cases[] = {
      {"read only", "read only", false},
      {"readonly", "read only", false},
      {"READ   ONLY", "read only", false},
      {"re adonly", "read only", false},
      {"Read\tOnly", "read only", false},
      {"WRITE OK", "read only", true},
      {"writeable", "read only", true},
      {"writable", "read only", true},
      {"guestok", "guest ok", false},
      {"public", "guest ok", false},
      {"Browsable", "browseable", false},
      {"min protocol", "server min protocol", false},
      {"enablespoolss", "disable spoolss", true},
      {"client ntlmv2 auth", "client NTLMv2 auth", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spelling);
    auto r = table.resolve(c.spelling);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->parameter->name, c.parameter);
    EXPECT_EQ(r->inverted, c.inverted);
  }
  // A hyphen is not ignored, module-style names with a colon are not in the table, and the empty
  // name resolves to nothing.
  EXPECT_FALSE(table.resolve("read-only").has_value());
  EXPECT_FALSE(table.resolve("fruit:time machine").has_value());
  EXPECT_FALSE(table.resolve("").has_value());
}

TEST(ParameterTable, RefusesTextThatIsNoParameterList) {
  // The rows are: no section at all, a parameter before any section, and a line that is not
  // name=P_TYPE. They continue with a type without the P_ prefix, an empty name, an unclosed
  // synonyms list, a synonym flag whose target cannot be found, and a section other than [local]
  // or [global].
  const char* bad[] = {
      "",
      "\n\n",
      "browseable=P_BOOL,\n",                                       // before any section
      "[local]\nLoad smb config files from /etc/samba/smb.conf\n",  // testparm's other chatter
      "[local]\nbrowseable=BOOL,\n",
      "[local]\n=P_BOOL,\n",
      "[local]\nx=P_BOOL, (synonyms: y\n",
      "[local]\nx=P_BOOL,FLAG_SYNONYM (synonym of nothing)\n",
      "[local]\nx=P_BOOL,FLAG_SYNONYM\n",
      "[other]\nx=P_BOOL,\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseParameterTable(text).has_value());
  }
}

TEST(ParameterTable, ReadsWhatANewerSambaMightAdd) {
  // An unknown type, several flags joined, a synonym listed only on its
  // parameter's line, a synonym line that leaves out its target, CRLF.
  auto table = parseParameterTable(
      "[local]\r\n"
      "shiny=P_FLOAT,FLAG_NEW\r\n"
      "old name=P_BOOL,FLAG_DEPRECATED|FLAG_SYNONYM\r\n"
      "new name=P_BOOL, (synonyms: old name, opposite[i], listed only[i])\r\n"
      "[global]\r\n"
      "mode=P_ENUM,a|b c|d,FLAG_DEPRECATED (some remark of later days)\r\n");
  ASSERT_TRUE(table.has_value()) << table.error().message();
  // An unknown type is kept as Other with its raw name, so the table still loads.
  EXPECT_EQ(table->find("shiny")->type, ParameterType::Other);
  EXPECT_EQ(table->find("shiny")->typeName, "P_FLOAT");
  const Parameter* old = table->find("old name");
  EXPECT_TRUE(old->deprecated);
  // The target of "old name" is found from "new name"'s synonyms list, since its own line does not
  // name it.
  EXPECT_EQ(old->synonymOf, "new name");
  const Parameter* listed = table->find("listed only");
  ASSERT_NE(listed, nullptr);
  // "[i]" marks a reversed synonym. A name that appears only in a list still gets its own entry,
  // typed BoolRev.
  EXPECT_EQ(listed->type, ParameterType::BoolRev);
  EXPECT_TRUE(table->resolve("listedonly")->inverted);
  // Enum values split at "|" and keep their inner spaces. The trailing remark in parentheses is
  // ignored, and the [global] section makes the scope Global.
  EXPECT_EQ(table->find("mode")->enumValues, (std::vector<std::string>{"a", "b c", "d"}));
  EXPECT_EQ(table->find("mode")->scope, ParameterScope::Global);
  EXPECT_TRUE(table->find("mode")->deprecated);
}

TEST(SambaBool, ReadsTheWordsSambaReads) {
  struct Case {
    const char* text;
    std::optional<bool> want;
  };
  // White space inside or around the word is dropped and case is ignored. Only yes, true, on and 1
  // or no, false, off and 0 remain, so single letters, "01", "+1" and trailing punctuation give no
  // value.
  const Case cases[] = {
      {"yes", true},
      {"Yes", true},
      {"TRUE", true},
      {"on", true},
      {"1", true},
      {" y e s ", true},
      {"o\tn", true},
      {"no", false},
      {"False", false},
      {"OFF", false},
      {"0", false},
      {"n o", false},
      {"y", std::nullopt},
      {"n", std::nullopt},
      {"", std::nullopt},
      {"2", std::nullopt},
      {"01", std::nullopt},
      {"+1", std::nullopt},
      {"yes;", std::nullopt},
      {"enabled", std::nullopt},
      {"ye", std::nullopt},
      {"maybe", std::nullopt},
      {"yes\xc2\xa0", std::nullopt},  // a no-break space is not white space to Samba
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSambaBool(c.text), c.want);
  }
}

TEST(CheckKey, AcceptsShareParametersAndModuleOptions) {
  const auto& table = savedTable();
  struct Case {
    const char* key;
    const char* name;
    bool inverted;
    const char* note;  // a part of some note, or empty for none
  };
  // A key with a colon is a module option: it is taken as typed, spaces and case kept, without a
  // table lookup. Any other key is trimmed and resolved to the parameter's own name, with notes
  // for synonyms, reversals and deprecation.
  const Case cases[] = {
      {"read only", "read only", false, ""},
      {"  ReadOnly ", "read only", false, ""},
      {"writeable", "read only", true, "\"writeable\" is the opposite of \"read only\""},
      {"public", "guest ok", false, "\"public\" is another name for \"guest ok\""},
      {"acl check permissions", "acl check permissions", false, "is deprecated"},
      {"fruit:time machine", "fruit:time machine", false, "option of the fruit module"},
      {"Fruit : Time Machine", "Fruit : Time Machine", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto check = checkShareKey(table, c.key);
    ASSERT_TRUE(check.has_value()) << check.error().message();
    EXPECT_EQ(check->name, c.name);
    EXPECT_EQ(check->inverted, c.inverted);
    std::string notes = join(check->notes, "\n");
    // An empty note means none is expected. A module option may still carry its note, which is why
    // moduleOption also passes.
    if (*c.note == '\0') {
      EXPECT_TRUE(check->moduleOption || notes.empty()) << notes;
    } else {
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    }
  }
  EXPECT_TRUE(checkShareKey(table, "fruit:time machine")->moduleOption);
  EXPECT_EQ(checkShareKey(table, "read only")->parameter, table.find("read only"));
}

TEST(CheckKey, RefusesWithAPlainReason) {
  const auto& table = savedTable();
  struct Case {
    const char* key;
    const char* message;
  };
  // A suggestion is offered only for a close share parameter, so "wrkgroup" gets none and
  // "browsabel" gets both close spellings. A global parameter is refused with a pointer to Server
  // settings, and a global synonym shows its target in parentheses. A module key needs text on
  // both sides of the colon. The last rows are syntax refusals.
  const Case cases[] = {
      {"wrkgroup", "Samba has no setting \"wrkgroup\""},  // a global one is no suggestion for a share
      {"guest okk", "Samba has no setting \"guest okk\"; did you mean \"guest ok\"?"},
      {"valid user", "did you mean \"valid users\""},
      {"create mak", "did you mean \"create mask\"?"},
      {"browsabel", "did you mean \"browsable\" or \"browseable\"?"},
      {"zzzzzzzzzz", "Samba has no setting \"zzzzzzzzzz\""},
      {"workgroup", "\"workgroup\" is a server-wide setting; set it in Server settings"},
      {"protocol", "\"protocol\" (server max protocol) is a server-wide setting"},
      {"fruit:", "Samba has no setting \"fruit:\""},
      {":time machine", "Samba has no setting"},
      {"", "a setting needs a name"},
      {"path = /x", "cannot hold \"=\""},
      {"; guest ok", "cannot start with # or ;"},
      {"[data", "cannot start with ["},
      {"guest\nok", "control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto check = checkShareKey(table, c.key);
    ASSERT_FALSE(check.has_value());
    EXPECT_NE(check.error().message().find(c.message), std::string::npos) << check.error().message();
  }
  // With no suggestion, the message ends at the quoted name.
  EXPECT_EQ(checkShareKey(table, "zzzzzzzzzz").error().message(), "Samba has no setting \"zzzzzzzzzz\"");
}

// checkGlobalKey takes share parameters too, noting they set every share's default. Its
// suggestions draw on global names, so "wrkgroup" now gets "workgroup".
TEST(CheckKey, GlobalTakesEveryParameterAndSaysWhatAShareOneMeans) {
  const auto& table = savedTable();
  auto workgroup = checkGlobalKey(table, "workgroup");
  ASSERT_TRUE(workgroup.has_value());
  EXPECT_TRUE(workgroup->notes.empty());
  auto readOnly = checkGlobalKey(table, "read only");
  ASSERT_TRUE(readOnly.has_value());
  EXPECT_NE(join(readOnly->notes, "\n").find("default of every share"), std::string::npos);
  auto typo = checkGlobalKey(table, "wrkgroup");
  ASSERT_FALSE(typo.has_value());
  EXPECT_EQ(typo.error().message(), "Samba has no setting \"wrkgroup\"; did you mean \"workgroup\"?");
}

// With an empty table, any name that passes the syntax checks is accepted with a note and no
// parameter, while "=" is still refused.
TEST(CheckKey, WithoutSambasListTakesNamesAsTyped) {
  ParameterTable none;
  auto check = checkShareKey(none, "anything at all");
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->name, "anything at all");
  EXPECT_EQ(check->parameter, nullptr);
  EXPECT_FALSE(check->notes.empty());
  EXPECT_FALSE(checkShareKey(none, "a = b").has_value());
}

// kValues also feeds LoadsEveryValueWeTakeAndRefusesWhatWeRefuse, so each row must be one on which
// testparm agrees. kStricterThanSamba is checked only here.
struct ValueCase {
  const char* parameter;
  const char* value;
  const char* refusal;  // part of the message, or nullptr when the value is taken
};

// Values whose fate Samba decides the same way (testparm judges them below).
const ValueCase kValues[] = {
    {"browseable", "yes", nullptr},
    {"browseable", " Off ", nullptr},
    {"browseable", "maybe", "is not a yes/no value"},
    {"browseable", "y", "is not a yes/no value"},
    {"browseable", "", "is not a yes/no value"},
    {"writeable", "1", nullptr},
    {"map to guest", "bad user", nullptr},
    {"map to guest", "BadUser", nullptr},
    {"map to guest", "Bad_User", "is not a value of map to guest; Samba reads Never, Bad User"},
    {"server min protocol", "nt1", nullptr},
    {"create mask", "0660", nullptr},
    {"create mask", "2770", nullptr},
    {"create mask", "8", "is not an octal mode"},
    {"create mask", "", "is not an octal mode"},
    {"aio read size", "64K", nullptr},
    {"aio read size", "1 m", nullptr},
    {"aio read size", "+5", nullptr},
    {"aio read size", "0T", nullptr},
    {"aio read size", "2147483647", nullptr},
    {"aio read size", "1KB", "is not a size"},
    {"aio read size", "1.5M", "is not a size"},
    {"aio read size", "-1", "is not a size"},
    {"aio read size", "2G", "is too large"},
    {"aio read size", "1T", "is too large"},
    {"max connections", "10", nullptr},
    {"max connections", "-5", nullptr},
    {"mangling char", "~", nullptr},
    {"comment", "Team files", nullptr},
    {"comment", "", nullptr},
    {"vfs objects", "catia fruit streams_xattr", nullptr},
};

// Values Samba takes but reads otherwise than anyone typing them means: refused here.
const ValueCase kStricterThanSamba[] = {
    {"max connections", "010", "Samba reads as an octal number"},   // Samba: 8
    {"max connections", "0x10", "is not a whole number"},           // Samba: 16
    {"max connections", "abc", "is not a whole number"},            // Samba: 0
    {"max connections", "99999999999", "out of Samba's range"},     // Samba: wraps around
    {"create mask", "0o660", "is not an octal mode"},               // Samba: 0
    {"create mask", "0660abc", "is not an octal mode"},             // Samba: 0660
    {"create mask", "777777777777", "is not an octal mode"},        // Samba: -1
    {"aio read size", "16384P", "is too large"},                    // Samba: overflows to 0
    {"mangling char", "xy", "is not a single character"},           // Samba: x
    {"comment", "Team files C:\\", "cannot end with a backslash"},  // Samba joins the next line
    {"comment", "C:\\  ", "cannot end with a backslash"},
    {"comment", "two\nlines", "cannot hold a line break"},
    {"comment", "bell\a", "cannot hold control characters"},
    {"comment", "tab\there", "cannot hold control characters"},
    {"path", "/srv/\xc2\x85x", "cannot hold control characters"},  // C1 NEL
    {"comment", "caf\xe9", "must be UTF-8 text"},                  // Latin-1, not UTF-8
    {"path", "/srv/\xff", "must be UTF-8 text"},
};

TEST(CheckValue, ByTheParametersType) {
  const auto& table = savedTable();
  // Both arrays are walked as spans of the same row type, so a single loop checks values that are
  // taken and values that are refused.
  for (std::span<const ValueCase> cases :
       {std::span<const ValueCase>(kValues), std::span<const ValueCase>(kStricterThanSamba)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.parameter) + " = " + c.value);
      const Parameter* p = table.find(c.parameter);
      ASSERT_NE(p, nullptr);
      auto result = checkValue(*p, c.value);
      if (c.refusal == nullptr) {
        EXPECT_TRUE(result.has_value()) << result.error().message();
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message().find(c.refusal), std::string::npos) << result.error().message();
      }
    }
  }
  // A module option's value is text: only what keeps it one line is checked.
  auto fruit = checkShareKey(table, "fruit:time machine");
  EXPECT_TRUE(checkValue(*fruit, "whatever it reads").has_value());
  EXPECT_FALSE(checkValue(*fruit, "yes\\").has_value());
}

TEST(EffectiveSettings, TheLastLineUnderAnyNameDecides) {
  // Lines under different spellings of one parameter are merged, and the last one decides.
  // Settings come in order of first appearance: guest ok, read only, the fruit option, the unknown
  // name, then path.
  auto doc = parseConfig(
      "[data]\n"
      "  guest ok = no\n"
      "  public = yes\n"
      "  read only = yes\n"
      "  writeable = yes\n"
      "  ; read only = no\n"
      "  fruit:time machine = yes\n"
      "  Fruit : Time Machine = no\n"
      "  no such thing = 1\n"
      "  path = /srv/data\n");
  ASSERT_TRUE(doc.has_value());
  auto settings = effectiveSettings(*doc->sections[0], savedTable());
  ASSERT_EQ(settings.size(), 5u);
  EXPECT_EQ(settings[0].name, "guest ok");
  EXPECT_EQ(settings[0].value, "yes");
  // lineIndexes lists every line that set the parameter, while lineIndex is the deciding line. For
  // read only that is writeable = yes at index 3.
  EXPECT_EQ(settings[0].lineIndexes, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(settings[1].name, "read only");
  EXPECT_EQ(settings[1].value, "no");  // writeable = yes, turned round
  EXPECT_TRUE(settings[1].inverted);
  EXPECT_EQ(settings[1].lineIndex, 3u);
  EXPECT_EQ(settings[2].name, "fruit:time machine");
  // The two spellings of the module option merge into one setting, named by the first spelling and
  // valued by the last. There is no table parameter behind it.
  EXPECT_EQ(settings[2].value, "no");
  EXPECT_EQ(settings[2].parameter, nullptr);
  EXPECT_EQ(settings[3].name, "no such thing");
  EXPECT_EQ(settings[4].name, "path");
  EXPECT_EQ(settings[4].parameter, savedTable().find("path"));
}

// --- Samba itself as the judge ------------------------------------------------

class ParamsAgainstSamba : public TestparmJudge {};

TEST_F(ParamsAgainstSamba, ReadsTheLiveParameterList) {
  auto live = support::runCommand({"testparm", "--show-all-parameters"}, "", support::Stderr::Dropped);
  ASSERT_EQ(live.status, 0);
  auto table = parseParameterTable(live.output);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  // Only a loose lower bound is set, since the live listing's length depends on the installed
  // Samba.
  EXPECT_GT(table->parameters().size(), 400u);
  auto writeable = table->resolve("writeable");
  ASSERT_TRUE(writeable.has_value());
  EXPECT_EQ(writeable->parameter->name, "read only");
  EXPECT_TRUE(writeable->inverted);
  EXPECT_EQ(table->resolve("public")->parameter->name, "guest ok");
  EXPECT_EQ(table->find("workgroup")->scope, ParameterScope::Global);
  EXPECT_EQ(table->find("path")->scope, ParameterScope::Share);
  EXPECT_TRUE(contains(table->find("map to guest")->enumValues, "Bad User"));
  EXPECT_EQ(table->find("create mask")->type, ParameterType::Octal);
}

TEST_F(ParamsAgainstSamba, ComparesNamesAndBooleansAsWeDo) {
  // Names in odd spellings, booleans in odd words: testparm must read what resolve and parseSambaBool read.
  std::string conf = writeConf("spellings.conf",
                               "[global]\n workgroup = W\n"
                               "[a]\n path = /tmp\n ReadOnly = n o\n GUEST  OK = O N\n"
                               "[b]\n path = /tmp\n re adonly = No\n write ok = off\n public = TRUE\n"
                               "[c]\n path = /tmp\n writable = yes\n browsable = 0\n");
  EXPECT_EQ(load(conf).status, 0);
  const auto& table = savedTable();
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"a", "ReadOnly", "n o"}, {"a", "GUEST  OK", "O N"}, {"b", "write ok", "off"},
                        {"b", "public", "TRUE"},  {"c", "writable", "yes"},  {"c", "browsable", "0"}};
  // Example: "write ok" resolves to read only, reversed. So want = (false != true) = true, and
  // testparm must report read only as yes for section b.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + ": " + c.key);
    auto r = table.resolve(c.key);
    ASSERT_TRUE(r.has_value());
    bool want = parseSambaBool(c.value).value() != r->inverted;
    // valueOf asks testparm for the setting under the parameter's own name, so the spelling
    // written in the file must have been understood.
    EXPECT_EQ(parseSambaBool(valueOf(conf, c.section, r->parameter->name)), want);
  }
}

TEST_F(ParamsAgainstSamba, LoadsEveryValueWeTakeAndRefusesWhatWeRefuse) {
  std::string accepted = "[global]\n workgroup = W\n";
  int n = 0;
  for (const auto& c : kValues) {
    const Parameter* p = savedTable().find(c.parameter);
    std::string line = std::string(" ") + c.parameter + " = " + c.value + "\n";
    if (c.refusal == nullptr) {
      if (p->scope == ParameterScope::Global) {
        // A global line goes right after the first newline, that is just below "[global]". Each
        // share line gets its own section [s0], [s1] and so on, with a path.
        accepted.insert(accepted.find('\n') + 1, line);
      } else {
        accepted += "[s" + std::to_string(n++) + "]\n path = /tmp\n" + line;
      }
      continue;
    }
    SCOPED_TRACE(line);
    std::string section = p->scope == ParameterScope::Global ? "[global]\n" : "[global]\n[s]\n path = /tmp\n";
    // Each refused value is tried alone in its own file, so one failure cannot hide another.
    // testparm must exit with a nonzero status.
    EXPECT_NE(load(writeConf("refused.conf", section + line)).status, 0);
  }
  EXPECT_EQ(load(writeConf("accepted.conf", accepted)).status, 0) << accepted;
}

TEST_F(ParamsAgainstSamba, ATrailingBackslashSwallowsTheNextSetting) {
  // Why checkValueText refuses it: the share below would lose valid users and be open to all.
  std::string conf = writeConf("backslash.conf",
                               "[global]\n workgroup = W\n"
                               "[team]\n path = /tmp\n comment = Team files C:\\\n valid users = root\n");
  // testparm joins "valid users = root" onto the comment, so the share ends up with no valid
  // users. checkValueText is the text check that refuses such a value.
  EXPECT_EQ(valueOf(conf, "team", "valid users"), "");
  EXPECT_FALSE(checkValueText("Team files C:\\").has_value());
}

}  // namespace
}  // namespace tarnwick::test
