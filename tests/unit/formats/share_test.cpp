/*
 * Checks how a parsed Samba section becomes a ShareConfig, and what fills it: built-in defaults,
 * alias spellings, later lines and the [global] section. It also covers how user lists split and
 * join, how boolean words normalize, and what folder owner, group and mode
 * recommendSharePermissions derives. Inputs go through parseConfig, so the parser's lower-casing
 * and trimming of keys are exercised too. ShareConfig is compared positionally: name, path,
 * comment, browseable, read only, guest ok, valid users.
 */
#include "formats/share.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "formats/permissions.hpp"

namespace tarnwick {
namespace {

using Users = std::vector<std::string>;

// Prepends a [Music] header so each body parses into one section, which is why every expected
// ShareConfig is named Music.
Section sectionOf(std::string_view body) {
  auto doc = parseConfig("[Music]\n" + std::string(body));
  EXPECT_TRUE(doc.has_value());
  return *doc->sections.at(0);
}

// The bare browseable line has no '=', so it is not a setting and browseable keeps its default
// yes; read only keeps the capital Y as written.
const char kMusic[] = "\tPath=/srv/music\n\tRead Only = Yes\n\tbrowseable\n";

TEST(shareFromSection, WorkedExample) {
  ShareConfig want{"Music", "/srv/music", "", "yes", "Yes", "no", {}};
  EXPECT_EQ(shareFromSection(sectionOf(kMusic)), want);
}

// Samba's defaults: browseable yes, read only yes (a share is read-only until
// a line says otherwise), guest ok no.
TEST(shareFromSection, DefaultsAliasesAndLastWins) {
  // A body holding only a comment leaves path and comment empty and every flag at its default.
  EXPECT_EQ(shareFromSection(sectionOf("; nothing here\n")),
            (ShareConfig{"Music", "", "", "yes", "yes", "no", {}}));

  struct Case {
    const char* body;
    ShareConfig want;
  };
  // Each pair of lines reaching one field shows the later line winning, whichever spelling it
  // uses, even when the later value is empty. Words that are not booleans, such as maybe or True,
  // are stored verbatim.
  const Case cases[] = {
      {"browseable = no\nbrowsable = yes\n", {"Music", "", "", "yes", "yes", "no", {}}},
      {"browsable = yes\nbrowseable = no\n", {"Music", "", "", "no", "yes", "no", {}}},
      {"read only = no\nReadOnly = True\n", {"Music", "", "", "yes", "True", "no", {}}},
      {"read only = maybe\n", {"Music", "", "", "yes", "maybe", "no", {}}},
      {"; guest ok = yes\n# path = /x\n", {"Music", "", "", "yes", "yes", "no", {}}},
      {"guest ok = Yes\npath = /a\npath = /b\ncomment = c = d\n",
       {"Music", "/b", "c = d", "yes", "yes", "Yes", {}}},
      {"valid users = alice, bob alice\n", {"Music", "", "", "yes", "yes", "no", {"alice", "bob", "alice"}}},
      {"valid users = alice\nvalid users =\n", {"Music", "", "", "yes", "yes", "no", {}}},
      // Samba's other names: public is guest ok, writeable and its spellings are not read only.
      {"writable = yes\npublic = yes\n", {"Music", "", "", "yes", "no", "yes", {}}},
      {"guest ok = no\npublic = yes\n", {"Music", "", "", "yes", "yes", "yes", {}}},
      {"PUBLIC = yes\nGuestOK = no\n", {"Music", "", "", "yes", "yes", "no", {}}},
      {"read only = yes\nwriteable = yes\n", {"Music", "", "", "yes", "no", "no", {}}},
      {"writeable = yes\nRead Only = yes\n", {"Music", "", "", "yes", "yes", "no", {}}},
      {"write ok = off\n", {"Music", "", "", "yes", "yes", "no", {}}},
      {"writable = maybe\n", {"Music", "", "", "yes", "maybe", "no", {}}},
      {"path = /a\ndirectory = /b\n", {"Music", "/b", "", "yes", "yes", "no", {}}},
      {"valid users = a\nValidUsers = b\n", {"Music", "", "", "yes", "yes", "no", {"b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shareFromSection(sectionOf(c.body)), c.want) << c.body;
  }

  // The last Line flag marks the line disabled, so this later path is ignored and the live /a
  // stays.
  Section disabled = sectionOf("path = /a\n");
  disabled.lines.push_back(Line{"", "path", "/off", true, true});
  EXPECT_EQ(shareFromSection(disabled).path, "/a");
}

// The share settings of [global] are every share's defaults; the share's own lines win.
TEST(ShareFromDocument, GlobalSettingsAreTheDefaults) {
  // [a] sets only comment, so the rest comes from [global], and %S is copied unexpanded; [b]
  // overrides each field, so read only yes beats the global writeable yes and guest ok no beats
  // public yes.
  auto doc = parseConfig(
      "[global]\n  writeable = yes\n  public = yes\n  valid users = alice\n  path = /srv/%S\n"
      "[a]\n  comment = a\n"
      "[b]\n  read only = yes\n  guest ok = no\n  valid users = bob\n  path = /b\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(shareFromDocument(*doc, *doc->findSection("a")),
            (ShareConfig{"a", "/srv/%S", "a", "yes", "no", "yes", {"alice"}}));
  EXPECT_EQ(shareFromDocument(*doc, *doc->findSection("b")),
            (ShareConfig{"b", "/b", "", "yes", "yes", "no", {"bob"}}));
  // With no [global] section the built-in defaults apply.
  auto bare = parseConfig("[a]\n  comment = a\n");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(shareFromDocument(*bare, *bare->sections[0]),
            (ShareConfig{"a", "", "a", "yes", "yes", "no", {}}));
}

// Every account any user setting names is in use, wherever it stands; groups
// and substitutions name no account.
TEST(ShareUsers, EveryUserSettingOfEverySection) {
  // Names come from every user-valued key in every section, in any spelling such as Admin Users or
  // ForceUser. Entries starting with @, + or & and any containing % are dropped, force group adds
  // nothing, and valid users inside a comment value or a commented line is not read. The set comes
  // back sorted.
  auto doc = parseConfig(
      "[global]\n"
      "  guest account = smbguest\n"
      "  Admin Users = root2 @admins\n"
      "[a]\n"
      "  valid users = alice, @staff, +unix, &net, %S, DOM\\%U\n"
      "  invalid users = bad\n"
      "  ForceUser = fu\n"
      "  force group = grp\n"
      "  write list = wl\n"
      "  read list = rl\n"
      "; valid users = ghost\n"
      "[b]\n"
      "  comment = valid users = nobody\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(shareUsers(*doc), (std::set<std::string>{"alice", "bad", "fu", "rl", "root2", "smbguest", "wl"}));
}

TEST(SplitUsers, Pieces) {
  struct Case {
    std::string raw;
    Users want;
  };
  // Commas, semicolons and any white space, including CR, LF and no-break space, separate names.
  // Empty pieces vanish; case, duplicates and + or @ prefixes stay. Double quotes group text,
  // separators included, and are removed; an empty pair yields nothing, and an unclosed quote runs
  // to the end.
  const Case cases[] = {
      {"alice,,bob\tcarol  dave", {"alice", "bob", "carol", "dave"}},
      {"", {}},
      {" \t, ,", {}},
      {"Alice, alice, +group, @staff", {"Alice", "alice", "+group", "@staff"}},
      {"alice\r\n,bob\u00A0", {"alice", "bob"}},
      {",alice,", {"alice"}},
      // Samba separates names at semicolons too, and keeps quoted separators.
      {"alice;bob ;; carol", {"alice", "bob", "carol"}},
      {"\"@EXAMPLE\\Domain Users\", bob", {"@EXAMPLE\\Domain Users", "bob"}},
      {"@\"Domain Users\";\"a,b\"", {"@Domain Users", "a,b"}},
      {"\"\", \"unclosed, name", {"unclosed, name"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitUsers(c.raw), c.want) << c.raw;
    // What is written back reads as the same names.
    EXPECT_EQ(splitUsers(joinUsers(c.want)), c.want) << c.raw;
  }
  // Names are joined with a comma and a space, and a name holding a space or separator is quoted
  // whole, even though input may open a quote after the @.
  EXPECT_EQ(joinUsers({"@Domain Users", "bob", "a;b"}), "\"@Domain Users\", bob, \"a;b\"");
}

TEST(NormalizeBoolish, Table) {
  struct Case {
    std::string value;
    std::string fallback;
    std::string want;
  };
  // Trimmed, case-insensitive yes, true, 1 and on give yes, and no, false, 0 and off give no;
  // blank input gives the fallback. Anything else, single letters included, is returned as passed.
  const Case cases[] = {
      {" TRUE ", "no", "yes"}, {"Yes", "no", "yes"},     {"1", "no", "yes"},
      {"no", "yes", "no"},     {"False", "yes", "no"},   {"0", "yes", "no"},
      {"", "yes", "yes"},      {" \t", "no", "no"},      {" On ", "no", "yes"},
      {"OFF", "yes", "no"},    {"maybe", "no", "maybe"}, {"YES\u00A0", "no", "yes"},
      {"y", "no", "y"},        {"n", "yes", "n"},        {"yes please", "no", "yes please"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeBoolish(c.value, c.fallback), c.want) << c.value;
  }
}

// The folder advice reads read only and guest ok as Samba does: on is yes, off is no.
TEST(RecommendSharePermissions, ReadsSambaBooleanWords) {
  struct Case {
    std::string readOnly;
    std::string guestOK;
    std::string mode;
  };
  // Read only with guest off gives 0755, writable without guest 0770, writable with guest 1777.
  // Read only yes with guest true stays 0755, so read only wins, and an unknown word reads as
  // neither read only nor guest.
  const Case cases[] = {
      {"on", "off", "0755"}, {" ON ", "no", "0755"},     {"off", "off", "0770"},  {"no", "On", "1777"},
      {"off", "1", "1777"},  {"maybe", "maybe", "0770"}, {"yes", "true", "0755"},
  };
  for (const auto& c : cases) {
    ShareConfig cfg{"Media", "/srv/media", "", "yes", c.readOnly, c.guestOK, {}};
    EXPECT_EQ(recommendSharePermissions(cfg).mode, c.mode) << c.readOnly << "/" << c.guestOK;
  }
}

// A lone group gets the folder's group; a substitution or a netgroup names
// nothing chown knows, so the folder goes to the users group.
TEST(RecommendSharePermissions, OwnerOnlyForAnAccount) {
  struct Case {
    std::string entry;
    std::string owner;
    std::string group;
  };
  // A plain account becomes both owner and group; @name or +name gives that group and no owner; &
  // netgroups and anything with % fall back to users. Every case is writable without guest, hence
  // 0770 throughout.
  const Case cases[] = {
      {"alice", "alice", "alice"}, {"@staff", "", "staff"}, {"+staff", "", "staff"},
      {"&net", "", "users"},       {"%S", "", "users"},     {"@%G", "", "users"},
  };
  for (const auto& c : cases) {
    ShareConfig cfg{"Media", "/srv/media", "", "yes", "no", "no", {c.entry}};
    PermissionRecommendation rec = recommendSharePermissions(cfg);
    EXPECT_EQ(rec.owner, c.owner) << c.entry;
    EXPECT_EQ(rec.group, c.group) << c.entry;
    EXPECT_EQ(rec.mode, "0770") << c.entry;
  }
}

}  // namespace
}  // namespace tarnwick
