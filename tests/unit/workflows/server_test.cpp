#include "workflows/server.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/app.hpp"
#include "formats/smb_conf.hpp"
#include "support/fakes.hpp"
#include "workflows/chooser.hpp"
#include "workflows/client.hpp"
#include "workflows/users_menu.hpp"

namespace tarnwick {
namespace {

using test::Screens;
using test::TestApp;

std::string answers(std::initializer_list<std::string_view> fields) {
  std::string keys;
  for (auto field : fields) {
    keys += field;
    keys += '\r';
  }
  return keys;
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServerWorkflow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-server-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "share");
    config_ = dir_ / "smb.conf";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void writeConfigFile(std::string_view text) { writeText(config_, text); }
  static void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path) << text;
  }
  std::unique_ptr<TestApp> app(std::string keys, std::set<std::string> programs = {"sudo", "smbpasswd"}) {
    auto t = std::make_unique<TestApp>(std::move(keys), std::move(programs), /*root=*/true);
    t->app.configPath = config_.string();
    return t;
  }
  std::vector<std::filesystem::path> backups() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with("smb.conf.bak.")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  std::filesystem::path dir_;
  std::filesystem::path config_;
};

constexpr std::string_view kConfig =
    "# site settings\n"
    "[global]\n"
    "   workgroup = HOME\n"
    "[Music]\n"
    "   path = /srv/music\n"
    "[NoPath]\n"
    "   comment = nowhere\n";

TEST(ServerMenuIntro, ListsSharesOrSaysNoneYet) {
  auto doc = parseConfig(kConfig);
  ASSERT_TRUE(doc);
  EXPECT_EQ(serverMenuIntro(*doc),
            (std::vector<std::string>{"Current shares:", "  Music -> /srv/music", "  NoPath -> "}));
  auto empty = parseConfig("[global]\n   workgroup = HOME\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(serverMenuIntro(*empty), (std::vector<std::string>{"Current shares:", "  none yet"}));
}

TEST_F(ServerWorkflow, AddedShareIsListedNextPassAndQuitWritesNothing) {
  writeConfigFile(kConfig);
  // Quit with a change asks first; "y" leaves without saving.
  auto t = app("a" + answers({"Photos", "/srv/photos", "", "", "", "", ""}) + "qy");
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app));
  EXPECT_TRUE(contains(screens.text(), "Working against"));
  EXPECT_TRUE(contains(screens.text(), "Photos -> /srv/photos"));
  EXPECT_TRUE(contains(t->output(), "Share added."));
  EXPECT_EQ(slurp(config_), kConfig);
  EXPECT_TRUE(backups().empty());
}

TEST_F(ServerWorkflow, CancelInTheMenuIsAQuietQuit) {
  writeConfigFile(kConfig);
  auto t = app("a" + answers({"Photos", "/srv/photos", "", "", "", "", ""}) + "\x03y");
  ASSERT_TRUE(runServerWorkflow(t->app));
  EXPECT_EQ(slurp(config_), kConfig);
}

TEST_F(ServerWorkflow, ErrorsInsideAnOperationEndTheWorkflow) {
  struct Case {
    std::string keys;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"a\x03", "cancelled"},
           {"a" + answers({""}), "share name cannot be empty"},
           {"a" + answers({"X", " "}), "path cannot be empty"},
           {"d\x03", "cancelled"},
       }) {
    writeConfigFile(kConfig);
    auto t = app(c.keys);
    auto done = runServerWorkflow(t->app);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.error);
    EXPECT_EQ(slurp(config_), kConfig);
  }
}

TEST_F(ServerWorkflow, WriteAndExitSavesWithABackup) {
  const std::string start = "[global]\n   workgroup = HOME\n";
  writeConfigFile(start);
  const std::string folder = (dir_ / "share").string();
  // Add the share, write, decline the permission change for its existing
  // folder, leave the save's report.
  auto t = app("a" + answers({"Data", folder + "/", "Team files", "", "", "", ""}) + "wnq");
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app)) << t->output();
  auto saved = parseConfigFile(config_.string());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->shareSections().size(), 1u);
  EXPECT_EQ(saved->shareSections()[0]->name, "Data");
  auto found = backups();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(slurp(found[0]), start);
  EXPECT_TRUE(contains(t->output(), "Config written to " + config_.string() + "\n"));
  // The report is read whole in the viewer and kept below what was printed.
  EXPECT_TRUE(contains(screens.text(), "Changes Written")) << screens.text();
  EXPECT_TRUE(contains(t->output(), "Changes Written: " + config_.string() + "\n  Config written to " +
                                        config_.string() + "\n  Backup saved to " + found[0].string() + "\n"))
      << t->output();
}

