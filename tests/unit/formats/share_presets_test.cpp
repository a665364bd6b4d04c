/*
 * Tests the share presets. presetSettings turns a PresetKind plus the account, group and size of a
 * PresetInput into smb.conf settings and a folder owner, mode and ACLs. recognisePreset works back
 * from a parsed section to the preset and its folder, and presetPermissions reads a section's
 * ownership and mode. The tests check every setting against the saved parameter table, refuse
 * unusable names and round-trip each preset through text and parseConfig. Finally they load each
 * preset in testparm through the TestparmJudge fixture and compare what Samba prints with what was
 * written.
 */
#include "formats/share_presets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/text.hpp"
#include "formats/samba_params.hpp"
#include "testparm_judge.hpp"

namespace tarnwick::test {
namespace {

// A valid account, group and size used wherever a test needs ordinary input; 1T is a size the Time
// Machine preset accepts.
const PresetInput kInput{"alice", "staff", "1T"};

TEST(SharePresets, EverySettingIsOneSambaReadsInAShare) {
  const auto& table = savedParameterTable();
  // Fixed at five, so an added preset fails here until the tests below are checked against it.
  ASSERT_EQ(sharePresets().size(), 5u);
  for (const auto& preset : sharePresets()) {
    SCOPED_TRACE(std::string(preset.name));
    EXPECT_FALSE(preset.description.empty());
    auto result = presetSettings(preset.kind, kInput);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_FALSE(result->settings.empty());
    for (const auto& [key, value] : result->settings) {
      SCOPED_TRACE(key + " = " + value);
      // checkShareKey must accept each key as a share parameter. Requiring the same name and no
      // inversion rules out synonyms and inverted aliases.
      auto check = checkShareKey(table, key);
      ASSERT_TRUE(check.has_value()) << check.error().message();
      EXPECT_EQ(check->name, key);  // written under the parameter's own name
      EXPECT_FALSE(check->inverted);
      // checkValue must accept the value for that parameter's type.
      EXPECT_TRUE(checkValue(*check, value).has_value());
    }
  }
}

TEST(SharePresets, RefusesMissingOrUnreadableNames) {
  struct Case {
    PresetKind kind;
    PresetInput input;
    const char* message;
  };
  // Blank or whitespace-only names count as missing, and the drop box with nothing given complains
  // first about its group. A space, a comma, a % substitution, a leading @ or a trailing backslash
  // makes a name unreadable in a Samba list. Unlike 1T, neither lots nor 1TB is a size.
  const Case cases[] = {
      {PresetKind::PrivateShare, {"", "staff", ""}, "needs an account"},
      {PresetKind::TimeMachine, {"  ", "", ""}, "needs an account"},
      {PresetKind::GroupFolder, {"alice", "", ""}, "needs a group"},
      {PresetKind::GuestDropBox, {"", "", ""}, "needs a group"},
      {PresetKind::PrivateShare, {"al ice", "", ""}, "\"al ice\" is not a name Samba can read in a list"},
      {PresetKind::PrivateShare, {"alice,bob", "", ""}, "not a name"},
      {PresetKind::PrivateShare, {"%U", "", ""}, "not a name"},
      {PresetKind::GroupFolder, {"", "@staff", ""}, "not a name"},
      {PresetKind::GroupFolder, {"", "staff\\", ""}, "not a name"},
      {PresetKind::TimeMachine, {"alice", "", "lots"}, "is not a size"},
      {PresetKind::TimeMachine, {"alice", "", "1TB"}, "is not a size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = presetSettings(c.kind, c.input);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message().find(c.message), std::string::npos) << result.error().message();
  }
  // Names a preset does not use are not asked for; a Time Machine share without a limit has none.
  EXPECT_TRUE(presetSettings(PresetKind::ReadOnlyShare, {}).has_value());
  // Without a size, the Time Machine preset writes no max size line at all rather than an empty
  // one.
  auto unlimited = presetSettings(PresetKind::TimeMachine, {"alice", "", ""});
  ASSERT_TRUE(unlimited.has_value());
  for (const auto& s : unlimited->settings) {
    EXPECT_NE(s.key, "fruit:time machine max size");
  }
}

// --- a share made from a preset is known again by its settings -------------------

Section sectionOf(const std::vector<PresetSetting>& settings) {
  // A fixed path is put first, so the settings sit in a share as they would in a real file.
  std::string text = "[share]\n    path = /srv/share\n";
  for (const auto& [key, value] : settings) {
    text += "    " + key + " = " + value + "\n";
  }
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value());
  // On a parse failure, EXPECT_TRUE records the fault and an empty Section is returned, so the
  // caller carries on and fails on its own checks.
  return doc ? *doc->sections.front() : Section();
}

TEST(RecognisePreset, EveryPresetIsKnownWithTheFolderItNeedsButAReadOnlyShareWithoutWriters) {
  // The three inputs are one group, two comma-separated groups and no group.
  const PresetInput twoGroups{"alice", "staff, sales", ""};
  const PresetInput noGroup{"alice", "", ""};
  for (const auto& preset : sharePresets()) {
    for (const PresetInput* input : {&kInput, &twoGroups, &noGroup}) {
      SCOPED_TRACE(std::string(preset.name) + " for " + input->group);
      auto made = presetSettings(preset.kind, *input);
      // A refusal is accepted only for two groups on a preset other than the group folder, or for
      // no group on a preset that needs one; any other refusal fails.
      if (!made) {
        // Only the group folder takes several groups, and it and the drop box need one.
        EXPECT_TRUE((input == &twoGroups && preset.kind != PresetKind::GroupFolder) ||
                    (input == &noGroup && sharePreset(preset.kind).needsGroup))
            << made.error().message();
        continue;
      }
      // The round trip goes through text, so recognisePreset sees only what an smb.conf section
      // holds.
      auto known = recognisePreset(sectionOf(made->settings));
      // Without a group, the read-only preset writes no write list, and its remaining settings
      // would match any read-only share, so recognition must fail.
      if (preset.kind == PresetKind::ReadOnlyShare && input->group.empty()) {
        EXPECT_FALSE(known.has_value()) << "any read-only share would look like it";
        continue;
      }
      ASSERT_TRUE(known.has_value());
      EXPECT_EQ(known->kind, preset.kind);
      EXPECT_EQ(known->folder.owner, made->folder.owner);
      EXPECT_EQ(known->folder.mode, made->folder.mode);
      EXPECT_EQ(known->folder.acl, made->folder.acl);
      EXPECT_EQ(known->folder.defaultAcl, made->folder.defaultAcl);
      // The drop box's readers are named only by the folder's group.
      EXPECT_EQ(known->folder.group, preset.kind == PresetKind::GuestDropBox ? "" : made->folder.group);
    }
  }
}

// Where the mode cannot hold what a preset needs, its folder gets ACL entries.
TEST(SharePresets, ACLsWhereTheModeCannotSayIt) {
  const std::vector<AclEntry> rw = {{AclTag::Group, "sales", 7}};
  // The groups may be separated by a space as well as a comma. The first becomes the folder's
  // owning group, and the others get named ACL entries.
  auto group = presetSettings(PresetKind::GroupFolder, {"", "staff sales", ""});
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->folder.group, "staff");
  // 02770 is setgid with rwx for owner and group and nothing for others. The sales access that the
  // mode cannot hold goes into acl, and for new files into defaultAcl, which restates the owner,
  // owning group and other entries before the named group.
  EXPECT_EQ(group->folder.mode, 02770u);
  EXPECT_EQ(group->folder.acl, rw);
  EXPECT_EQ(group->folder.defaultAcl, (std::vector<AclEntry>{{AclTag::Owner, "", 7},
                                                             {AclTag::OwningGroup, "", 7},
                                                             {AclTag::Other, "", 0},
                                                             {AclTag::Group, "sales", 7}}));
  // Returns the first value written under a key, or "(none)", so a missing setting compares as an
  // ordinary string.
  const auto setting = [](const PresetSettings& p, const std::string& key) {
    for (const auto& s : p.settings) {
      if (s.key == key) {
        return s.value;
      }
    }
    return std::string("(none)");
  };
  // Both groups are listed with @ in valid users, and inherit acls makes Samba apply the folder's
  // ACLs to new files.
  EXPECT_EQ(setting(*group, "valid users"), "@staff, @sales");
  EXPECT_EQ(setting(*group, "inherit acls"), "yes");
  // force group would let a member of sales act as staff everywhere.
  EXPECT_EQ(setting(*group, "force group"), "(none)");

