#include "workflows/share_settings.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.hpp"
#include "formats/share_presets.hpp"
#include "support/fakes.hpp"
#include "workflows/preset_dialog.hpp"
#include "workflows/protection.hpp"
#include "workflows/server_settings.hpp"
#include "workflows/shares.hpp"

namespace tarnwick::test {
namespace {

constexpr std::string_view kCtrlC = "\x03";

std::string answers(std::initializer_list<std::string_view> fields) {
  std::string keys;
  for (auto field : fields) {
    keys += field;
    keys += '\r';
  }
  return keys;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

const std::string& savedTableText() {
  static const std::string text =
      readFile(std::string(TARNWICK_TEST_DATA) + "/testparm/show-all-parameters-4.17.txt").value_or("");
  return text;
}

const ParameterTable& savedTable() {
  static const ParameterTable table = parseParameterTable(savedTableText()).value_or(ParameterTable());
  return table;
}

Document parse(std::string_view text) {
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : Document{};
}

// A TestApp whose testparm lists the saved table.
std::unique_ptr<TestApp> withTestparm(std::string keys) {
  auto t = std::make_unique<TestApp>(std::move(keys), std::set<std::string>{"sudo", "testparm"});
  t->runner->outputText = savedTableText();
  return t;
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
    "    read only = yes\n";

// --- the table ---

TEST(LoadParameterTable, ReadsTestparmsListOrWarnsOnceAndTakesNamesAsTyped) {
  auto t = withTestparm("");
  EXPECT_FALSE(loadParameterTable(t->app).empty());
  EXPECT_EQ(t->runner->lines, std::vector<std::string>{"testparm --show-all-parameters"});
  EXPECT_EQ(t->output(), "");

  TestApp missing("", {"sudo"});
  EXPECT_TRUE(loadParameterTable(missing.app).empty());
  EXPECT_TRUE(contains(missing.output(), "testparm is not installed")) << missing.output();
  EXPECT_TRUE(missing.runner->lines.empty());
}

// Two sessions of the dialogues with the account's cache folder: the second
// reads Samba's list from there, until testparm is another file.
TEST(LoadParameterTable, TheListIsKeptInTheCacheFolderWhileTestparmStaysTheSame) {
  TempDir dir;
  const std::string program = dir / "testparm";
  writeFixture(program, "#!/bin/sh\n", 0755);
  auto runner = std::make_shared<FakeRunner>();
  runner->outputText = savedTableText();
  auto session = [&] {
    const int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::string out;
    App app(Paths{.cache = dir / "home/.cache/tarnwick"},
            Services{.users = std::make_shared<FakeUsers>(),
                     .runner = runner,
                     .lookPath = [&](const std::string&) -> Result<std::string> { return program; },
                     .isRoot = [] { return false; }},
            Streams{.input = none, .output = none, .sink = [&](std::string_view text) { out.append(text); }});
    const std::size_t size = loadParameterTable(app).parameters().size();
    app.flush();
    ::close(none);
    EXPECT_EQ(out, "");
    return size;
  };
  const std::size_t size = session();
  ASSERT_GT(size, 400u);
  EXPECT_EQ(session(), size);
  EXPECT_EQ(runner->lines, std::vector<std::string>{"testparm --show-all-parameters"});

  writeFixture(program, "#!/bin/sh\n# Samba 4.18\n", 0755);
  EXPECT_EQ(session(), size);
  EXPECT_EQ(runner->lines.size(), 2u) << "a new testparm is asked again";
}

// --- the screen ---

TEST(EditSectionSettings, RefusedKeysAndValuesAreAskedAgainUntilSambaWouldReadThem) {
  // Add: a typo, a server-wide name, then vfs objects; add: read only = maybe,
  // then no; add: a module option; add: a deprecated one, named as such; back.
  auto t =
      withTestparm("a" + answers({"vfs objets", "workgroup", "vfs objects", "catia fruit streams_xattr"}) +
                   "a" + answers({"read only", "maybe", "no"}) + "a" +
                   answers({"fruit:time machine", "yes"}) + "a" + answers({"blocking locks", "no"}) + "b");
  Document doc = parse(kMacs);
  ASSERT_TRUE(editSectionSettings(t->app, doc, "macs", savedTable(), ParameterScope::Share));
  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "did you mean \"vfs objects\"")) << out;
  EXPECT_TRUE(contains(out, "server-wide setting")) << out;
  EXPECT_TRUE(contains(out, "\"maybe\" is not a yes/no value")) << out;
  EXPECT_TRUE(contains(out, "\"blocking locks\" is deprecated")) << out;
  EXPECT_EQ(doc.serialize(),
            "[global]\n    workgroup = HOME\n\n[Macs]\n# backups of the office Macs\n    path = /srv/macs\n"
            "    read only = no\n    comment = Macs\n    vfs objects = catia fruit streams_xattr\n"
            "    fruit:time machine = yes\n    blocking locks = no\n");
}

TEST(EditSectionSettings, ChangesAndRemovesAListedSettingAndTakesAnInverseSynonymTurnedRound) {
  // Row 2 is read only (as writeable and read only): remove it; then add
  // writable = yes, which Samba reads as read only = no; row 1 (path): change.
  auto t = withTestparm("2r" + std::string("a") + answers({"writable", "yes"}) + "1c" +
                        answers({"/srv/mac"}) + "b");
  Document doc = parse(kMacs);
  ASSERT_TRUE(editSectionSettings(t->app, doc, "Macs", savedTable(), ParameterScope::Share));
  EXPECT_EQ(doc.serialize(),
            "[global]\n    workgroup = HOME\n\n[Macs]\n# backups of the office Macs\n    path = /srv/mac\n"
            "    comment = Macs\n    read only = no\n");
}

TEST(EditSectionSettings, WithoutTheTableNamesAndValuesAreTakenAsTyped) {
  TestApp t("a" + answers({"colour", "blue"}) + "b", {"sudo"});
  Document doc = parse(kMacs);
  const ParameterTable table = loadParameterTable(t.app);
  ASSERT_TRUE(editSectionSettings(t.app, doc, "Macs", table, ParameterScope::Share));
  EXPECT_TRUE(doc.serialize().ends_with("    read only = yes\n    colour = blue\n")) << doc.serialize();
}

TEST(EditSectionSettings, ACancelAtTheListLeavesItButOneInAQuestionIsReturned) {
  auto t = withTestparm(std::string(kCtrlC));
  Document doc = parse(kMacs);
  EXPECT_TRUE(editSectionSettings(t->app, doc, "Macs", savedTable(), ParameterScope::Share));

  auto q = withTestparm("a" + std::string(kCtrlC));
  auto result = editSectionSettings(q->app, doc, "Macs", savedTable(), ParameterScope::Share);
  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), kCancelled));
  EXPECT_EQ(doc.serialize(), std::string(kMacs));
}