// A refused save (here a declined folder, then a cancel) shows why and comes
// back to the menu with every edit; the next "Write and exit" writes them.
TEST_F(ServerWorkflow, FailedSaveKeepsEveryEditForTheNextWrite) {
  const std::string start = "[global]\n   workgroup = HOME\n";
  writeConfigFile(start);
  const std::string folder = (dir_ / "new").string();
  auto t = app("a" + answers({"Data", folder, "", "", "", "", ""}) + "wn" + "w\x03" + "wynq");
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app)) << t->output();
  EXPECT_TRUE(contains(t->output(), "WARN  Nothing was saved: share \"Data\" needs an existing folder"))
      << t->output();
  EXPECT_TRUE(contains(t->output(), "Nothing was saved. Your changes are kept."));
  auto saved = parseConfigFile(config_.string());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->shareSections().size(), 1u);
  EXPECT_EQ(saved->shareSections()[0]->name, "Data");
  EXPECT_EQ(backups().size(), 1u);
}

// Quit (or a cancel) with unsaved changes asks first, default No; without
// changes it leaves at once.
TEST_F(ServerWorkflow, QuitWithUnsavedChangesAsksFirst) {
  writeConfigFile(kConfig);
  auto t = app("a" + answers({"Photos", "/srv/photos", "", "", "", "", ""}) + "q\r" + "\x03n" + "qy");
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app)) << t->output();
  const std::string text = screens.text();
  std::size_t asked = 0;
  for (std::size_t at = text.find("Quit without saving your changes"); at != std::string::npos;
       at = text.find("Quit without saving your changes", at + 1)) {
    ++asked;
  }
  EXPECT_GE(asked, 3u);
  EXPECT_EQ(slurp(config_), kConfig);

  auto quiet = app("q");
  ASSERT_TRUE(runServerWorkflow(quiet->app));
}

// A cancel inside an operation with unsaved changes asks before leaving: No keeps
// every edit for the next write, Yes ends with the cancel as before.
TEST_F(ServerWorkflow, CancelInsideAnOperationWithUnsavedChangesAsksFirst) {
  const std::string folder = (dir_ / "share").string();
  const std::string start = "[global]\n   workgroup = HOME\n";
  const std::string add = "a" + answers({"Photos", folder, "", "", "", "", ""});

  writeConfigFile(start);
  auto stay = app(add + "e\x03" + "n" + "wnq");
  Screens screens(stay->app);
  ASSERT_TRUE(runServerWorkflow(stay->app)) << stay->output();
  EXPECT_TRUE(contains(screens.text(), "Quit without saving your changes"));
  auto saved = parseConfigFile(config_.string());
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->findSection("Photos"), nullptr);

  writeConfigFile(start);
  auto leave = app(add + "e\x03" + "y");
  auto done = runServerWorkflow(leave->app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "cancelled");
  EXPECT_EQ(slurp(config_), start);
}

// Another program changes the file between the session's edits and its Write:
// the refusal is said once, with one way on, and after "Re-read" the file is
// read again and this session's edits are applied on it. The other program's
// change stays (here a share it added, and the comment it gave Music, which
// this session's edit of Music left as it was), and an edit of a share it
// deleted is named and dropped.
TEST_F(ServerWorkflow, AFileChangedMeanwhileIsReadAgainWithTheSessionsEditsOnIt) {
  writeConfigFile(
      "[global]\n   workgroup = HOME\n[Music]\n   path = /srv/music/%U\n[Video]\n   path = /srv/video/%U\n");
  const std::string theirs =
      "[global]\n   workgroup = HOME\n[Music]\n   path = /srv/music/%U\n   comment = Their songs\n"
      "[Theirs]\n   path = /srv/theirs/%U\n";
  // Folders named at sign-in: the save asks nothing about them.
  const std::string folder = "/srv/photos/%U";
  const std::string session = "e1" + answers({"", "", "", "", "no", "", ""}) +     // Music writable
                              "e2" + answers({"", "", "Films", "", "", "", ""}) +  // Video's comment
                              "a" + answers({"Photos", folder, "", "", "", "", ""});
  // Write, re-read, leave the viewer, Write again, leave the save's report.
  auto t = app(session + "w" + "y" + "q" + "wq", {"sudo", "smbpasswd", "testparm"});
  bool changed = false;
  t->runner->onRun = [&](const std::vector<std::string>& argv) {
    if (!changed && std::ranges::find(argv, "testparm") != argv.end()) {
      changed = true;
      writeConfigFile(theirs);
    }
  };
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app)) << t->output();
  ASSERT_TRUE(changed);
  EXPECT_EQ(slurp(config_),
            "[global]\n    workgroup = HOME\n\n[Music]\n    path = /srv/music/%U\n    comment = Their songs\n"
            "    read only = no\n\n[Theirs]\n    path = /srv/theirs/%U\n\n[Photos]\n    path = " +
                folder + "\n    browseable = yes\n    read only = no\n    guest ok = no\n");
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(slurp(backups()[0]), theirs);

  const std::string out = t->output();
  const std::string changedLine = "Another program changed " + config_.string() + " after I read it";
  EXPECT_EQ(out.find(changedLine), out.rfind(changedLine)) << "said once: " << out;
  EXPECT_TRUE(contains(out, changedLine)) << out;
  EXPECT_FALSE(contains(out, "Nothing was saved")) << out;
  EXPECT_FALSE(contains(out, "start again")) << out;
  EXPECT_TRUE(contains(out, "share \"Video\" was deleted by another program: its changes were not applied"))
      << out;
  const std::string text = screens.text();
  EXPECT_TRUE(contains(text, "Re-read the file and apply this session's changes again")) << text;
  // The viewer shows the other program's change, then what the Write changes now.
  EXPECT_TRUE(contains(text, "applied 2 of this session's 3 changes")) << text;
  EXPECT_TRUE(contains(text, "What the other program changed (kept):")) << text;
  EXPECT_TRUE(contains(text, "1 unsaved change")) << text;
}

