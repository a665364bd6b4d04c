#include "workflows/connections.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::string fixture() {
  return *readFile(std::string(TARNWICK_TEST_DATA) + "/smbstatus/one_session_4.17.json");
}

// The Connections screen with fake Samba tools: smbstatus answers `json`,
// smbd "runs" (its pid file names this process) unless told otherwise, and
// every smbcontrol succeeds and is recorded.
class ConnectionsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> app(const std::string& keys) {
    auto t = std::make_unique<TestApp>(keys, std::set<std::string>{"sudo"}, /*root=*/true);
    t->app.configPath = "/etc/samba/smb.conf";
    t->runner->handler = [this](const std::vector<std::string>& argv) -> Result<std::string> {
      const auto has = [&](const std::string& word) {
        return std::find(argv.begin(), argv.end(), word) != argv.end();
      };
      if (has("testparm")) {
        return dir.path() + "\n";
      }
      if (has("smbstatus")) {
        return json + "\ntarnwick-messages:\ntarnwick-status:0\n";
      }
      if (has("smbcontrol")) {
        controls.push_back(join(std::vector<std::string>(argv.begin() + 4, argv.end()), " "));
        return std::string("\ntarnwick-status:0\n");
      }
      return fail("unexpected command: " + join(argv, " "));
    };
    return t;
  }
  void smbdRuns(bool running) {
    writeFixture(dir.path() + "/smbd.pid", (running ? std::to_string(::getpid()) : "2147483646") + "\n");
  }
  void SetUp() override { smbdRuns(true); }

  TempDir dir;
  std::string json = fixture();
  std::vector<std::string> controls;
};

TEST_F(ConnectionsTest, DisconnectNamesTheOpenFilesAndIsNoByDefault) {
  struct Case {
    const char* keys;  // the session, Disconnect, the answer, then Back from the list read again
    bool disconnected;
  };
  for (const Case c : {Case{"1d\rb", false}, Case{"1dyb", true}}) {
    controls.clear();
    auto t = app(c.keys);
    ASSERT_TRUE(showConnections(t->app)) << c.keys;
    const std::string out = t->output();
    EXPECT_TRUE(contains(out,
                         "tester from 127.0.0.1 still has 1 file open:\n"
                         "  hello.txt  in docs  access R  no oplock\n"))
        << out;
    EXPECT_EQ(controls, c.disconnected ? std::vector<std::string>{"smbcontrol smbd kill-client-ip 127.0.0.1"}
                                       : std::vector<std::string>{})
        << c.keys;
    EXPECT_EQ(contains(out, "Disconnected tester from 127.0.0.1."), c.disconnected) << out;
  }
}

// The live list can be read whole in the viewer, every session with what it
// holds; the list then comes back, read again, and says how to see it again.
TEST_F(ConnectionsTest, TheWholeListIsReadInTheViewer) {
  auto t = app("lqb");
  Screens screens(t->app);
  ASSERT_TRUE(showConnections(t->app));
  const std::string out = t->output();
  EXPECT_TRUE(contains(out,
                       "Connections: 1 session, 1 open file, 0 locks\n"
                       "  1. tester from 127.0.0.1\n"
                       "    User tester, group "))
      << out;
  EXPECT_TRUE(contains(out, "    Open files:\n      hello.txt  in docs  access R  no oplock\n")) << out;
  EXPECT_TRUE(contains(screens.text(), "hello.txt  in docs")) << screens.text();
  EXPECT_TRUE(contains(screens.text(), "Read the whole list (l) shows it again")) << screens.text();
  EXPECT_TRUE(controls.empty());
}

TEST_F(ConnectionsTest, ClosingAShareOfTheSessionNamesItsClients) {
  auto t = app("11yb");
  ASSERT_TRUE(showConnections(t->app));
  EXPECT_TRUE(contains(t->output(), "Share \"docs\" is connected by 1 client: tester from 127.0.0.1."))
      << t->output();
  EXPECT_EQ(controls, std::vector<std::string>{"smbcontrol smbd close-share docs"});
}