  auto readOnly = presetSettings(PresetKind::ReadOnlyShare, {"", "editors", ""});
  ASSERT_TRUE(readOnly.has_value());
  EXPECT_EQ(setting(*readOnly, "write list"), "@editors");
  EXPECT_EQ(readOnly->folder.group, "editors");
  // 02775 adds read and traverse for others. With a single writing group there are no named
  // entries, so defaultAcl holds only the three base ones.
  EXPECT_EQ(readOnly->folder.mode, 02775u);
  EXPECT_TRUE(readOnly->folder.acl.empty());
  EXPECT_EQ(readOnly->folder.defaultAcl.size(), 3u);

  auto drop = presetSettings(PresetKind::GuestDropBox, kInput);
  ASSERT_TRUE(drop.has_value());
  // The drop box's default ACL gives the owning group 5, read and traverse without write, and
  // others nothing.
  EXPECT_EQ(
      drop->folder.defaultAcl,
      (std::vector<AclEntry>{{AclTag::Owner, "", 7}, {AclTag::OwningGroup, "", 5}, {AclTag::Other, "", 0}}));

  // The single-group folder is as it was: its mode says everything.
  auto one = presetSettings(PresetKind::GroupFolder, kInput);
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->folder.acl.empty() && one->folder.defaultAcl.empty());
  EXPECT_EQ(setting(*one, "force group"), "staff");
  // A newline in a later group is refused too, not only in the first.
  EXPECT_FALSE(presetSettings(PresetKind::GroupFolder, {"", "staff, bad\nname", ""}).has_value());
}