// "Back" (No, or Esc) writes nothing and keeps every edit; the next Write asks again.
TEST_F(ServerWorkflow, AFileChangedMeanwhileKeepsTheEditsWhenTheUserGoesBack) {
  const std::string start = "[global]\n   workgroup = HOME\n";
  writeConfigFile(start);
  const std::string theirs = start + "[Theirs]\n   path = /srv/theirs/%U\n";
  auto t =
      app("an" + answers({"Photos", "/srv/photos/%U", "", "", "", "", ""}) + "w" + "n" + "w" + "\x03" + "qy",
          {"sudo", "smbpasswd", "testparm"});
  t->runner->onRun = [&](const std::vector<std::string>& argv) {
    if (std::ranges::find(argv, "testparm") != argv.end()) {
      writeConfigFile(theirs);
    }
  };
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app)) << t->output();
  EXPECT_EQ(slurp(config_), theirs);
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(contains(screens.text(), "1 unsaved change")) << screens.text();
}

TEST_F(ServerWorkflow, UsersMenuAndClientMountsReturnToTheSameDocument) {
  writeConfigFile(kConfig);
  auto t = app("a" + answers({"Photos", "/srv/photos", "", "", "", "", ""}) + "u" + "b" + "m" + "b" + "qy");
  t->app.fstabPath = (dir_ / "fstab").string();
  std::ofstream(dir_ / "fstab") << "proc /proc proc defaults 0 0\n";
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app)) << t->output();
  EXPECT_TRUE(contains(screens.text(), "User Management"));
  EXPECT_TRUE(contains(screens.text(), "Client Mount Setup"));
  // The share added before is still listed after both nested menus.
  const std::string text = screens.text();
  EXPECT_TRUE(contains(text.substr(text.rfind("Server Share Editor")), "Photos -> /srv/photos"));
}

TEST_F(ServerWorkflow, ReadErrorsOtherThanMissingOfferNoInstallation) {
  {
    std::filesystem::create_directories(config_);
    auto t = app("", {"apt-get"});
    auto done = runServerWorkflow(t->app);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with("read config: ")) << done.error().message();
    EXPECT_FALSE(contains(t->output(), "Samba is not set up yet"));
    std::filesystem::remove(config_);
  }
  {
    writeConfigFile("[global]\n   comment = " + std::string(kMaxConfigLine, 'x') + "\n");
    auto t = app("", {"apt-get"});
    auto done = runServerWorkflow(t->app);
    ASSERT_FALSE(done);
    EXPECT_TRUE(is(done.error(), kLineTooLong)) << done.error().message();
    EXPECT_TRUE(done.error().message().starts_with("read config: "));
  }
}

TEST_F(ServerWorkflow, MissingConfigDeclinedEndsWithReadConfigNotExist) {
  auto t = app("n", {"apt-get"});
  auto done = runServerWorkflow(t->app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "read config: file does not exist");
  EXPECT_TRUE(isNotExist(done.error()));
}

TEST_F(ServerWorkflow, MissingConfigInstalledLeadsIntoTheMenu) {
  auto t = app("\rq", {"apt-get"});
  t->runner->onRun = [&](const std::vector<std::string>&) { writeConfigFile(kConfig); };
  Screens screens(t->app);
  ASSERT_TRUE(runServerWorkflow(t->app));
  EXPECT_TRUE(contains(screens.text(), "Music -> /srv/music"));
}

