/*
 * Checks parseShareDocument, which turns a YAML or JSON share document into DesiredShare records
 * or into an error whose message says where and why it refused. It also checks plainScalarKind,
 * which classes an unquoted YAML scalar. The same share written in YAML and in JSON must give
 * identical fields. The refusal tests match only a fragment of each message, so messages may gain
 * words, but the fragments that locate a fault by line, share and field must stay.
 */
#include "formats/share_document.hpp"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(ShareDocument, ReadsEveryFieldFromYamlAndFromJson) {
  // The YAML 1.1 words yes, off and no are accepted for the boolean fields. Under settings, a
  // boolean becomes yes or no, a number becomes its digits, a list is joined with a comma and a
  // space, and null is kept as no value.
  const std::string yaml = R"(shares:
  - name: docs
    path: /srv/docs
    comment: "Team documents"
    browseable: yes
    read_only: false
    guest_ok: off
    valid_users: [alice, "@staff"]
    settings:
      create mask: "0660"
      max connections: 10
      oplocks: no
      hosts allow: [127.0.0.1, 10.0.0.1]
      hosts deny: null
    create_folder: true
    apply_permissions: false
    acl: ["g:sales:rwx", "u:ann:r-x"]
    default_acl: ["g:sales:rwx"]
    acl_inside: yes
    share_access: ["Everyone:READ"]
    windows_permissions: false
)";
  const std::string json =
      R"({"shares": [{"name": "docs", "path": "/srv/docs", "comment": "Team documents", "browseable": true,
  "read_only": false, "guest_ok": false, "valid_users": ["alice", "@staff"],
  "settings": {"create mask": "0660", "max connections": 10, "oplocks": false,
               "hosts allow": ["127.0.0.1", "10.0.0.1"], "hosts deny": null},
  "create_folder": true, "apply_permissions": false, "acl": ["g:sales:rwx", "u:ann:r-x"],
  "default_acl": ["g:sales:rwx"], "acl_inside": true, "share_access": ["Everyone:READ"],
  "windows_permissions": false}]})";
  // One set of expectations over both texts shows that the YAML and JSON readings agree field by
  // field.
  for (const std::string& text : {yaml, json}) {
    auto doc = parseShareDocument(text);
    // The parser's own message is streamed, so a broken fixture explains itself.
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->shares.size(), 1U);
    const DesiredShare& s = doc->shares[0];
    EXPECT_EQ(s.name, "docs");
    EXPECT_EQ(s.path, "/srv/docs");
    EXPECT_EQ(s.comment, "Team documents");
    EXPECT_EQ(s.browseable, true);
    EXPECT_EQ(s.readOnly, false);
    EXPECT_EQ(s.guestOK, false);
    EXPECT_EQ(s.validUsers, (std::vector<std::string>{"alice", "@staff"}));
    using Setting = std::pair<std::string, std::optional<std::string>>;
    // Settings keep their document order rather than a sorted one. A null value stays std::nullopt
    // instead of becoming an empty string, and JSON false under settings becomes "no", just as
    // YAML no does.
    EXPECT_EQ(s.settings, (std::vector<Setting>{{"create mask", "0660"},
                                                {"max connections", "10"},
                                                {"oplocks", "no"},
                                                {"hosts allow", "127.0.0.1, 10.0.0.1"},
                                                {"hosts deny", std::nullopt}}));
    EXPECT_TRUE(s.createFolder);
    EXPECT_FALSE(s.applyPermissions);
    EXPECT_EQ(s.acl, (std::vector<std::string>{"g:sales:rwx", "u:ann:r-x"}));
    EXPECT_EQ(s.defaultAcl, std::vector<std::string>{"g:sales:rwx"});
    EXPECT_TRUE(s.aclInside);
    EXPECT_EQ(s.shareAccess, std::vector<std::string>{"Everyone:READ"});
    EXPECT_EQ(s.windowsPermissions, false);
  }
}