TEST(RecognisePreset, ASettingChangedSinceOrWordedOtherwiseDecides) {
  auto group = presetSettings(PresetKind::GroupFolder, kInput);
  ASSERT_TRUE(group.has_value());
  struct Case {
    const char* what;
    std::string extra;  // lines added after the preset's
    std::optional<PresetKind> kind;
  };
  // A second create mask comes after the preset's; since the last line wins, the share is no
  // longer the preset. read only = false says the same as the preset's value in other words, so it
  // still matches.
  const Case cases[] = {
      {"a later line wins over the preset's", "    create mask = 0666\n", std::nullopt},
      {"another boolean word for the same value", "    read only = false\n", PresetKind::GroupFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section = sectionOf(group->settings);
    auto extra = parseConfig("[x]\n" + c.extra);
    ASSERT_TRUE(extra.has_value());
    for (const auto& line : extra->sections.front()->lines) {
      section.lines.push_back(line);
    }
    auto known = recognisePreset(section);
    EXPECT_EQ(known ? std::optional(known->kind) : std::nullopt, c.kind);
  }
  // A section holding only valid users and read only matches no preset.
  EXPECT_FALSE(recognisePreset(sectionOf({{"valid users", "alice"}, {"read only", "no"}})).has_value());
  auto rec = presetPermissions(sectionOf(group->settings));
  ASSERT_TRUE(rec.has_value());
  // The mode comes back as octal text without a leading zero, and the owner is root with the
  // preset's group.
  EXPECT_EQ(rec->mode, "2770");
  EXPECT_EQ(rec->owner + ":" + rec->group, "root:staff");
}

// --- testparm judges every preset ---------------------------------------------

class PresetsAgainstSamba : public TestparmJudge {};

// The share's settings as testparm -s prints them (those that differ from Samba's defaults).
std::map<std::string, std::string> printedSettings(const std::string& report, const std::string& share) {
  std::map<std::string, std::string> settings;
  bool inside = false;
  // The report is read line by line. A [name] header turns inside on only for the wanted share,
  // and each key = value line inside it is split at its first " = ". A later duplicate key
  // overwrites an earlier one.
  for (std::size_t pos = 0; pos < report.size();) {
    std::size_t end = report.find('\n', pos);
    std::string line = report.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // When no newline remains, pos jumps to the end, so the last unterminated line is read and the
    // loop stops.
    pos = end == std::string::npos ? report.size() : end + 1;
    std::string trimmed = trim(line);
    if (trimmed.starts_with('[')) {
      inside = trimmed == "[" + share + "]";
    } else if (inside && trimmed.find(" = ") != std::string::npos) {
      settings[trimmed.substr(0, trimmed.find(" = "))] = trimmed.substr(trimmed.find(" = ") + 3);
    }
  }
  return settings;
}

bool sameValue(const Parameter* param, const std::string& want, const std::string& got) {
  // Booleans compare by meaning, so yes and true match, and a wanted value that is no boolean
  // never matches. Octal values compare as numbers, so 0660 and 660 match. Any other type, or a
  // key missing from the table (a null param), needs identical text.
  if (param != nullptr && (param->type == ParameterType::Bool || param->type == ParameterType::BoolRev)) {
    return parseSambaBool(want).has_value() && parseSambaBool(want) == parseSambaBool(got);
  }
  if (param != nullptr && param->type == ParameterType::Octal) {
    return std::stoul(want, nullptr, 8) == std::stoul(got, nullptr, 8);
  }
  return want == got;
}

TEST_F(PresetsAgainstSamba, EveryPresetLoadsWithItsSettings) {
  const auto& table = savedParameterTable();
  for (const auto& preset : sharePresets()) {
    SCOPED_TRACE(std::string(preset.name));
    auto result = presetSettings(preset.kind, kInput);
    ASSERT_TRUE(result.has_value());
    // A minimal global section comes before the preset share, which gets path /tmp, so testparm
    // loads a complete file.
    std::string text = "[global]\n    workgroup = WORKGROUP\n\n[preset]\n    path = /tmp\n";
    for (const auto& [key, value] : result->settings) {
      text += "    " + key + " = " + value + "\n";
    }
    std::string conf = writeConf("preset.conf", text);
    auto loaded = load(conf);
    // Exit status 0 means testparm accepted the file; the text is streamed to show which one
    // failed.
    ASSERT_EQ(loaded.status, 0) << text;
    auto printed = printedSettings(loaded.output, "preset");
    for (const auto& [key, value] : result->settings) {
      SCOPED_TRACE(key);
      // A setting equal to Samba's default is not printed; ask for it by name then.
      auto it = printed.find(key);
      std::string got = it != printed.end() ? it->second : valueOf(conf, "preset", key);
      // table.find gives null for a key it does not know, and sameValue then falls back to
      // comparing the exact text.
      EXPECT_TRUE(sameValue(table.find(key), value, got)) << "wrote " << value << ", Samba read " << got;
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
