// The cluster in the dialogues: the server menu's line, the health check's
// lines and the reload on every node, against a cluster the fake runner plays.
#include "workflows/cluster.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/file.hpp"
#include "support/fakes.hpp"
#include "workflows/reload.hpp"

namespace tarnwick::test {
namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Reads a recorded ctdb output from the test data's ctdb directory; a missing file fails the test
// but returns "" so the test can go on.
std::string recorded(const std::string& name) {
  Result<std::string> text = readFile(std::string(TARNWICK_TEST_DATA) + "/ctdb/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// The socket path here is the one kStatus passes as CTDB_SOCKET, so the scripted status line only
// matches for this configuration; a parse failure fails the test and yields an empty Document.
Document clustered() {
  Result<Document> doc = parseConfig(
      "[global]\n  clustering = yes\n  ctdbd socket = /nonexistent/ctdbd.socket\n  include = registry\n");
  EXPECT_TRUE(doc);
  return doc ? std::move(*doc) : Document{};
}

// Scripts are keyed on these exact lines, as playCluster rebuilds them once sudo and the sh
// wrappers are peeled off.
constexpr const char* kStatus = "env CTDB_SOCKET=/nonexistent/ctdbd.socket ctdb -X -T 10 status";
constexpr const char* kReload = "smbcontrol all reload-config";
constexpr const char* kPing = "smbcontrol -t 1 all ping";

// A status of 0 is success; a nonzero one becomes a status line under a wrapper or an error
// without one.
struct Answer {
  std::string text;
  int status = 0;
};

// Plays the cluster's programs: each command line is answered by the script
// once the sh wrappers that keep a program's status are taken off (each adds
// its status line, as the real one does) and sudo's "-n"; what runs through
// sudo is scripted as "sudo <command line>". Unscripted programs succeed
// saying nothing. `plain` records the command lines so seen.
void playCluster(TestApp& t, std::map<std::string, Answer>& script, std::vector<std::string>& plain) {
  // Copies argv so the layers can be erased without touching the caller's vector.
  t.runner->handler = [&script, &plain](const std::vector<std::string>& argv) -> Result<std::string> {
    std::vector<std::string> rest = argv;
    int wrappers = 0;
    bool sudo = false;
    // Peels layers in whatever order they are nested, for example sudo -n around sh -c around the
    // program, until neither form is at the front.
    for (;;) {
      if (!rest.empty() && rest[0] == "sudo") {
        sudo = true;
        // Drops "sudo" and, when it follows, "-n", so "sudo -n ctdb ..." and "sudo ctdb ..." give
        // the same key.
        rest.erase(rest.begin(), rest.begin() + (rest.size() > 1 && rest[1] == "-n" ? 2 : 1));
      } else if (rest.size() > 4 && rest[0] == "sh" && rest[1] == "-c") {
        // Only taken when more than four words remain, so a wrapper is never stripped down to an
        // empty command.
        rest.erase(rest.begin(), rest.begin() + 4);
        ++wrappers;
      } else {
        break;
      }
    }
    // The key carries one "sudo " prefix however many sudo layers there were.
    const std::string line = (sudo ? "sudo " : "") + join(rest, " ");
    plain.push_back(line);
    // Looks the line up with contains first, because script[line] alone would insert an empty
    // entry for every unscripted command.
    const Answer said = script.contains(line) ? script[line] : Answer{};
    std::string text = said.text;
    // Only the first status line carries the scripted status; each further wrapper reports 0. With
    // two wrappers and status 1 the text ends "\ntarnwick-status:1\n\ntarnwick-status:0\n".
    for (int i = 0; i < wrappers; ++i) {
      text += "\ntarnwick-status:" + std::to_string(i == 0 ? said.status : 0) + "\n";
    }
    // With no wrapper to carry the status, a nonzero one is reported as a failure whose message is
    // the scripted text and whose cause is the exit status.
    if (wrappers == 0 && said.status != 0) {
      return fail(Error::withCause(said.text, Error::exited(said.status)));
    }
    return text;
  };
}

TEST(ClusterDialogues, TheServerMenuNamesTheClusterInOneLine) {
  // Running as root, the status is read without sudo, so the script needs only the plain line.
  TestApp t("", {"sudo", "ctdb", "smbcontrol"}, /*root=*/true);
  std::map<std::string, Answer> script{{kStatus, {recorded("disconnected.txt")}}};
  std::vector<std::string> ran;
  playCluster(t, script, ran);
  EXPECT_EQ(clusterStatusLine(t.app, clustered()),
            "Cluster of 3 nodes: 2 OK, node 2 (127.0.0.3) DISCONNECTED");

  // A configuration that is not clustered runs nothing.
  ran.clear();
  // The configuration has no clustering line, and ran staying empty shows that ctdb is not even
  // started.
  EXPECT_EQ(clusterStatusLine(t.app, *parseConfig("[global]\n  include = registry\n")), std::nullopt);
  EXPECT_TRUE(ran.empty());

  // Exit status 1 with the not-running output gives a line that names the setting instead of a
  // node count.
  script[kStatus] = {recorded("not-running.txt"), 1};
  EXPECT_EQ(clusterStatusLine(t.app, clustered()),
            "Cluster (clustering = yes): ctdbd is not running on this node, so I can't read its nodes.");
}

TEST(ClusterDialogues, TheMenuLineNeverAsksForAPassword) {
  // Without root the menu line tries the plain status first, then sudo.
  TestApp t("", {"sudo", "ctdb", "smbcontrol"});
  std::map<std::string, Answer> script{
      {kStatus, {recorded("permission.txt"), 1}},
      {"sudo true", {"sudo: a password is required", 1}},
      {std::string("sudo ") + kStatus, {recorded("all-ok.txt")}},
  };
  std::vector<std::string> ran;
  playCluster(t, script, ran);
  EXPECT_EQ(clusterStatusLine(t.app, clustered()),
            "Cluster (clustering = yes): reading its nodes needs administrator permission; Health check (h) "
            "reads them with sudo.");
  // Only the plain status and the "sudo true" probe run; because the probe fails, the sudo status
  // line, although scripted, is never run.
  EXPECT_EQ(ran, (std::vector<std::string>{kStatus, "sudo true"}));
  EXPECT_TRUE(t.output().empty());  // no question, no explanation

  // sudo that needs no password now reads it.
  script["sudo true"] = {""};
  EXPECT_EQ(clusterStatusLine(t.app, clustered()), "Cluster of 3 nodes: all OK");
  EXPECT_TRUE(t.output().empty());
}

TEST(ClusterDialogues, TheHealthCheckNamesEachUnhealthyNode) {
  TestApp t("", {"sudo", "ctdb", "smbcontrol"}, /*root=*/true);
  std::map<std::string, Answer> script{{kStatus, {recorded("disabled-stopped.txt")}}};
  std::vector<std::string> ran;
  playCluster(t, script, ran);
  Result<std::vector<std::string>> lines = clusterHealthLines(t.app, clustered());
  ASSERT_TRUE(lines);
  // The recording yields exactly two lines, and the second names node 2 as stopped.
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_TRUE((*lines)[1].starts_with("Cluster node 2 (127.0.0.3) is STOPPED: an administrator stopped it"))
      << (*lines)[1];

  // An empty output with status 0 is reported as unreadable, not as a cluster with no nodes.
  script[kStatus] = {"", 0};
  lines = clusterHealthLines(t.app, clustered());
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines,
            (std::vector<std::string>{"The configuration is clustered (clustering = yes), but I "
                                      "couldn't read its nodes: ctdb status printed no list of nodes."}));
}

TEST(ClusterDialogues, TheReloadSaysForEachNodeWhetherItReloaded) {
  // The single "y" accepts the reload offer.
  TestApp t("y", {"sudo", "ctdb", "smbcontrol"}, /*root=*/true);
  std::map<std::string, Answer> script{
      {kStatus, {recorded("disconnected.txt")}},
      {kPing, {"PONG from pid 0:17052\nPONG from pid 1:17054\n"}},
  };
  std::vector<std::string> ran;
  playCluster(t, script, ran);
  ASSERT_TRUE(offerReload(t.app, clustered()));
  // The order matters: status first to learn the nodes, then the reload, then the ping to see who
  // answered.
  EXPECT_EQ(ran, (std::vector<std::string>{kStatus, kReload, kPing}));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out,
                       "Samba on the 3 nodes of the cluster:\n"
                       "  Node 0 (127.0.0.1, this node): reloaded.\n"
                       "  Node 1 (127.0.0.2): reloaded.\n"
                       "  Node 2 (127.0.0.3): down (DISCONNECTED), so it did not reload.\n"
                       "The change is in /etc/samba/smb.conf on this node. The other nodes read their own "
                       "smb.conf"))
      << out;
}