// Each refusal names the line, the share and the field; a value YAML reads
// otherwise than it is written is refused, never rewritten.
TEST(ShareDocument, RefusesWrongTypesAndShapesNamingShareAndField) {
  const std::pair<std::string, std::string> cases[] = {
      {"shares:\n  - name: docs\n    path: /srv/docs\n    settings:\n      create mask: 0660\n",
       "line 5: share \"docs\": settings \"create mask\": YAML reads 0660 as the number 432, not as the text "
       "written: write it in quotes, \"0660\""},
      {"shares:\n  - name: docs\n    settings:\n      max connections: 1.5\n",
       "settings \"max connections\""},
      {"shares:\n  - name: docs\n    settings:\n      hosts allow: 0x10\n", "the number 16"},
      {"shares:\n  - name: docs\n    read_only: \"no\"\n", "read_only: needs true or false, not a text"},
      {"shares:\n  - name: docs\n    read_only: 0\n", "read_only: needs true or false"},
      {"shares:\n  - name: docs\n    valid_users: alice bob\n", "valid_users: needs a list, not a text"},
      {"shares:\n  - name: docs\n    valid_users: [alice, 12]\n", "valid_users: needs a text"},
      {"shares:\n  - name: 2024\n    path: /srv\n", "name: needs a text, and YAML reads a number"},
      {"shares:\n  - name: docs\n    path: yes\n", "path: needs a text"},
      {"shares:\n  - name: docs\n    writable: true\n", "share \"docs\": unknown key \"writable\""},
      {"shares:\n  - name: docs\n    path: /a\n    path: /b\n", "the key \"path\" is given twice"},
      {"shares:\n  - name: docs\n    path: /a\n  - name: DOCS\n    path: /b\n",
       "line 4: share \"DOCS\" is named twice (first on line 2)"},
      {"shares:\n  - path: /a\n", "share 1: has no name"},
      {"share:\n  - name: docs\n", "unknown key \"share\""},
      {"shares: docs\n", "shares: needs a list of shares"},
      {"", "the document is empty"},
      {"shares: [\n", "line 2"},
      {"shares: []\n---\nshares: []\n", "more than one YAML document"},
      {"shares:\n  - name: docs\n    path: !!str 12\n", "path"},
      {"shares:\n  - name: docs\n    comment: !!binary aGk=\n", "explicit YAML tags are not read"},
      {"shares:\n  - name: docs\n    valid_users: [\"a\\\"b\"]\n", "cannot hold a double quote"},
      {"shares:\n  - name: docs\n    comment: \"\xff\"\n", "line 3, column 15: invalid leading UTF-8 octet"},
      // One entry an item: a text is not split at its commas.
      {"shares:\n  - name: docs\n    acl: g:sales:rwx\n", "acl: needs a list, not a text"},
      {"shares:\n  - name: docs\n    acl: [\"g:sales:rwx,g:staff:rwx\"]\n", "acl: an item is one entry"},
      {"shares:\n  - name: docs\n    share_access: [\"a:READ,b:FULL\"]\n",
       "share_access: an item is one entry"},
      {"shares:\n  - name: docs\n    default_acl: [7]\n", "default_acl: needs a text"},
      {"shares:\n  - name: docs\n    windows_permissions: \"on\"\n",
       "windows_permissions: needs true or false"},
  };
  for (const auto& [text, said] : cases) {
    auto doc = parseShareDocument(text);
    // ASSERT_FALSE ends the case before error() would be read from a successful parse.
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().message().find(said), std::string::npos) << text << "\n" << doc.error().message();
  }
}