// --- server settings ---

TEST(ServerSettings, AMissingGlobalSectionIsMadeBeforeTheShares) {
  auto t = withTestparm("w" + answers({"OFFICE"}) + "b");
  Document doc = parse("[Data]\n    path = /srv/data\n");
  ASSERT_TRUE(runServerSettings(t->app, doc, loadParameterTable(t->app)));
  EXPECT_EQ(doc.serialize(), "[global]\n    workgroup = OFFICE\n\n[Data]\n    path = /srv/data\n");
}

TEST(SecurityReview, OffersEachFixAndWritesOnlyTheAcceptedOnes) {
  // Yes to SMB2, No to NTLMv2 only, Yes to closing the guest share.
  TestApp t("q" + std::string("yny"));  // q leaves the report
  Document doc = parse(
      "[global]\n    server min protocol = NT1\n    ntlm auth = yes\n\n"
      "[Public]\n    path = /nonexistent/public\n    guest ok = yes\n    read only = no\n");
  ASSERT_TRUE(runSecurityReview(t.app, doc));
  EXPECT_EQ(doc.serialize(),
            "[global]\n    server min protocol = SMB2_02\n    ntlm auth = yes\n\n"
            "[Public]\n    path = /nonexistent/public\n    guest ok = no\n    read only = no\n");
  const std::string out = t.output();
  for (const char* named : {"SMB1 is allowed", "NTLMv1 logins are accepted", "Guests may change files"}) {
    EXPECT_TRUE(contains(out, named)) << named << "\n" << out;
  }
}

// --- presets ---