TEST(ClusterDialogues, AChangeInTheRegistryIsKeptForTheNodeThatIsDown) {
  TestApp t("y", {"sudo", "ctdb", "smbcontrol"}, /*root=*/true);
  std::map<std::string, Answer> script{
      {kStatus, {recorded("disconnected.txt")}},
      {kPing, {"PONG from pid 0:17052\n"}},
  };
  std::vector<std::string> ran;
  playCluster(t, script, ran);
  // With the change kept in the registry, the message names the down node that will read it, and
  // says nothing of each node's own smb.conf.
  ASSERT_TRUE(offerReload(t.app, clustered(), ChangeKept::Registry));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "  Node 1 (127.0.0.2): no Samba answered there")) << out;
  EXPECT_TRUE(contains(out,
                       "The change is kept in the registry, which node 2 (127.0.0.3) reads when it comes "
                       "back.\n"))
      << out;
  EXPECT_FALSE(contains(out, "their own smb.conf")) << out;

  // A save of both stores says both: the registry's part waits for node 2,
  // the file's reaches only this node.
  TestApp both("y", {"sudo", "ctdb", "smbcontrol"}, /*root=*/true);
  // Reuses the same script; ran keeps growing across both apps but is not checked here.
  playCluster(both, script, ran);
  ASSERT_TRUE(offerReload(both.app, clustered(), ChangeKept::Both));
  EXPECT_TRUE(contains(both.output(),
                       "reads when it comes back.\nThe change is in /etc/samba/smb.conf on this node."))
      << both.output();
}

