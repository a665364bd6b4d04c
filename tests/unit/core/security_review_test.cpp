/*
 * Runs reviewSecurity over parsed configurations and compares its findings, written as
 * "Kind:section", against expected lists. Folder modes come from a map through a lookup function.
 * Further tests apply each finding's setting fix through saferSettingPlan and applyPlan and check
 * the resulting text. A final test loads the files before and after the fixes through the testparm
 * judge, so what Samba actually reads is compared too.
 */
#include "formats/security_review.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/text.hpp"
#include "core/edits.hpp"
#include "formats/samba_params.hpp"
#include "formats/share_presets.hpp"
#include "unit/formats/testparm_judge.hpp"

namespace tarnwick::test {
namespace {

// Short labels that keep the expected lists readable. A value outside the listed enumerators gives
// "?".
std::string kindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::SMB1Allowed:
      return "SMB1";
    case FindingKind::NTLMv1Accepted:
      return "NTLMv1";
    case FindingKind::MapToGuest:
      return "MapToGuest";
    case FindingKind::NoHostsAllow:
      return "NoHostsAllow";
    case FindingKind::WritableGuestShare:
      return "GuestWritable";
    case FindingKind::WorldWritableFolder:
      return "WorldWritable";
    case FindingKind::SystemFolder:
      return "SystemFolder";
    case FindingKind::UsershareGuests:
      return "UsershareGuests";
    case FindingKind::LanmanAuth:
      return "LanmanAuth";
    case FindingKind::SigningDisabled:
      return "SigningDisabled";
    case FindingKind::RootCommand:
      return "RootCommand";
  }
  return "?";
}

using Folders = std::map<std::string, unsigned>;

// The map is copied into the lambda, so the lookup outlives the caller's map. A path not in the
// map gives no mode.
FolderModeLookup lookupIn(const Folders& folders) {
  return [folders](const std::string& path) -> std::optional<FolderMode> {
    auto it = folders.find(path);
    return it == folders.end() ? std::nullopt : std::optional(FolderMode{it->second});
  };
}

// "Kind:section" for every finding, in order.
std::vector<std::string> review(const std::string& text, const Folders& folders = {}) {
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value());
  std::vector<std::string> found;
  for (const auto& f : reviewSecurity(*doc, lookupIn(folders))) {
    found.push_back(kindName(f.kind) + ":" + f.section);
    // Every finding must explain itself, so an empty summary or why fails here and not just in the
    // list comparison.
    EXPECT_FALSE(f.summary.empty());
    EXPECT_FALSE(f.why.empty());
  }
  return found;
}

using Found = std::vector<std::string>;