// Every row of a fixed menu keeps a digit of its own, and a key picks one
// thing: the submenu's keys, which also work in the server menu, clash with
// none of its rows.
TEST(Menus, NoFixedMenuHasMoreThanNineRowsAndNoKeyPicksTwoThings) {
  for (const auto* rows :
       {&serverMenuOptions(), &moreMenuOptions(), &clientMenuOptions(), &usersMenuOptions()}) {
    EXPECT_LE(rows->size(), 9u) << rows->front().label;
  }
  std::set<std::string> keys;
  for (const auto* rows : {&serverMenuOptions(), &moreMenuOptions()}) {
    for (const tui::MenuOption& row : *rows) {
      if (row.value != "back") {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
      }
    }
  }
}

// Every menu the share editor reaches, as it is drawn: none gives a row picked
// by a letter a number past nine (only a list of data, such as the shares,
// whose rows are picked by their numbers, goes on to 10, 11 and so on).
TEST_F(ServerWorkflow, NoMenuItReachesHasALetteredRowPastNine) {
  writeConfigFile("[global]\n   workgroup = HOME\n[Data]\n   path = /srv/data\n");
  // The chooser; More… and Back; the presets and Back; Server settings and
  // Back; Share settings of Data, its Protection, Back twice; Users, Back;
  // Client mounts, Back; Quit.
  auto t =
      app("s"
          "ob"
          "pb"
          "sb"
          "t1pbb"
          "ub"
          "mb"
          "q");
  t->app.fstabPath = (dir_ / "fstab").string();
  writeText(dir_ / "fstab", "");
  Screens screens(t->app);
  ASSERT_TRUE(runChosenWorkflow(t->app)) << t->output();
  const std::string drawn = screens.text();
  for (const char* title :
       {"Choose A Workflow", "Server Share Editor", "The rarer screens", "Kind Of Share", "Server Settings",
        "Settings Of Share Data", "Protection Of Share Data", "User Management", "Client Mount Setup"}) {
    EXPECT_TRUE(contains(drawn, title)) << title;
  }
  // A row is drawn as its number, three blanks, its key, three blanks, its label.
  ASSERT_TRUE(std::regex_search(drawn, std::regex(R"(02   P   New share from a preset)"))) << drawn;
  const std::regex letteredPastNine(R"((1[0-9]|[2-9][0-9])   [A-Z]   )");
  std::smatch found;
  EXPECT_FALSE(std::regex_search(drawn, found, letteredPastNine)) << found.str();
}

TEST_F(ServerWorkflow, TheRarerScreensAreInTheSubmenuAndTheirKeysWorkFromTheMenu) {
  writeConfigFile(kConfig);
  // More…, then Back; "v" from the server menu reviews (q leaves the viewer); quit.
  auto t = app("obvqq");
  Screens screens(t->app);
  auto done = runServerWorkflow(t->app);
  ASSERT_TRUE(done) << done.error().message() << t->output();
  EXPECT_TRUE(contains(screens.text(), "Restore a backup"));
  EXPECT_TRUE(contains(screens.text(), "Review Changes")) << screens.text();
}

// A form that fails (an empty name) would end the program and drop the
// session's edits: it says why and comes back with them.
TEST_F(ServerWorkflow, AFailedFormKeepsTheUnsavedEdits) {
  writeConfigFile("[global]\n   workgroup = HOME\n");
  const std::string folder = (dir_ / "share").string();
  auto t = app("a" + answers({"Data", folder, "", "", "", "", ""}) + "a" + answers({""}) + "wnq");
  ASSERT_TRUE(runServerWorkflow(t->app)) << t->output();
  EXPECT_TRUE(contains(t->output(), "Share name cannot be empty. Your unsaved changes are kept."))
      << t->output();
  auto saved = parseConfig(slurp(config_));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->findSection("Data"), nullptr);
}

// A restored backup is the text on disk, byte for byte, whatever its form:
// the next write finds the file as the restore left it, not changed by
// another program.
TEST_F(ServerWorkflow, AWriteAfterARestoreFindsTheFileAsRestored) {
  writeConfigFile(kConfig);
  const std::string folder = (dir_ / "share").string();
  // Not in the form the program writes: three blanks before each setting.
  const std::string backup = "[global]\n   workgroup = OLD\n[data]\n   path = " + folder + "\n";
  writeText(config_.string() + ".bak.20250101T000000Z", backup);
  // Restore the backup (the first row, back from its diff, Yes, back from its
  // report), then a share and Write (and back from the save's report).
  auto t = app("r1qyq" + std::string("a") + answers({"Photos", folder, "", "", "", "", ""}) + "wnq");
  auto done = runServerWorkflow(t->app);
  ASSERT_TRUE(done) << done.error().message() << t->output();
  EXPECT_FALSE(contains(t->output(), "Another program changed")) << t->output();
  auto saved = parseConfig(slurp(config_));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->findSection("Photos"), nullptr) << slurp(config_);
  EXPECT_NE(saved->findSection("data"), nullptr) << slurp(config_);
}

}  // namespace
}  // namespace tarnwick