TEST(AddShareWithPreset, TheFormStartsFromThePresetAndTheFolderIsPreparedAsItNeeds) {
  TempDir dir;
  const std::string folder = dir / "team";
  std::filesystem::create_directories(folder + "/.snapshots/@GMT-2026.01.02-03.04.05");
  // Group folder for staff; the form keeps every default; Yes to the folder;
  // then the switches the preset offers: Yes to previous versions, a bin of 7
  // days, Yes to the audit log, and No to writing the bin's rule
  // (/etc/tmpfiles.d is the machine's here).
  TestApp t("g" + answers({"staff"}) + "y" + answers({"Team", folder, "", "", "", "", ""}) + "y" + "y" +
                answers({"7"}) + "y" + "n",
            {"sudo"},
            /*root=*/true);
  Document doc = parse("[global]\n    workgroup = HOME\n");
  ASSERT_TRUE(addShareFromPreset(t.app, doc));
  auto section = doc.findSection("Team");
  ASSERT_TRUE(section);
  ASSERT_TRUE(recognisePreset(*section));
  EXPECT_EQ(recognisePreset(*section)->kind, PresetKind::GroupFolder);
  EXPECT_TRUE(contains(doc.serialize(), "valid users = @staff")) << doc.serialize();
  EXPECT_TRUE(contains(doc.serialize(), "vfs objects = full_audit shadow_copy2 recycle\n"))
      << doc.serialize();
  const std::string out = t.output();
  EXPECT_EQ(presetProtectionLine(PresetKind::GroupFolder),
            "After the form I offer previous versions (when the folder has snapshots), a recycle bin that "
            "keeps deleted files 30 days and an audit log.");
  EXPECT_TRUE(contains(out, "After the form I offer previous versions")) << "in the preset's panel\n" << out;
  EXPECT_TRUE(contains(out, "The folder " + folder + " has 1 snapshot in " + folder + "/.snapshots.")) << out;
  EXPECT_TRUE(contains(out, " - - - aM:7d")) << "the rule is shown before the question\n" << out;
  EXPECT_FALSE(contains(out, "Wrote /etc/tmpfiles.d")) << out;
  EXPECT_TRUE(t.users->lookups.empty()) << "a group is no account to create";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The folder itself is changed, in the process: no program runs for it.
  EXPECT_TRUE(t.runner->lines.empty());
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  const group* staff = ::getgrnam("staff");
  ASSERT_NE(staff, nullptr);
  EXPECT_EQ(st.st_gid, staff->gr_gid);
}

TEST(ChoosePreset, ANameThePresetRefusesIsAskedAgainAndNoGoesBackToTheChoice) {
  // Private share: a blank account, then "al ice", then alice; No; then Back.
  TestApp t("p" + answers({"", "al ice", "alice"}) + "n" + "b");
  t.users->accounts.insert("alice");
  auto chosen = choosePreset(t.app);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_FALSE(*chosen);
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "needs an account")) << out;
  EXPECT_TRUE(contains(out, "not a name Samba can read in a list")) << out;
  EXPECT_TRUE(contains(out, "create mask = 0600")) << "the settings are shown before use\n" << out;
}

// A group that does not exist is offered to groupadd as soon as it is typed,
// before any screen that follows; declined, it is asked for again.
TEST(ChoosePreset, AMissingGroupIsOfferedToGroupadd) {
  const std::string missing = "tarnwick-no-such-group";
  TestApp created("g" + answers({missing}) + "y" + "n" + "b");
  auto chosen = choosePreset(created.app);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(created.runner->lines, std::vector<std::string>{"groupadd " + missing});
  EXPECT_TRUE(contains(created.output(), "Created local group " + missing + "\n")) << created.output();
  EXPECT_TRUE(contains(created.output(), "force group = " + missing)) << created.output();

  TestApp declined("g" + answers({missing}) + "n" + "\x1b");
  chosen = choosePreset(declined.app);
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(declined.runner->lines.empty());
  for (const std::string& said : {"The group \"" + missing + "\" does not exist, so the folder",
                                  std::string("another group, or let me create it.")}) {
    EXPECT_TRUE(contains(declined.output(), said)) << declined.output();
  }
}

// A value Samba runs as a command is a command run on the server: it is
// written only after a question whose default is No.
TEST(ChangeSetting, ACommandSettingIsAskedAboutWithNoAsDefault) {
  for (const auto& [keys, written] : {std::pair{answers({"/usr/local/bin/x"}) + "\r", false},
                                      std::pair{answers({"/usr/local/bin/x"}) + "y", true}}) {
    auto t = withTestparm(keys);
    Document doc = parse(kMacs);
    ASSERT_TRUE(changeSetting(t->app, doc, "Macs", savedTable(), ParameterScope::Share, "root preexec"));
    EXPECT_EQ(contains(doc.serialize(), "root preexec = /usr/local/bin/x"), written) << keys;
    EXPECT_TRUE(contains(t->output(), "as a command on the server")) << t->output();
  }
}

}  // namespace
}  // namespace tarnwick::test