// The protection switches of shares set, with the same strictness: a recycle
// bin is a number of days or false, and nothing YAML reads another way.
TEST(ShareDocument, ReadsTheProtectionSwitchesOrRefusesTheirWrongTypes) {
  // The three shares cover every shape of recycle_bin: 30 keeps deleted files for 30 days, off
  // means no recycle bin, and 0 is a valid number of days. Films omits previous_versions and
  // audit, and both are expected to read as false.
  const std::string yaml =
      "shares:\n  - name: docs\n    previous_versions: true\n    recycle_bin: 30\n    audit: yes\n"
      "  - name: music\n    previous_versions: false\n    recycle_bin: off\n    audit: false\n"
      "  - name: films\n    recycle_bin: 0\n";
  const std::string json =
      R"({"shares": [{"name": "docs", "previous_versions": true, "recycle_bin": 30, "audit": true},
  {"name": "music", "previous_versions": false, "recycle_bin": false, "audit": false},
  {"name": "films", "recycle_bin": 0}]})";
  for (const std::string& text : {yaml, json}) {
    auto doc = parseShareDocument(text);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->shares.size(), 3U);
    EXPECT_EQ(doc->shares[0].previousVersions, true);
    // recycleDays nests two optionals. Here the outer one holds 30, while music's holds an empty
    // inner optional, which is how false or off is kept apart from 0 days.
    EXPECT_EQ(doc->shares[0].recycleDays, std::optional<std::optional<int>>(30));
    EXPECT_EQ(doc->shares[0].audit, true);
    EXPECT_EQ(doc->shares[1].previousVersions, false);
    EXPECT_EQ(doc->shares[1].recycleDays, std::optional<std::optional<int>>(std::optional<int>()));
    EXPECT_EQ(doc->shares[1].audit, false);
    EXPECT_EQ(doc->shares[2].recycleDays, std::optional<std::optional<int>>(0));
    EXPECT_FALSE(doc->shares[2].previousVersions);
    EXPECT_FALSE(doc->shares[2].audit);
  }
  // A quoted "30", true, -1, 36501, 7.5 and a list are all refused, so the accepted days lie
  // between 0 and at most 36500. 030 is refused with the number 24, the octal value YAML gives it,
  // so a day count with a leading zero is never misread. The switches take only true or false and
  // refuse text or 1.
  const std::pair<std::string, std::string> refused[] = {
      {"shares:\n  - name: docs\n    recycle_bin: \"30\"\n",
       "line 3: share \"docs\": recycle_bin: needs a number of days (0 keeps deleted files for ever) or "
       "false for "
       "no recycle bin, not a text"},
      {"shares:\n  - name: docs\n    recycle_bin: true\n", "recycle_bin: needs a number of days"},
      {"shares:\n  - name: docs\n    recycle_bin: 030\n", "not the number 24"},
      {"shares:\n  - name: docs\n    recycle_bin: -1\n", "recycle_bin: needs a number of days"},
      {"shares:\n  - name: docs\n    recycle_bin: 36501\n", "recycle_bin: needs a number of days"},
      {"shares:\n  - name: docs\n    recycle_bin: 7.5\n", "recycle_bin: needs a number of days"},
      {"shares:\n  - name: docs\n    recycle_bin: [7]\n", "not a list"},
      {"shares:\n  - name: docs\n    previous_versions: auto\n",
       "previous_versions: needs true or false, not a text"},
      {"shares:\n  - name: docs\n    audit: \"on\"\n", "audit: needs true or false, not a text"},
      {"shares:\n  - name: docs\n    audit: 1\n", "audit: needs true or false"},
  };
  // Each refusal must both fail and carry its fragment; the whole message is printed when the
  // fragment is missing.
  for (const auto& [text, said] : refused) {
    auto doc = parseShareDocument(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().message().find(said), std::string::npos) << text << "\n" << doc.error().message();
  }
}

// The cases follow YAML 1.1 resolution. yes and Off are booleans while y stays text. A leading 0
// means octal, so 0660 is an integer but 0999 is text, and underscores, 0b, 0x and the sexagesimal
// 1:30 are integers. 1e3 without a dot is text while 1.0e+3 is a float, and dotted addresses and
// paths stay text, so they need no quotes.
TEST(ShareDocument, PlainScalarsResolveAsYamlOneOneDoes) {
  const std::pair<std::string_view, PlainKind> cases[] = {
      {"", PlainKind::Null},          {"~", PlainKind::Null},         {"null", PlainKind::Null},
      {"yes", PlainKind::Bool},       {"Off", PlainKind::Bool},       {"y", PlainKind::Text},
      {"0660", PlainKind::Int},       {"-12", PlainKind::Int},        {"1_000", PlainKind::Int},
      {"0b101", PlainKind::Int},      {"1:30", PlainKind::Int},       {"0x1F", PlainKind::Int},
      {"1.5", PlainKind::Float},      {".inf", PlainKind::Float},     {"1.0e+3", PlainKind::Float},
      {"1e3", PlainKind::Text},       {"0999", PlainKind::Text},      {"10.0.0.1", PlainKind::Text},
      {"/srv/docs", PlainKind::Text}, {"127.0.0.1", PlainKind::Text}, {"0.5.", PlainKind::Text},
  };
  for (const auto& [text, kind] : cases) {
    EXPECT_EQ(plainScalarKind(text), kind) << text;
  }
}

}  // namespace
}  // namespace tarnwick::test