// What smbstatus reports comes from clients and other programs: an address or
// a share name that would read as an option never reaches smbcontrol.
TEST_F(ConnectionsTest, HostileValuesNeverReachSmbcontrol) {
  json = R"({"sessions": {"1": {"session_id": "1", "server_id": {"pid": "9"}, "username": "eve",
             "remote_machine": "--help"}},
             "tcons": {"2": {"service": "-s/tmp/x", "session_id": "1", "server_id": {"pid": "9"}}}})";
  auto t = app("1dy11yb");
  ASSERT_TRUE(showConnections(t->app));
  EXPECT_TRUE(controls.empty()) << controls[0];
  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "refusing client address \"--help\": not an IP address")) << out;
  EXPECT_TRUE(contains(out, "refusing share name \"-s/tmp/x\": it begins with \"-\"")) << out;
}

TEST_F(ConnectionsTest, NoSmbdIsOneLineAndNothingElse) {
  smbdRuns(false);
  json = R"({"sessions": {}, "tcons": {}, "open_files": {}})";
  auto t = app("");
  ASSERT_TRUE(showConnections(t->app));
  EXPECT_TRUE(contains(t->output(), "smbd is not running, so nobody is connected.")) << t->output();

  // After a share was deleted and written, nothing is said or asked either.
  auto after = app("");
  Result<std::optional<SmbStatus>> inUse = noteSharesInUse(after->app, ShareChanges{{"docs"}, {"docs"}});
  ASSERT_TRUE(inUse);
  EXPECT_FALSE(*inUse);
  EXPECT_EQ(after->output(), "");
}

TEST_F(ConnectionsTest, AWriteSaysWhichTouchedSharesAreInUseAndOffersToCloseDeletedOnes) {
  auto t = app("y");
  Result<std::optional<SmbStatus>> inUse =
      noteSharesInUse(t->app, ShareChanges{{"media", "DOCS"}, {"media", "DOCS"}});
  ASSERT_TRUE(inUse && *inUse);
  EXPECT_EQ(t->output(), "Share \"DOCS\" is in use by 1 client.\n");
  ASSERT_TRUE(offerCloseDeletedShares(t->app, **inUse, {"media", "DOCS"}));
  EXPECT_TRUE(contains(t->output(), "Share \"DOCS\" is deleted, but clients still have it connected"))
      << t->output();
  EXPECT_EQ(controls, std::vector<std::string>{"smbcontrol smbd close-share docs"});
}

// An ordinary account that may not read Samba's state: a changed share's
// note is not worth a sudo question (no key is scripted, so a question would
// fail), a deleted share's offer is.
TEST_F(ConnectionsTest, OnlyADeletedShareIsWorthASudoQuestion) {
  auto t = app("");
  t->isRoot = false;
  auto script = t->runner->handler;
  t->runner->handler = [script](const std::vector<std::string>& argv) -> Result<std::string> {
    if (argv.size() > 4 && argv[4] == "smbstatus") {
      return std::string("{}\ntarnwick-messages:smbstatus only works as root!\ntarnwick-status:1\n");
    }
    return script(argv);
  };
  Result<std::optional<SmbStatus>> changed = noteSharesInUse(t->app, ShareChanges{{"docs"}, {}});
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_FALSE(*changed);
  EXPECT_EQ(t->output(), "");

  // The sudo question meets the end of the scripted keys: no list, no error.
  Result<std::optional<SmbStatus>> deleted = noteSharesInUse(t->app, ShareChanges{{"docs"}, {"docs"}});
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_FALSE(*deleted);
  EXPECT_TRUE(contains(t->output(), "Samba's list of connections can be read only by the administrator."))
      << t->output();
}

// Two readings of a file: the shares added, changed or deleted are touched,
// an unchanged one is not, whatever the case of its header.
TEST(ShareChanges, ComparesTwoReadingsShareByShare) {
  const Document before = *parseConfig(
      "[global]\n workgroup = A\n[same]\n path = /s\n[changed]\n path = /c\n[gone]\n path = /g\n");
  const Document after = *parseConfig(
      "[global]\n workgroup = B\n[same]\n path = /s\n[Changed]\n path = /c\n[new]\n path = /n\n");
  const ShareChanges changes = shareChanges(before, after);
  EXPECT_EQ(changes.touched, (std::vector<std::string>{"Changed", "new", "gone"}));
  EXPECT_EQ(changes.deleted, std::vector<std::string>{"gone"});
  Document edited = before;
  EXPECT_TRUE(shareChanges(before, edited).touched.empty());
}

}  // namespace
}  // namespace tarnwick::test
