#include "workflows/health.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.hpp"
#include "system/files.hpp"
#include "system/samba_control.hpp"

namespace tarnwick::test {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// carol's Samba account is disabled, erin's has no local account; dave and
// bob have none at all.
constexpr const char* kPdbedit =
    "---------------\nUnix username:        carol\nAccount Flags:        [DU         ]\n"
    "---------------\nUnix username:        erin\nAccount Flags:        [U          ]\n";

class HealthTest : public ::testing::Test {
 protected:
  HealthTest() {
    writeFixture(dir / "file", "not a folder\n");
    std::filesystem::create_directory(dir / "guests");
    std::filesystem::permissions(dir / "guests", std::filesystem::perms(0777));
  }
  std::unique_ptr<TestApp> app(const std::string& keys, bool root = true) {
    auto t = std::make_unique<TestApp>(
        keys, std::set<std::string>{"sudo", "testparm", "pdbedit", "smbpasswd"}, root);
    t->users->accounts = {"carol", "dave"};
    t->app.systemdMarker = dir / "no-systemd";
    TestApp* raw = t.get();
    raw->runner->onRun = [raw, this](const std::vector<std::string>& argv) {
      const std::string program = argv[0] == "sh" && argv.size() > 4 ? argv[4] : argv[0];
      std::string& text = raw->runner->outputText;
      if (program == "testparm" && argv[5] == "-s" && argv.size() == 7) {
        text =
            "Load smb config files from x\nUnknown parameter encountered: \"colour\"\n\ntarnwick-status:0\n";
      } else if (program == "testparm") {
        text = dir.path() + "\n";  // the pid folder: no pid file, smbd is not running
      } else if (program == "pdbedit" || (program == "sudo" && argv[1] == "pdbedit")) {
        text = kPdbedit;
      } else {
        text = "\ntarnwick-status:1\n";
      }
    };
    return t;
  }
  Document doc() {
    return *parseConfig(
        "[global]\n   valid users = nobody-checked\n"
        "[Data]\n   path = " +
        (dir / "missing") +
        "\n   valid users = bob, carol, dave\n"
        "[Docs]\n   path = " +
        (dir / "file") +
        "\n   valid users = carol @staff %U\n"
        "[Guests]\n   path = " +
        (dir / "guests") +
        "\n   guest ok = yes\n"
        "[homes]\n   browseable = no\n");
  }
  TempDir dir;
};

TEST_F(HealthTest, ReportNamesEveryProblemWithItsShareOrAccount) {
  auto t = app("nn");
  Result<std::vector<HealthProblem>> problems = checkHealth(t->app, doc());
  ASSERT_TRUE(problems);
  std::vector<std::string> lines;
  for (const HealthProblem& p : *problems) {
    lines.push_back(p.text);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "testparm: Unknown parameter encountered: \"colour\"",
                "Share Data: the folder " + (dir / "missing") + " does not exist.",
                "Share Docs: " + (dir / "file") + " is not a folder.",
                "Account bob (share Data): there is no local account of that name.",
                "Account carol (share Data, Docs): its Samba account is disabled (smbpasswd -e carol "
                "enables it).",
                "Account dave (share Data): it has no Samba password.",
                // [global]'s valid users hold for every share that names none of its own.
                "Account nobody-checked (share Guests, homes): there is no local account of that name.",
                "Samba account erin: there is no local account of that name.",
                "Samba (smbd) is not running; start it with: " + smbdStartCommand(dir / "no-systemd"),
            }));
  EXPECT_EQ((*problems)[1].fix, HealthProblem::Fix::CreateFolder);
  EXPECT_EQ((*problems)[5].fix, HealthProblem::Fix::SetSambaPassword);
  EXPECT_EQ((*problems)[5].subject, "dave");
}

TEST_F(HealthTest, OffersTheSafeFixesAndAppliesThoseAccepted) {
  auto t = app("yy");
  ASSERT_TRUE(runHealthCheck(t->app, doc()));
  EXPECT_EQ(pathKind(dir / "missing").value_or(PathKind::Other), PathKind::Folder);
  EXPECT_EQ(t->runner->lines.back(), "smbpasswd -a dave");
  const std::string out = t->output();
  EXPECT_TRUE(contains(out, "Created folder " + (dir / "missing"))) << out;
  EXPECT_TRUE(contains(out, "Samba password set for dave")) << out;
}

TEST_F(HealthTest, DeclinedFixesChangeNothing) {
  auto t = app("nn");
  ASSERT_TRUE(runHealthCheck(t->app, doc()));
  EXPECT_EQ(pathKind(dir / "missing").value_or(PathKind::Other), PathKind::Missing);
  EXPECT_FALSE(contains(join(t->runner->lines, "\n"), "smbpasswd"));
}

TEST_F(HealthTest, OrdinaryUserReadsSambaAccountsThroughSudo) {
  auto t = app("y", /*root=*/false);
  t->runner->failWith("pdbedit -L -v", Error::exited(1));
  Result<std::vector<HealthProblem>> problems = checkHealth(t->app, doc());
  ASSERT_TRUE(problems);
  EXPECT_TRUE(contains(join(t->runner->lines, "\n"), "sudo pdbedit -L -v"));
  EXPECT_TRUE(contains(t->output(), "Reading the Samba accounts needs administrator permission."));
  bool namesDave = false;
  for (const HealthProblem& p : *problems) {
    namesDave = namesDave || p.text == "Account dave (share Data): it has no Samba password.";
  }
  EXPECT_TRUE(namesDave);
}

TEST_F(HealthTest, UnreadableSambaAccountsAreOneLineNotAnError) {
  auto t = app("n", /*root=*/false);
  t->runner->failWith("pdbedit -L -v", Error::exited(1));
  Result<std::vector<HealthProblem>> problems = checkHealth(t->app, doc());
  ASSERT_TRUE(problems);
  std::string all;
  for (const HealthProblem& p : *problems) {
    all += p.text + "\n";
  }
  EXPECT_TRUE(contains(all, "I couldn't read the Samba accounts: pdbedit -L -v: exit status 1\n")) << all;
  EXPECT_FALSE(contains(all, "no Samba password")) << all;
  EXPECT_TRUE(contains(all, "Account bob (share Data): there is no local account")) << all;
}

}  // namespace
}  // namespace tarnwick::test