TEST(ClusterDialogues, AnOrdinaryAccountReloadsThroughSudoAfterOneQuestion) {
  // "yy" accepts the reload and then the sudo question; the status read itself already went
  // through sudo.
  TestApp t("yy", {"sudo", "ctdb", "smbcontrol"});
  std::map<std::string, Answer> script{
      {std::string("sudo ") + kStatus, {recorded("all-ok.txt")}},
      {std::string("sudo ") + kPing, {"PONG from pid 0:1\nPONG from pid 1:2\nPONG from pid 2:3\n"}},
  };
  std::vector<std::string> ran;
  playCluster(t, script, ran);
  ASSERT_TRUE(offerReload(t.app, clustered()));
  // Without root every command, the status read included, runs through sudo.
  EXPECT_EQ(ran, (std::vector<std::string>{std::string("sudo ") + kStatus, std::string("sudo ") + kReload,
                                           std::string("sudo ") + kPing}));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "Reloading Samba on the cluster's nodes needs administrator permission.\n"))
      << out;
  EXPECT_TRUE(contains(out, "  Node 2 (127.0.0.3): reloaded.\n")) << out;
}

TEST(ClusterDialogues, DecliningOrAnUnreadableClusterKeepsTheChangeAndSaysHow) {
  // Declining the reload, or sudo's part of it, is a choice: the command for
  // later is named, sudo included.
  for (const char* keys : {"n", "yn"}) {
    TestApp t(keys, {"sudo", "ctdb", "smbcontrol"});
    std::map<std::string, Answer> script;
    std::vector<std::string> ran;
    playCluster(t, script, ran);
    ASSERT_TRUE(offerReload(t.app, clustered())) << keys;
    EXPECT_TRUE(ran.empty()) << keys;
    const std::string out = t.output();
    EXPECT_TRUE(contains(out, "You can do that later with: sudo smbcontrol all reload-config\n")) << out;
    EXPECT_FALSE(contains(out, "I couldn't reload")) << out;
  }
  TestApp t("y", {"sudo", "ctdb", "smbcontrol"}, /*root=*/true);
  // As root with ctdbd not running, the reload fails before smbcontrol and the output still names
  // the command to run later.
  std::map<std::string, Answer> script{{kStatus, {recorded("not-running.txt"), 1}}};
  std::vector<std::string> ran;
  playCluster(t, script, ran);
  ASSERT_TRUE(offerReload(t.app, clustered()));
  const std::string out = t.output();
  EXPECT_TRUE(contains(out, "I couldn't reload Samba on the cluster: ctdbd is not running on this node\n"))
      << out;
  EXPECT_TRUE(contains(out, "(smbcontrol all reload-config)")) << out;
}

}  // namespace
}  // namespace tarnwick::test
