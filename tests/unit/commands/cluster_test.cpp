// The commands on a clustered configuration: after a save, Samba reloads on
// every node, a line (or a JSON object) per node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/file.hpp"
#include "base/text.hpp"
#include "commands/command_line.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Reads a recorded ctdb reply from the test data. A failed read marks the test failed but returns
// an empty string, so the test goes on.
std::string recorded(const std::string& name) {
  Result<std::string> text = readFile(std::string(TARNWICK_TEST_DATA) + "/ctdb/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// A clustered smb.conf in a temporary folder, and programs that play the
// cluster: testparm accepts everything, ctdb and smbcontrol answer by script.
class ClusterCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-cluster-cli-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    config_ = dir_ + "/smb.conf";
    // No registry: the shares are the file's, and the reload is what is tried.
    std::ofstream(config_) << "[global]\n   clustering = yes\n   ctdbd socket = " << dir_
                           << "/ctdbd.socket\n";
    // Every program is found under `/usr/bin`, root is assumed so no sudo question comes up, and
    // the clock is fixed so the output repeats from run to run.
    services_.lookPath = [](const std::string& name) -> Result<std::string> { return "/usr/bin/" + name; };
    services_.isRoot = [] { return true; };
    services_.now = [] { return std::time_t{1741943102}; };
    // Records each command as one line of words, unwrapped from its sh call, so that tests can
    // match it against the `script_` keys.
    services_.run = [this](const std::string& name,
                           const std::vector<std::string>& given) -> Result<Captured> {
      // Most come through sh, which prints the program's exit status last.
      const bool wrapped = name == "sh" && given.size() > 3;
      // Skips the first three arguments sh was given, leaving the program and its own arguments.
      std::vector<std::string> argv(wrapped ? given.begin() + 3 : given.begin(), given.end());
      if (!wrapped) {
        argv.insert(argv.begin(), name);
      }
      const std::string line = join(argv, " ");
      ran_.push_back(line);
      // A direct testparm call gets the recorded full parameter dump; testparm through sh only
      // gets its OK line.
      if (argv[0] == "testparm" && !wrapped) {
        return Captured{0,
                        readFile(std::string(TARNWICK_TEST_DATA) + "/testparm/show-all-parameters-4.17.txt")
                            .value_or("")};
      }
      // A line with no script gets a default `Said` (empty text, status 0), since `operator[]`
      // inserts one. The fake's own status is always 0: the program's status travels in the
      // trailing status line.
      Said said = argv[0] == "testparm" ? Said{"Loaded services file OK.\n", 0} : script_[line];
      return Captured{0, said.text + "\ntarnwick-status:" + std::to_string(said.status) + "\n"};
    };
    // The recorded cluster status answers with exit status 0.
    script_["env CTDB_SOCKET=" + dir_ + "/ctdbd.socket ctdb -X -T 10 status"] = {recorded("disconnected.txt"),
                                                                                 0};
    // Two processes answer the ping.
    script_["smbcontrol -s " + config_ + " -t 1 all ping"] = {
        "PONG from pid 0:17052\nPONG from pid 0:17058\n", 0};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every call runs the shares commands on the temporary `smb.conf` with these services.
  CliResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "shares");
    return runCommandLine("tarnwick", config_, args, services_);
  }

  std::string dir_;
  std::string config_;
  // The text a scripted program prints and the exit status that the fake appends after it.
  struct Said {
    std::string text;
    int status = 0;
  };
  std::map<std::string, Said> script_;
  std::vector<std::string> ran_;
  CliServices services_;
};

TEST_F(ClusterCli, ASaveReloadsEveryNodeAndSaysSoPerNode) {
  // The first set saves, so the reload must be reported node by node and the reload-config command
  // must be recorded. The JSON form gives the same per-node results as objects.
  CliResult set = run({"set", "docs", "--path", dir_});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("Samba on the 3 nodes of the cluster:\n"
                         "  Node 0 (127.0.0.1, this node): reloaded.\n"
                         "  Node 1 (127.0.0.2): no Samba answered there, so nothing reloaded; smbd reads the "
                         "new settings when it starts.\n"
                         "  Node 2 (127.0.0.3): down (DISCONNECTED), so it did not reload.\n"
                         "The change is in " +
                         config_ + " on this node."),
            std::string::npos)
      << set.out;
  EXPECT_NE(std::find(ran_.begin(), ran_.end(), "smbcontrol -s " + config_ + " all reload-config"),
            ran_.end());

  CliResult removed = run({"remove", "docs", "--json"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find(
                "\"reload\": {\"nodes\": [{\"node\": 0, \"address\": \"127.0.0.1\", \"this_node\": true, "
                "\"state\": \"OK\", \"result\": \"reloaded\"}, {\"node\": 1, \"address\": \"127.0.0.2\", "
                "\"this_node\": false, \"state\": \"OK\", \"result\": \"no-samba\"}, {\"node\": 2, "
                "\"address\": \"127.0.0.3\", \"this_node\": false, \"state\": \"DISCONNECTED\", \"result\": "
                "\"down\"}]}}\n"),
            std::string::npos)
      << removed.out;
}

TEST_F(ClusterCli, NothingReloadsWithoutASaveAndAnUnreadableClusterIsAWarning) {
  ASSERT_EQ(run({"set", "docs", "--path", dir_}).status, 0);
  // Cleared so that only the runs after the first save are checked.
  ran_.clear();
  // The same again changes nothing, and --check saves nothing: no reload.
  ASSERT_EQ(run({"set", "docs", "--path", dir_}).status, 0);
  ASSERT_EQ(run({"set", "docs", "--comment", "x", "--check"}).status, 0);
  for (const std::string& line : ran_) {
    EXPECT_EQ(line.find("smbcontrol"), std::string::npos) << line;
  }

  // Cluster status now fails with status 1. The save still succeeds, with a warning on stderr, and
  // the JSON gives the error with an empty node list.
  script_["env CTDB_SOCKET=" + dir_ + "/ctdbd.socket ctdb -X -T 10 status"] = {recorded("not-running.txt"),
                                                                               1};
  CliResult set = run({"set", "docs", "--comment", "Team docs", "--json"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(
      set.err,
      "warning: the change is saved, but I couldn't reload Samba on the cluster: ctdbd is not running on "
      "this node\n");
  EXPECT_NE(set.out.find("\"reload\": {\"error\": \"ctdbd is not running on this node\", \"nodes\": []}"),
            std::string::npos)
      << set.out;
}

}  // namespace
}  // namespace tarnwick::test