// Parameter names match without case and through their synonyms, and the last valid line wins. In
// "last valid line wins", SMB1 is not read as a protocol value, so NT1 stays in force. [globals]
// counts as [global], and a global-only setting inside a share is ignored.
TEST(SecurityReview, ServerSettingsAsSambaReadsThem) {
  struct Case {
    const char* name;
    std::string conf;
    Found want;
  };
  const std::string share = "[data]\n path = /srv/data\n read only = no\n";
  const Case cases[] = {
      {"defaults are safe", "[global]\n workgroup = W\n" + share, {}},
      {"NT1", "[global]\n server min protocol = NT1\n" + share, {"SMB1:global"}},
      {"synonym, any case", "[Global]\n Min Protocol = lanman2\n", {"SMB1:Global"}},
      {"CORE+", "[global]\n server min protocol = CORE+\n", {"SMB1:global"}},
      {"SMB2 and default are fine",
       "[global]\n server min protocol = SMB2\n[x]\n path=/srv/x\n"
       "[global]\n client min protocol = NT1\n",
       {}},
      {"last line wins", "[global]\n server min protocol = NT1\n min protocol = SMB3\n", {}},
      {"last valid line wins",
       "[global]\n min protocol = SMB3\n server min protocol = NT1\n"
       " server min protocol = SMB1\n",
       {"SMB1:global"}},
      {"[globals] is [global]", "[globals]\n server min protocol = NT1\n", {"SMB1:globals"}},
      {"a global setting in a share is ignored", share + " server min protocol = NT1\n", {}},
      {"ntlm auth = yes", "[global]\n ntlm auth = yes\n", {"NTLMv1:global"}},
      {"ntlm auth = NTLMv1-Permitted", "[global]\n ntlm auth = NTLMv1-Permitted\n", {"NTLMv1:global"}},
      {"ntlm auth = ntlmv2-only", "[global]\n ntlm auth = ntlmv2-only\n", {}},
      {"ntlm auth = on is not a value of ntlm auth", "[global]\n ntlm auth = on\n", {}},
      {"commented out", "[global]\n ; ntlm auth = yes\n # server min protocol = NT1\n", {}},
      // Debian's stock file: any local account could publish a guest share.
      {"usershare allow guests", "[global]\n usershare allow guests = yes\n", {"UsershareGuests:global"}},
      {"lanman auth", "[global]\n lanman auth = Yes\n", {"LanmanAuth:global"}},
      {"server signing", "[global]\n server signing = disabled\n", {"SigningDisabled:global"}},
      {"commands run as root",
       "[global]\n workgroup = W\n[data]\n path = /srv/data\n root preexec = /usr/local/bin/x\n"
       " magic script = go.sh\n",
       {"RootCommand:data", "RootCommand:data"}},
      // The registry is root's own database, not a file: only an include of
      // a file reads settings someone else may have written.
      {"an include of the registry and one of a file",
       "[global]\n workgroup = W\n include = Registry \n[data]\n path = /srv/data\n"
       "[more]\n include = /srv/more.conf\n",
       {"RootCommand:more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(review(c.conf), c.want);
  }
}

// NoHostsAllow is reported on global when any available guest share lacks hosts allow, whether it
// is writable or not. GuestWritable needs guest access and write access together, after synonyms,
// inverse synonyms and inheritance from [global] are resolved.
TEST(SecurityReview, GuestsAndWritableShares) {
  struct Case {
    const char* name;
    std::string conf;
    Found want;
  };
  const std::string global = "[global]\n workgroup = W\n";
  const Case cases[] = {
      {"writable guest share",
       global + "[pub]\n path = /srv/pub\n guest ok = yes\n read only = no\n",
       {"NoHostsAllow:global", "GuestWritable:pub"}},
      {"through synonyms",
       global + "[pub]\n path = /srv/pub\n public = on\n writeable = yes\n",
       {"NoHostsAllow:global", "GuestWritable:pub"}},
      {"an inverse synonym read last",
       global + "[pub]\n path = /srv/pub\n public = yes\n read only = no\n"
                " write ok = no\n",
       {"NoHostsAllow:global"}},
      {"guest ok = y is no boolean: Samba keeps no",
       global + "[pub]\n path = /srv/pub\n guest ok = y\n read only = no\n",
       {}},
      {"inherited from [global]",
       "[global]\n guest ok = yes\n[pub]\n path = /srv/pub\n writable = yes\n",
       {"NoHostsAllow:global", "GuestWritable:pub"}},
      {"duplicate sections merge",
       global + "[pub]\n path = /srv/pub\n guest ok = yes\n[PUB]\n read only = no\n",
       {"NoHostsAllow:global", "GuestWritable:pub"}},
      {"hosts allow in [global]",
       "[global]\n hosts allow = 192.168.1.0/24\n[pub]\n path = /srv/pub\n guest ok = yes\n",
       {}},
      {"hosts allow in the share",
       global + "[pub]\n path = /srv/pub\n guest ok = yes\n allow hosts = 10.0.0.0/8\n"
                "[two]\n path = /srv/two\n guest ok = yes\n",
       {"NoHostsAllow:global"}},
      {"a printer takes print jobs, not files",
       global + "[printers]\n path = /var/spool/samba\n printable = yes\n guest ok = yes\n read only = no\n",
       {"NoHostsAllow:global"}},
      {"unavailable share",
       global + "[pub]\n path = /srv/pub\n guest ok = yes\n read only = no\n available = no\n",
       {}},
      {"no path: unavailable", global + "[pub]\n guest ok = yes\n read only = no\n", {}},
      {"map to guest with a writable guest share",
       "[global]\n map to guest = bad user\n[pub]\n path = /srv/pub\n guest ok = yes\n read only = no\n",
       {"MapToGuest:global", "NoHostsAllow:global", "GuestWritable:pub"}},
      {"map to guest with read-only guest shares only",
       "[global]\n map to guest = Bad Password\n[pub]\n path = /srv/pub\n guest ok = yes\n",
       {"NoHostsAllow:global"}},
      {"map to guest = Never",
       "[global]\n map to guest = never\n[pub]\n path = /srv/pub\n guest ok = yes\n"
       " read only = no\n hosts allow = 127.0.0.1\n",
       {"GuestWritable:pub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(review(c.conf), c.want);
  }
}

// A world-writable folder without the sticky bit is reported, and the path is normalised before
// lookup. The sticky bit, group-only writing, an unknown mode and a path with a macro all give
// nothing. System folders and the folders inside /etc are reported, but data below /var and home
// folders are not.
TEST(SecurityReview, ShareFolders) {
  struct Case {
    const char* name;
    const char* path;
    Folders folders;
    Found want;
  };
  const Case cases[] = {
      {"world-writable", "/srv/data", {{"/srv/data", 0777}}, {"WorldWritable:data"}},
      {"world-writable, path not clean", "/srv//data/", {{"/srv/data", 02777}}, {"WorldWritable:data"}},
      {"sticky", "/srv/data", {{"/srv/data", 01777}}, {}},
      {"group-writable", "/srv/data", {{"/srv/data", 02770}}, {}},
      {"unknown folder", "/srv/data", {}, {}},
      {"macro in the path", "/srv/%U", {{"/srv/%U", 0777}}, {}},
      {"/", "/", {}, {"SystemFolder:data"}},
      {"/etc/", "/etc/", {}, {"SystemFolder:data"}},
      {"inside /etc", "/etc/samba", {}, {"SystemFolder:data"}},
      {"/var", "/var", {}, {"SystemFolder:data"}},
      {"/root/backup", "/root/backup", {}, {"SystemFolder:data"}},
      {"/usr", "/usr/", {}, {"SystemFolder:data"}},
      {"data below /var", "/var/lib/data", {}, {}},
      {"/srv", "/srv/data", {}, {}},
      {"/home/alice", "/home/alice", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(review(std::string("[data]\n read only = no\n path = ") + c.path + "\n", c.folders), c.want);
  }
  auto doc = parseConfig("[data]\n path = /srv/data\n");
  auto findings = reviewSecurity(*doc, lookupIn({{"/srv/data", 0777}}));
  ASSERT_EQ(findings.size(), 1u);
  // The folder fix proposes adding the sticky bit, so 0777 becomes 01777. It comes with no setting
  // fix.
  ASSERT_TRUE(findings[0].folderFix.has_value());
  EXPECT_EQ(findings[0].folderFix->path, "/srv/data");
  EXPECT_EQ(findings[0].folderFix->mode, 01777u);
  EXPECT_FALSE(findings[0].fix.has_value());
  // Without a folder lookup only the settings are judged.
  EXPECT_EQ(reviewSecurity(*doc, nullptr).size(), 0u);
}

TEST(SecurityReview, TheGuestDropBoxPresetIsNoWritableGuestShare) {
  // The preset's settings are appended to [drop], and its folder mode is fed to the lookup.
  auto preset = presetSettings(PresetKind::GuestDropBox, {"", "staff", ""});
  ASSERT_TRUE(preset.has_value());
  std::string conf = "[global]\n workgroup = W\n[drop]\n path = /srv/drop\n";
  for (const auto& [key, value] : preset->settings) {
    conf += " " + key + " = " + value + "\n";
  }
  Folders folder{{"/srv/drop", preset->folder.mode}};
  // As shipped, the preset gives only the hosts finding. Adding force user, or a sticky
  // world-writable folder, turns it into a writable guest share.
  EXPECT_EQ(review(conf, folder), (Found{"NoHostsAllow:global"}));
  // Acting as an account, guests could list what others dropped.
  EXPECT_EQ(review(conf + " force user = alice\n", folder),
            (Found{"NoHostsAllow:global", "GuestWritable:drop"}));
  // A folder guests may list is no drop box.
  EXPECT_EQ(review(conf, {{"/srv/drop", 01777}}), (Found{"NoHostsAllow:global", "GuestWritable:drop"}));
}

// Finds and applies fixes on one document in turn. The folder lookup is null, so only setting
// fixes occur.
std::string applyAll(const std::string& text) {
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value());
  for (const auto& f : reviewSecurity(*doc, nullptr)) {
    if (f.fix) {
      EXPECT_TRUE(applyPlan(*doc, saferSettingPlan(*f.fix), ParameterTable()));
    }
  }
  return doc->serialize();
}

// Each parameter's first spelling is rewritten in place under its canonical name with the new
// value, and later spellings are removed, even in [globals], which is left empty. "public" becomes
// "guest ok = no". Setting lines come back indented by four spaces, while the comment keeps its
// own indentation.
TEST(SaferSettingPlan, WritesWhatSambaWillReadAndNothingElse) {
  // Every spelling of the parameter goes, in every section of the name; the
  // first keeps its place; other lines stay as they were.
  EXPECT_EQ(applyAll("[global]\n"
                     "  # keep me\n"
                     "  min protocol = NT1\n"
                     "  workgroup = W\n"
                     "  ntlm auth = yes\n"
                     "[pub]\n"
                     "  path = /srv/pub\n"
                     "  public = yes\n"
                     "  writeable = yes\n"
                     "  hosts allow = 10.0.0.0/8\n"
                     "[globals]\n"
                     "  server min protocol = LANMAN1\n"),
            "[global]\n"
            "  # keep me\n"
            "    server min protocol = SMB2_02\n"
            "    workgroup = W\n"
            "    ntlm auth = ntlmv2-only\n"
            "\n"
            "[pub]\n"
            "    path = /srv/pub\n"
            "    guest ok = no\n"
            "    writeable = yes\n"
            "    hosts allow = 10.0.0.0/8\n"
            "\n"
            "[globals]\n");

  // A value inherited from [global] is overridden in the share.
  EXPECT_EQ(applyAll("[global]\n guest ok = yes\n[pub]\n path = /srv/pub\n read only = no\n"
                     " hosts allow = 10.0.0.1\n"),
            "[global]\n    guest ok = yes\n\n[pub]\n    path = /srv/pub\n    read only = no\n"
            "    hosts allow = 10.0.0.1\n    guest ok = no\n");

  // Without [global], one comes first.
  auto doc = parseConfig("# top\n[data]\n path = /srv/data\n");
  // With no [global], one is inserted after the leading comment and before the first share.
  ASSERT_TRUE(applyPlan(*doc, saferSettingPlan({"global", "ntlm auth", "ntlmv2-only"}), {}));
  EXPECT_EQ(doc->serialize(),
            "# top\n\n[global]\n    ntlm auth = ntlmv2-only\n\n[data]\n    path = /srv/data\n");
  // A plan for a section that does not exist fails with kNoSuchShare.
  EXPECT_TRUE(is(applyPlan(*doc, saferSettingPlan({"missing", "guest ok", "no"}), {}).error(), kNoSuchShare));

  // A section a caller still holds is not changed under it.
  auto held = doc->sections[0];
  ASSERT_TRUE(applyPlan(*doc, saferSettingPlan({"global", "ntlm auth", "disabled"}), {}));
  EXPECT_EQ(held->lines[0].value, "ntlmv2-only");
  EXPECT_EQ(doc->sections[0]->lines[0].value, "disabled");
}

class ReviewAgainstSamba : public TestparmJudge {};

// The judge's load status of 0 is taken to mean Samba accepted the file. valueOf gives what Samba
// reads, after synonyms and defaults are applied.
TEST_F(ReviewAgainstSamba, AfterTheFixesSambaReadsTheSaferValues) {
  const std::string text =
      "[global]\n"
      "  workgroup = W\n"
      "  min protocol = NT1\n"
      "  ntlm auth = yes\n"
      "  map to guest = Bad User\n"
      "[pub]\n"
      "  path = /tmp\n"
      "  public = yes\n"
      "  writeable = yes\n";
  std::string before = writeConf("unsafe.conf", text);
  ASSERT_EQ(load(before).status, 0);
  EXPECT_EQ(valueOf(before, "global", "server min protocol"), "NT1");
  EXPECT_EQ(review(text), (Found{"SMB1:global", "NTLMv1:global", "MapToGuest:global", "NoHostsAllow:global",
                                 "GuestWritable:pub"}));

  // The rewritten file must load too, so every fix has to produce text that Samba accepts.
  std::string fixed = applyAll(text);
  std::string after = writeConf("fixed.conf", fixed);
  ASSERT_EQ(load(after).status, 0) << fixed;
  EXPECT_EQ(valueOf(after, "global", "server min protocol"), "SMB2_02");
  EXPECT_EQ(valueOf(after, "global", "ntlm auth"), "ntlmv2-only");
  EXPECT_EQ(valueOf(after, "global", "map to guest"), "Never");
  EXPECT_EQ(parseSambaBool(valueOf(after, "pub", "guest ok")), false);
  EXPECT_EQ(parseSambaBool(valueOf(after, "pub", "read only")), false);  // still writable for accounts
  // After the fixes, reviewSecurity finds nothing. The guest share is still writable for accounts,
  // and that alone is not reported.
  EXPECT_EQ(review(fixed), Found{});
}

}  // namespace
}  // namespace tarnwick::test
