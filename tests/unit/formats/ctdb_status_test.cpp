/*
 * Tests the readers of ctdb's output. parseCtdbStatus turns a status table into nodes, each with
 * its number, address and flags, and marks the node that answered; it refuses text that lists no
 * usable nodes. ctdbConnectErrno takes the errno out of a failed connect message, and pongNodes
 * collects the node numbers from ping replies. The recorded answers are read from the ctdb folder
 * of the test data.
 */
#include "formats/ctdb_status.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"

namespace tarnwick::test {
namespace {

// What ctdb 4.17 printed for a cluster of three nodes on one machine.
std::string recorded(const std::string& name) {
  // A missing file fails the test but still returns empty text, so the parse goes on and reports
  // its own error.
  Result<std::string> text = readFile(std::string(TARNWICK_TEST_DATA) + "/ctdb/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

TEST(CtdbStatus, RecordedAnswersGiveEachNodeAndItsState) {
  struct Case {
    std::string file;
    std::vector<std::string> states;  // by node number
    // The pnn of the node the answer came from.
    int thisNode;
  };
  const Case cases[] = {
      {"all-ok.txt", {"OK", "OK", "OK"}, 1},
      {"disconnected.txt", {"OK", "OK", "DISCONNECTED"}, 0},
      {"disabled-stopped.txt", {"OK", "DISABLED", "STOPPED"}, 0},
      {"banned.txt", {"OK", "BANNED", "OK"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result<CtdbStatus> status = parseCtdbStatus(recorded(c.file));
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_EQ(status->nodes.size(), c.states.size());
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      // Each recorded cluster numbers its nodes from 0 and gives node i the address 127.0.0.(i+1).
      EXPECT_EQ(status->nodes[i].pnn, static_cast<int>(i));
      EXPECT_EQ(status->nodes[i].address, "127.0.0." + std::to_string(i + 1));
      EXPECT_EQ(status->nodes[i].state(), c.states[i]);
    }
    ASSERT_NE(status->thisNode(), nullptr);
    EXPECT_EQ(status->thisNode()->pnn, c.thisNode);
  }
  Result<CtdbStatus> down = parseCtdbStatus(recorded("disconnected.txt"));
  ASSERT_TRUE(down);
  // Only nodes whose state is OK count, which is two of the three here.
  EXPECT_EQ(down->okCount(), 2u);
  EXPECT_FALSE(down->nodes[2].connected());
  // ctdb status's own words, in its order: "DISCONNECTED|UNHEALTHY|INACTIVE".
  EXPECT_EQ(down->nodes[2].flagWords(), (std::vector<std::string>{"DISCONNECTED", "UNHEALTHY", "INACTIVE"}));
}

TEST(CtdbStatus, ColumnsAreFoundByName) {
  // A CTDB that reorders the flags, drops one and adds another column still
  // reads; a second table after the nodes ends theirs.
  Result<CtdbStatus> status = parseCtdbStatus(
      "|Node|IP|Stopped|Future|ThisNode|Disconnected|\n"
      "|0|10.0.0.1|0|x|N|1|\n"
      "|1|fd00::2|1|y|Y|0|\n"
      "|Generation|Size|\n"
      "|12345|2|\n");
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(status->nodes.size(), 2u);
  // Node 0 has Disconnected set and Stopped clear; node 1 is the reverse and is marked Y under
  // ThisNode.
  EXPECT_EQ(status->nodes[0].state(), "DISCONNECTED");
  EXPECT_EQ(status->nodes[1].address, "fd00::2");
  EXPECT_EQ(status->nodes[1].state(), "STOPPED");
  EXPECT_TRUE(status->nodes[1].thisNode);
}

TEST(CtdbStatus, WhatIsNoListOfNodesIsRefused) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A negative node number, or one too large to read, drops that row rather than failing on it, so
  // the table ends up with no nodes.
  const Case cases[] = {
      {recorded("not-running.txt"), "ctdb status printed no list of nodes"},
      {"", "ctdb status printed no list of nodes"},
      {"|Node|IP|\n", "ctdb status listed no nodes"},
      {"|Node|IP|\n|0||\n", "ctdb status names no address for node 0"},
      {"|Node|IP|\n|0|10.0.0.1|\n|0|10.0.0.2|\n", "ctdb status lists node 0 twice"},
      {"|Node|IP|\n|-1|10.0.0.1|\n", "ctdb status listed no nodes"},
      {"|Node|IP|\n|99999999999|10.0.0.1|\n", "ctdb status listed no nodes"},
  };
  for (const Case& c : cases) {
    Result<CtdbStatus> status = parseCtdbStatus(c.text);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().message(), c.error) << c.text;
  }
}

TEST(CtdbStatus, ConnectFailuresTellWhy) {
  // The number after "errno=" is returned as it stands; the text of a status that worked gives
  // none.
  EXPECT_EQ(ctdbConnectErrno(recorded("permission.txt")), 13);
  EXPECT_EQ(ctdbConnectErrno(recorded("not-running.txt")), 111);
  EXPECT_EQ(ctdbConnectErrno("connect() failed, errno=2\n"), 2);
  EXPECT_EQ(ctdbConnectErrno(recorded("all-ok.txt")), std::nullopt);
  // An empty or overflowing number gives no errno.
  EXPECT_EQ(ctdbConnectErrno("connect() failed, errno=\n"), std::nullopt);
  EXPECT_EQ(ctdbConnectErrno("connect() failed, errno=99999999999999\n"), std::nullopt);
}

TEST(CtdbStatus, PongsNameTheNodesThatAnswered) {
  EXPECT_EQ(pongNodes(recorded("pongs.txt")), (std::set<int>{0}));
  // The node number comes before the colon, and what follows it may carry a fraction or end in
  // CRLF.
  EXPECT_EQ(pongNodes("PONG from pid 0:17052\nPONG from pid 2:17059.4\r\nPONG from pid 1:17054\n"),
            (std::set<int>{0, 1, 2}));
  // Not clustered, no answer, or not an answer at all.
  EXPECT_TRUE(pongNodes("PONG from pid 17052\n").empty());
  EXPECT_TRUE(pongNodes(recorded("no-pong.txt")).empty());
  // A node that is not a number, an empty pid or trailing letters each make the line no answer.
  EXPECT_TRUE(pongNodes("PONG from pid x:1\nPONG from pid 1:\nPONG from pid 1:2x\n").empty());
}

}  // namespace
}  // namespace tarnwick::test
