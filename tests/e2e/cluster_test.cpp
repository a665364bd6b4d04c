// A CTDB cluster of three nodes on this machine (tests/e2e/ctdb_cluster.hpp):
// a share that node 0 adds to the registry is served by node 1's smbd; the
// server menu names each node and its state, also with one node's ctdbd
// stopped for real, the health check lists that node, and a change written
// then is reloaded on the nodes that are up, naming the one that is down; the
// commands say the same per node in JSON, and the registry gives the node the
// change when it comes back.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "ctdb_cluster.hpp"
#include "harness.hpp"

namespace tarnwick::e2e {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The program on node 0's configuration, in a terminal large enough for its
// reports' lines.
Options onNode0(const CtdbCluster& cluster) {
  Options options;
  options.args = {"-config", cluster.smbConf(0).string()};
  options.rows = 40;
  options.cols = 160;
  return options;
}

TEST(ClusterE2E, AShareAddedToTheRegistryOnOneNodeIsServedByAnother) {
  E2E_REQUIRE_CLUSTER(cluster);
  const CommandResult added =
      cluster.net(0, {"conf", "addshare", "clusterdocs", cluster.sharedFolder().string(), "writeable=y",
                      "guest_ok=n", "Shared by the cluster"});
  ASSERT_EQ(added.status, 0) << added.output;
  const CommandResult listed = cluster.listShares(1);
  EXPECT_TRUE(contains(listed.output, "Disk|clusterdocs|Shared by the cluster")) << listed.output;
}

TEST(ClusterE2E, TheMenuAndTheHealthCheckNameEachNodeAndWriteReloadsTheNodesThatAreUp) {
  E2E_REQUIRE_CLUSTER(cluster);
  Terminal term(onNode0(cluster));
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(term.waitForText("Cluster of 3 nodes: all OK")) << term.dump();

  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE(cluster.stopNode(2));
  std::fprintf(stderr, "node 2 seen down after %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count());
  // The menu reads the cluster again at its next showing: More, then Back.
  ASSERT_TRUE(press(term, "Server Share Editor", "o"));
  ASSERT_TRUE(press(term, "The rarer screens", "b"));
  const std::string down = "node 2 (" + cluster.address(2) + ") DISCONNECTED";
  ASSERT_TRUE(term.waitForText("Cluster of 3 nodes: 2 OK, " + down)) << term.dump();

  ASSERT_TRUE(press(term, "Server Share Editor", "h"));
  ASSERT_TRUE(term.waitForText("Health Check")) << term.dump();
  ASSERT_TRUE(term.waitForText("Cluster node 2 (" + cluster.address(2) +
                               ") is DISCONNECTED: the other nodes "
                               "cannot reach it"))
      << term.dump();
  term.sendKeys("q");

  // A share in the file, written while node 2 is down.
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(answer(term, "Share name", "filedocs"));
  ASSERT_TRUE(answer(term, "Path", cluster.sharedFolder().string()));
  ASSERT_TRUE(answer(term, "Comment", "In the file"));
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", "root"));
  ASSERT_TRUE(press(term, "Where To Keep The Share", "f"));
  ASSERT_TRUE(press(term, "filedocs -> ", "w"));
  ASSERT_TRUE(press(term, "Reload Samba on every node of the cluster now", "y"));
  // The save's report holds the line of every node.
  ASSERT_TRUE(term.waitForText("Changes Written", std::chrono::seconds(30))) << term.dump();
  ASSERT_TRUE(term.waitForText("Node 1 (" + cluster.address(1) + "): reloaded.")) << term.dump();
  term.sendKeys("q");
  auto status = term.waitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  const std::string shown = normalScreenText(term);
  for (const std::string& line :
       {std::string("Samba on the 3 nodes of the cluster:"),
        "Node 0 (" + cluster.address(0) + ", this node): reloaded.",
        "Node 1 (" + cluster.address(1) + "): reloaded.",
        "Node 2 (" + cluster.address(2) + "): down (DISCONNECTED), so it did not reload."}) {
    EXPECT_TRUE(contains(shown, line)) << line << "\n" << shown;
  }
  EXPECT_TRUE(contains(readText(cluster.smbConf(0)), "[filedocs]"));
  const CommandResult listed = cluster.listShares(0);
  EXPECT_TRUE(contains(listed.output, "Disk|filedocs|In the file")) << listed.output;
}

TEST(ClusterE2E, ACommandsSaveNamesTheDownNodeAndTheRegistryKeepsTheChangeForIt) {
  E2E_REQUIRE_CLUSTER(cluster);
  ASSERT_TRUE(cluster.stopNode(1));
  const CommandResult set =
      runCommand({TARNWICK_BINARY, "-config", cluster.smbConf(0).string(), "shares", "set", "cmddocs",
                  "--path", cluster.sharedFolder().string(), "--json"});
  ASSERT_EQ(set.status, 0) << set.output;
  EXPECT_TRUE(
      contains(set.output, "{\"node\": 0, \"address\": \"" + cluster.address(0) +
                               "\", \"this_node\": true, \"state\": \"OK\", \"result\": \"reloaded\"}"))
      << set.output;
  EXPECT_TRUE(contains(set.output, "{\"node\": 1, \"address\": \"" + cluster.address(1) +
                                       "\", \"this_node\": false, \"state\": \"DISCONNECTED\", \"result\": "
                                       "\"down\"}"))
      << set.output;
  // Node 2 runs no smbd: it is up, but no Samba answered there.
  EXPECT_TRUE(contains(set.output, "\"state\": \"OK\", \"result\": \"no-samba\"}")) << set.output;

  // A change in the registry while node 1 is down lands, and node 1 has it
  // when it comes back.
  const CommandResult added =
      cluster.net(0, {"conf", "addshare", "whiledown", cluster.sharedFolder().string(), "writeable=y"});
  ASSERT_EQ(added.status, 0) << added.output;
  const auto starting = std::chrono::steady_clock::now();
  ASSERT_TRUE(cluster.startNode(1));
  std::fprintf(stderr, "node 1 back after %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - starting).count());
  const CommandResult listed = cluster.listShares(1);
  EXPECT_TRUE(contains(listed.output, "Disk|whiledown|")) << listed.output;
}

}  // namespace
}  // namespace tarnwick::e2e
