/*
 * Tests the first-run path taken when the Samba configuration file is absent. handleMissingConfig
 * finds a package manager, asks whether to install, runs the install (with sudo when not root),
 * and then reads the file the install should have created. Each test gives the fake app a key
 * string as answers, a set of installed programs and a root flag; the fixture's runner hook plays
 * the package by writing smb.conf and recording the command it was given. Failures are checked for
 * their message, whether they still count as "not exist", and how many commands ran.
 */
#include "workflows/missing_config.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/fakes.hpp"

namespace tarnwick {
namespace {

using test::TestApp;

// Gives each test its own configuration path in a fresh folder.
class HandleMissingConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel and successive tests from sharing a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-missing-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    configPath_ = (dir_ / "smb.conf").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A runner hook that plays the package: it creates the configuration file.
  std::function<void(const std::vector<std::string>&)> installCreatesConfig() {
    // Records the argv and writes a one-share configuration, so a successful run can be told apart
    // from a bare successful exit.
    return [this](const std::vector<std::string>& argv) {
      argvSeen = argv;
      std::ofstream(configPath_) << "[global]\n   workgroup = HOME\n[Public]\n   path = /srv/public\n";
    };
  }

  std::filesystem::path dir_;
  std::string configPath_;
  std::vector<std::string> argvSeen;
};

TEST_F(HandleMissingConfig, RootWithAptInstallsOnEnterAndReadsTheNewFile) {
  // Enter takes the default answer, which is yes.
  TestApp t("\r", {"apt-get"}, /*root=*/true);
  t.app.configPath = configPath_;
  t.runner->onRun = installCreatesConfig();
  test::Screens screens(t.app);
  auto doc = handleMissingConfig(t.app);
  ASSERT_TRUE(doc) << doc.error().message();
  const std::string drawn = screens.text();
  // The question in two lines.
  EXPECT_NE(drawn.find("Samba was not detected on this system."), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("Install Samba server now?"), std::string::npos);
  // As root the apt command runs through sh -c, with no sudo.
  EXPECT_EQ(argvSeen, (std::vector<std::string>{"sh", "-c", "apt-get update && apt-get install -y samba"}));
  ASSERT_EQ(doc->shareSections().size(), 1u);
  EXPECT_EQ(doc->shareSections()[0]->name, "Public");
  // The question itself is drawn on a screen; only the explanation before it and the outcome after
  // it are printed.
  EXPECT_EQ(t.output(),
            "\n"
            "Samba is not set up yet on this computer.\n"
            "I couldn't find the Samba config file at " +
                configPath_ +
                ".\n"
                "\n"
                "I found apt and can try to install the Samba server for you.\n"
                "This would run: sh -c apt-get update && apt-get install -y samba\n"
                "You may be asked for your administrator password.\n"
                "Samba was installed and the config file is now available.\n");
}

TEST_F(HandleMissingConfig, OrdinaryUserGetsTheSudoPrefixedCommand) {
  // Not root with dnf: sudo prefixes a direct command, with no shell.
  TestApp t("y", {"sudo", "dnf"}, /*root=*/false);
  t.app.configPath = configPath_;
  t.runner->onRun = installCreatesConfig();
  ASSERT_TRUE(handleMissingConfig(t.app));
  EXPECT_EQ(argvSeen, (std::vector<std::string>{"sudo", "dnf", "install", "-y", "samba"}));
}

TEST_F(HandleMissingConfig, FailuresAndRefusals) {
  struct Case {
    const char* what;
    std::string keys;
    std::set<std::string> programs;
    // Failing "sh" covers only the root apt command. For zypper the run succeeds but writes
    // nothing, so the file stays missing.
    std::string runnerError;  // empty: the run succeeds without creating the file
    std::string error;
    // Declining, or finding no manager, keeps the not-exist error; a failed install replaces it
    // with the install's error.
    bool notExist;
    std::size_t runs;
  };
  for (const auto& c : std::vector<Case>{
           {"answer No", "n", {"apt-get"}, "", "file does not exist", true, 0},
           {"no package manager", "", {"sudo"}, "", "file does not exist", true, 0},
           {"installation fails",
            "y",
            {"apt-get"},
            "exit status 100",
            "install Samba with apt: exit status 100",
            false,
            1},
           {"file still missing",
            "y",
            {"zypper"},
            "",
            "Samba installation finished, but the config file is still missing at " + configPath_ +
                ": open " + configPath_ + ": no such file or directory",
            true,
            1},
       }) {
    SCOPED_TRACE(c.what);
    TestApp t(c.keys, c.programs, /*root=*/true);
    t.app.configPath = configPath_;
    if (!c.runnerError.empty()) {
      t.runner->failWith("sh", c.runnerError);
    }
    auto doc = handleMissingConfig(t.app);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), c.error);
    EXPECT_EQ(isNotExist(doc.error()), c.notExist);
    // Zero means no question led to a run, and one means exactly one install attempt.
    EXPECT_EQ(t.runner->lines.size(), c.runs);
  }
}

TEST_F(HandleMissingConfig, NoManagerExplainsWhatToDo) {
  TestApp t("", {}, /*root=*/false);
  t.app.configPath = configPath_;
  auto doc = handleMissingConfig(t.app);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(is(doc.error(), kNotExist));
  // With no manager at all, the user is told what to install by hand.
  EXPECT_TRUE(t.output().ends_with(
      ".\nI also couldn't find a supported package manager automatically.\n"
      "Install the Samba server package for your Linux distribution, then run this tool again.\n"))
      << t.output();
}

TEST_F(HandleMissingConfig, CancelIsReturnedAsIs) {
  // Ctrl-C at the question returns kCancelled unchanged, and nothing is run.
  TestApp t("\x03", {"apt-get"}, /*root=*/true);
  t.app.configPath = configPath_;
  auto doc = handleMissingConfig(t.app);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(is(doc.error(), kCancelled));
  EXPECT_TRUE(t.runner->lines.empty());
}

}  // namespace
}  // namespace tarnwick
