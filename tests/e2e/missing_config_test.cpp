// A machine where the Samba configuration is missing: the program explains,
// offers the installation with the machine's package manager and, declined or
// cancelled, ends with the read error.
#include <unistd.h>

#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

// Each case answers the install offer differently and expects exit code 1: "n" declines and ends
// with the read error, while Escape cancels and ends with "cancelled".
TEST(MissingConfigE2E, OffersTheInstallationAndEndsWhenItIsDeclined) {
  E2E_REQUIRE(havePrograms({"apt-get"}), "needs a Debian machine: the offer names apt-get");
  struct Case {
    const char* key;  // at the offer
    std::string stderrText;
  };
  for (const auto& c : std::vector<Case>{
           {"n", "error: read config: file does not exist\n"},
           {"\x1b", "cancelled\n"},
       }) {
    SCOPED_TRACE(c.stderrText);
    ScratchDir dir("tarnwick-missing");
    // The samba folder is never created inside the scratch directory, so the config path cannot
    // exist and the program takes its missing-configuration path.
    const std::string config = (dir.path() / "samba" / "smb.conf").string();
    Options options;
    options.args = {"-config", config};
    options.cols = 110;
    Terminal term(options);
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Install Samba server now?", c.key));
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->code(), 1);
    EXPECT_EQ(term.stderrText(), c.stderrText);

    const std::string command = "sh -c apt-get update && apt-get install -y samba";
    // The offered command gets a "sudo " prefix only when the test is not root and sudo is
    // installed; as root, the line reads "This would run: sh -c apt-get update && apt-get install
    // -y samba".
    const std::string shown = ::geteuid() == 0 || !havePrograms({"sudo"}) ? command : "sudo " + command;
    for (const std::string& line :
         {std::string("Samba is not set up yet on this computer."),
          "I couldn't find the Samba config file at " + config + ".",
          std::string("I found apt and can try to install the Samba server for you."),
          "This would run: " + shown, std::string("You may be asked for your administrator password.")}) {
      EXPECT_TRUE(term.find(line)) << line << "\n" << term.dump();
    }
    // Neither answer may leave a config file behind.
    EXPECT_FALSE(std::filesystem::exists(config));
  }
}

}  // namespace
}  // namespace tarnwick::e2e
