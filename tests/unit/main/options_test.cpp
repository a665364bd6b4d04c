/*
 * Tests parseOptions, which turns the program name and arguments into Options. The result holds
 * the config path and any command words, or else an exit with a status and a message. The cases
 * fix how -config may be spelled, where option parsing stops, which words count as commands, and
 * the Go-flag-style errors with status 2. They also check that -h and -version end the process
 * with status 0, and whether the message goes to standard output.
 */
#include "main/options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "version.hpp"

namespace tarnwick {
namespace {

TEST(Options, ArgumentListsGiveAPathOrAnExit) {
  struct Case {
    std::vector<std::string> args;
    std::string path;  // when the options do not end the process
    int status;        // -1: no exit
    std::string firstLine;
  };
  const std::string def = "/etc/samba/smb.conf";
  // One or two dashes work alike, a value may follow after = or as the next word, and a later
  // -config wins. Parsing stops at the first non-option word. "--" ends the options, leaving the
  // default path, and "-config=" gives an empty path. A word that looks like a command but is not
  // one ends the process with status 2, naming the commands.
  const Case cases[] = {
      {{}, def, -1, ""},
      {{"-config=/tmp/test.conf"}, "/tmp/test.conf", -1, ""},
      {{"--config", "/tmp/test.conf"}, "/tmp/test.conf", -1, ""},
      {{"-config", "/a", "--config=/b"}, "/b", -1, ""},
      {{"-config=/a", "extra", "-config=/b"}, "/a", -1, ""},   // stops at the first non-option
      {{"-config=/a", "shares", "-config=/b"}, "/a", -1, ""},  // a command takes the rest
      // A mistyped command never starts the dialogues.
      {{"share", "list"},
       "",
       2,
       "unknown command \"share\": the commands are shares, mounts (list, set or remove) and status"},
      {{"Sahres"},
       "",
       2,
       "unknown command \"Sahres\": the commands are shares, mounts (list, set or remove) and status"},
      {{"list"},
       "",
       2,
       "unknown command \"list\": the commands are shares, mounts (list, set or remove) and status"},
      {{"mount", "list"},
       "",
       2,
       "unknown command \"mount\": the commands are shares, mounts (list, set or remove) and status"},
      {{"--", "-config=/b"}, def, -1, ""},
      {{"-config="}, "", -1, ""},
      {{"-config", "-h"}, "-h", -1, ""},  // a value may look like an option
      {{"-"}, def, -1, ""},               // a lone dash is not an option
      {{"-h"}, "", 0, "Usage of tarnwick:"},
      {{"--help"}, "", 0, "Usage of tarnwick:"},
      {{"-config"}, "", 2, "flag needs an argument: -config"},
      {{"-verbose"}, "", 2, "flag provided but not defined: -verbose"},
      {{"---config=x"}, "", 2, "bad flag syntax: ---config=x"},
      {{"-=x"}, "", 2, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Options got = parseOptions("tarnwick", c.args);
    std::string label = ::testing::PrintToString(c.args);
    // A status below 0 means no exit is expected, so only the path is checked.
    if (c.status < 0) {
      EXPECT_FALSE(got.exit) << label;
      EXPECT_EQ(got.configPath, c.path) << label;
    } else {
      EXPECT_TRUE(got.exit) << label;
      EXPECT_EQ(got.exitStatus, c.status) << label;
      // Only the first line of the message is compared. The rest must carry the usage text, which
      // has the -config line with its default.
      EXPECT_EQ(got.message.substr(0, got.message.find('\n')), c.firstLine) << label;
      EXPECT_NE(got.message.find("-config string\n    \tpath to smb.conf (default \"/etc/samba/smb.conf\")"),
                std::string::npos)
          << label;
    }
  }
}

TEST(Options, VersionGoesToStandardOutputAndHelpListsIt) {
  const std::string expected = "tarnwick " + std::string(kVersion) + "\n";
  // The version must be three numbers joined by dots, followed by a line feed.
  EXPECT_THAT(expected, ::testing::MatchesRegex("tarnwick [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  // -version ends the process with status 0 even after a -config option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-version"}, {"--version"}, {"-config=/a", "--version"}}) {
    Options got = parseOptions("tarnwick", args);
    std::string label = ::testing::PrintToString(args);
    EXPECT_TRUE(got.exit) << label;
    EXPECT_EQ(got.exitStatus, 0) << label;
    EXPECT_EQ(got.message, expected) << label;
    EXPECT_TRUE(got.messageToStdout) << label;
  }
  EXPECT_FALSE(parseOptions("tarnwick", {"-config", "-version"}).exit);  // a value, not the option
  Options help = parseOptions("tarnwick", {"-h"});
  // The help text does not go to standard output, while the version does.
  EXPECT_FALSE(help.messageToStdout);
  EXPECT_NE(help.message.find("  -version\n    \tprint the version and exit\n"), std::string::npos);
  // -versions is an unknown flag, not a prefix of -version, so it is a usage error.
  EXPECT_EQ(parseOptions("tarnwick", {"-versions"}).exitStatus, 2);
}

TEST(CliOptions, ConfigGoesBeforeOrAfterTheCommand) {
  Options before = parseOptions("tarnwick", {"-config=/a.conf", "shares", "list"});
  EXPECT_EQ(before.configPath, "/a.conf");
  EXPECT_EQ(before.command, (std::vector<std::string>{"shares", "list"}));
  // After a command, every later word, -config included, is left in command for the command to
  // read, so there are four words.
  Options after = parseOptions("tarnwick", {"shares", "list", "--config", "/b.conf"});
  EXPECT_FALSE(after.exit);
  EXPECT_EQ(after.command.size(), 4U);
  Options other = parseOptions("tarnwick", {"extra"});
  EXPECT_TRUE(other.command.empty()) << "other positional arguments are still ignored";
  // The help text also describes the shares set command.
  EXPECT_NE(parseOptions("tarnwick", {"-h"}).message.find("shares set NAME"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
