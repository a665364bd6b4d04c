/*
 * Tests reading a CTDB cluster's state and reloading Samba on its nodes, with every tool answered
 * from a script. Each command line, whether run by the account's runner or through the root route,
 * is looked up in a map of answers and logged, so a test can check which commands ran, with whose
 * rights and in what order. Each answer ends with a tarnwick-status line, as the sh wrapper around
 * real commands prints, so exit statuses reach the code under test. Status texts come from
 * recorded ctdb output in the test data folder.
 */
#include "core/cluster.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/file.hpp"
#include "support/fakes.hpp"

namespace tarnwick::test {
namespace {

// A missing fixture fails the test but returns empty text, so the remaining checks still run.
std::string recorded(const std::string& name) {
  Result<std::string> text = readFile(std::string(TARNWICK_TEST_DATA) + "/ctdb/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// A text that does not parse fails the test and yields an empty Document.
Document config(const std::string& text) {
  Result<Document> doc = parseConfig(text);
  EXPECT_TRUE(doc) << text;
  return doc ? std::move(*doc) : Document{};
}

// What each program says and its exit status, by its command line; the
// command lines come in through the sh wrapper that keeps both.
struct Answer {
  std::string text;
  int status = 0;
};
using Answers = std::map<std::string, Answer>;

// The command line a wrapped run stands for: what follows "sh -c SCRIPT sh".
std::string wrapped(const std::vector<std::string>& argv) {
  // A wrapped run needs at least one word after the trailing sh: for {sh, -c, SCRIPT, sh, ctdb,
  // status} the key is "ctdb status". Any other argv is keyed by all its words.
  if (argv.size() > 4 && argv[0] == "sh" && argv[1] == "-c") {
    return join(std::vector<std::string>(argv.begin() + 4, argv.end()), " ");
  }
  return join(argv, " ");
}

Result<std::string> answer(const Answers& answers, std::vector<std::string>& seen,
                           const std::vector<std::string>& argv) {
  const std::string line = wrapped(argv);
  // Logged before the lookup, so an unscripted command still shows up among the runs.
  seen.push_back(line);
  auto found = answers.find(line);
  if (found == answers.end()) {
    return fail("nothing scripted for " + line);
  }
  // For example, an answer with empty text and status 1 comes back as a newline, then
  // tarnwick-status:1, then a newline.
  return found->second.text + "\ntarnwick-status:" + std::to_string(found->second.status) + "\n";
}

// Root asked for and given (or not): each root command answered by the script.
class ScriptedRoot : public RootRoute {
 public:
  explicit ScriptedRoot(const Answers& script) : script_(script) {}
  // Keeps each reason shown, so tests can check its wording and that one permission covers several
  // commands; declining returns kRootDeclined.
  Result<void> permit(const RootAsk& ask) override {
    asked.push_back(ask.reason);
    return allow ? Result<void>{} : fail(kRootDeclined);
  }
  Result<std::string> run(const std::vector<std::string>& argv) override {
    return answer(script_, ran, argv);
  }
  bool allow = true;
  std::vector<std::string> asked;
  std::vector<std::string> ran;

 private:
  // A reference to the FakeCluster's asRoot map, which tests fill after construction.
  const Answers& script_;
};

// A cluster as the tools answer it, through the runner (the account's own
// rights) and through the root route.
struct FakeCluster {
  // root is built from asRoot, which is declared earlier, so the reference points at a map already
  // constructed. asAdmin sets whether the code under test treats the account as root.
  explicit FakeCluster(bool asAdmin) : root(asRoot) {
    runner.handler = [this](const std::vector<std::string>& argv) { return answer(script, ran, argv); };
    access.isRoot = asAdmin;
  }
  Answers script;
  Answers asRoot;
  std::vector<std::string> ran;
  FakeRunner runner;
  ScriptedRoot root;
  // The socket is nowhere, so only ctdb's words can say it is root's.
  ClusterAccess access{runner, root, false, "/srv/node1/smb.conf", "/nonexistent/ctdbd.socket", {}};
};

// With a socket set, ctdb runs under env CTDB_SOCKET pointing at it; -X asks for the
// pipe-separated table that parseCtdbStatus reads.
constexpr const char* kStatus = "env CTDB_SOCKET=/nonexistent/ctdbd.socket ctdb -X -T 10 status";
constexpr const char* kReload = "smbcontrol -s /srv/node1/smb.conf all reload-config";
// Sent after the reload; in each "PONG from pid N:PID" reply, N is the node that answered.
constexpr const char* kPing = "smbcontrol -s /srv/node1/smb.conf -t 1 all ping";

TEST(Cluster, ClusteringIsTheFilesWordOrTheRegistrysAfterIt) {
  struct Case {
    std::string file;
    std::string registry;  // empty: none read
    bool clustered;
  };
  // Only [global] counts, and the last setting wins; a value that is not a boolean means no
  // clustering. A registry text counts only when the file includes it or uses it as the config
  // backend, and it then overrides the file.
  const Case cases[] = {
      {"[global]\n  clustering = yes\n", "", true},
      {"[global]\n  Clustering = True\n  clustering = no\n", "", false},  // the last one
      {"[global]\n  clustering = maybe\n", "", false},
      {"[docs]\n  clustering = yes\n", "", false},  // only [global] says
      // The registry counts only where the file reads it, and then has the last word.
      {"[global]\n  workgroup = W\n", "[global]\n  clustering = yes\n", false},
      {"[global]\n  include = registry\n", "[global]\n  clustering = yes\n", true},
      {"[global]\n  clustering = yes\n  config backend = registry\n", "[global]\n  clustering = no\n", false},
      {"[global]\n  clustering = yes\n  include = registry\n", "[global]\n  workgroup = W\n", true},
  };
  for (const Case& c : cases) {
    const Document file = config(c.file);
    const Document registry = config(c.registry);
    // An empty registry text stands for no registry read and is passed as nullptr.
    EXPECT_EQ(clusteringEnabled(file, c.registry.empty() ? nullptr : &registry), c.clustered)
        << c.file << "/" << c.registry;
  }
  // The last ctdbd socket setting wins, with its surrounding space dropped; with none set the path
  // is empty.
  EXPECT_EQ(ctdbdSocket(config("[global]\n  ctdbd socket = /a\n  ctdbd socket = /b/ctdbd.socket \n")),
            "/b/ctdbd.socket");
  EXPECT_EQ(ctdbdSocket(config("[global]\n  clustering = yes\n")), "");
}

TEST(Cluster, StatusIsReadWithTheSocketSambaUses) {
  FakeCluster cluster(true);
  cluster.script[kStatus] = {recorded("disconnected.txt")};
  Result<CtdbStatus> status = readCluster(cluster.access);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(clusterSummary(*status), "Cluster of 3 nodes: 2 OK, node 2 (127.0.0.3) DISCONNECTED");
  // As admin, the account runs ctdb itself, so root is never asked.
  EXPECT_TRUE(cluster.root.asked.empty());

  // Without a socket of its own, ctdb finds its default one.
  cluster.access.socket = "";
  // Without a socket path, the env prefix is dropped from the command line.
  cluster.script["ctdb -X -T 10 status"] = {recorded("all-ok.txt")};
  status = readCluster(cluster.access);
  ASSERT_TRUE(status);
  EXPECT_EQ(clusterSummary(*status), "Cluster of 3 nodes: all OK");
}

TEST(Cluster, ARootSocketIsReadThroughTheRoute) {
  FakeCluster cluster(false);
  // The account's own run fails with ctdb's permission message, and that message is what sends the
  // read to root, since the nonexistent socket gives no other sign.
  cluster.script[kStatus] = {recorded("permission.txt"), 1};
  cluster.asRoot[kStatus] = {recorded("banned.txt")};
  cluster.root.allow = false;
  Result<CtdbStatus> status = readCluster(cluster.access);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "reading the cluster's state needs administrator permission");
  EXPECT_TRUE(is(status.error(), kRootDeclined));
  // Declining stops the read before any root command runs.
  EXPECT_TRUE(cluster.root.ran.empty());

  cluster.root.allow = true;
  status = readCluster(cluster.access);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->nodes[1].state(), "BANNED");
  EXPECT_EQ(cluster.root.asked.back(), "The cluster's state can be read only by the administrator.");
  // Once allowed, root runs the same status line once.
  EXPECT_EQ(cluster.root.ran, (std::vector<std::string>{kStatus}));
}

TEST(Cluster, NoCtdbOrNoCtdbdIsSaidAsSuch) {
  FakeCluster cluster(true);
  cluster.script[kStatus] = {recorded("not-running.txt"), 1};
  Result<CtdbStatus> status = readCluster(cluster.access);
  ASSERT_FALSE(status);
  // Output saying ctdbd is not running becomes kCtdbdNotRunning rather than a generic failure.
  EXPECT_TRUE(is(status.error(), kCtdbdNotRunning));

  cluster.script[kStatus] = {"ctdb: unexpected trouble\nmore\n", 3};
  status = readCluster(cluster.access);
  ASSERT_FALSE(status);
  // Any other failure keeps only the first line of the output, after a "ctdb status:" prefix, and
  // keeps the exit status too.
  EXPECT_EQ(status.error().message(), "ctdb status: ctdb: unexpected trouble");
  EXPECT_EQ(exitStatus(status.error()), 3);

  // With ctdb missing from the path, the read fails as kCtdbMissing before running anything, so
  // the log holds only the two earlier status runs.
  cluster.access.lookPath = fakeLookPath({"smbcontrol"});
  status = readCluster(cluster.access);
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), kCtdbMissing));
  EXPECT_TRUE(cluster.ran.size() == 2);  // nothing ran the third time
}

TEST(Cluster, NodesThatAreNotOKAreSaidInPlainWords) {
  struct Case {
    std::string file;
    std::string summary;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"all-ok.txt", "Cluster of 3 nodes: all OK", {}},
      {"disconnected.txt",
       "Cluster of 3 nodes: 2 OK, node 2 (127.0.0.3) DISCONNECTED",
       {"Cluster node 2 (127.0.0.3) is DISCONNECTED: the other nodes cannot reach it; it may be shut down, "
        "or "
        "its ctdbd stopped."}},
      {"disabled-stopped.txt",
       "Cluster of 3 nodes: 1 OK, node 1 (127.0.0.2) DISABLED, node 2 (127.0.0.3) STOPPED",
       {"Cluster node 1 (127.0.0.2) is DISABLED: an administrator disabled it (ctdb disable): it serves no "
        "public addresses until ctdb enable.",
        "Cluster node 2 (127.0.0.3) is STOPPED: an administrator stopped it (ctdb stop): it takes no part in "
        "the cluster until ctdb continue."}},
  };
  for (const Case& c : cases) {
    Result<CtdbStatus> status = parseCtdbStatus(recorded(c.file));
    ASSERT_TRUE(status) << c.file;
    EXPECT_EQ(clusterSummary(*status), c.summary);
    // One line per node that is not OK, and none when all are OK.
    EXPECT_EQ(unhealthyNodeLines(*status), c.lines);
  }
  // Several flags at once, this node among them, a hostile address, and more
  // nodes than one line names.
  Result<CtdbStatus> many = parseCtdbStatus(
      "|Node|IP|Disabled|Unhealthy|Stopped|ThisNode|\n"
      "|0|10.0.0.1\x1b[2J|1|1|0|Y|\n|1|10.0.0.2|0|0|1|N|\n|2|10.0.0.3|0|0|1|N|\n|3|10.0.0.4|0|0|1|N|\n"
      "|4|10.0.0.5|0|0|1|N|\n|5|10.0.0.6|0|0|0|N|\n");
  ASSERT_TRUE(many);
  // Of six nodes, only node 5 is OK. The summary names the first three others and counts nodes 3
  // and 4 as "2 more". Node 0 is disabled and unhealthy, shows as UNHEALTHY here, and has both
  // flags in its line. Its escape byte appears as the visible ␛ sign, and ThisNode Y adds "this
  // node".
  EXPECT_EQ(
      clusterSummary(*many),
      "Cluster of 6 nodes: 1 OK, node 0 (10.0.0.1␛[2J, this node) UNHEALTHY, node 1 (10.0.0.2) STOPPED, "
      "node 2 (10.0.0.3) STOPPED, and 2 more not OK");
  EXPECT_EQ(
      unhealthyNodeLines(*many).front(),
      "Cluster node 0 (10.0.0.1␛[2J, this node) is DISABLED and UNHEALTHY: an administrator disabled it "
      "(ctdb disable): it serves no public addresses until ctdb enable; a service on it failed CTDB's "
      "health check (ctdb scriptstatus there says which).");
}

TEST(Cluster, TheReloadReachesEveryConnectedNodeAndSaysWhichAnswered) {
  FakeCluster cluster(true);
  cluster.script[kStatus] = {recorded("disconnected.txt")};
  cluster.script[kReload] = {""};
  // Both PONGs come from node 0, the number before the colon, so node 1 is connected but reported
  // as not answering.
  cluster.script[kPing] = {"PONG from pid 0:17060\nPONG from pid 0:17052\n"};
  Result<std::vector<NodeReload>> reloaded = reloadEveryNode(cluster.access);
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  // One status read, one reload sent to all nodes, then one ping, in that order.
  EXPECT_EQ(cluster.ran, (std::vector<std::string>{kStatus, kReload, kPing}));
  std::vector<std::string> lines;
  for (const NodeReload& node : *reloaded) {
    lines.push_back(nodeReloadLine(node));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Node 0 (127.0.0.1, this node): reloaded.",
                       "Node 1 (127.0.0.2): no Samba answered there, so nothing reloaded; smbd reads the new "
                       "settings when it starts.",
                       "Node 2 (127.0.0.3): down (DISCONNECTED), so it did not reload.",
                   }));
  // The disconnected node is never sent the reload and is reported as down.
  EXPECT_EQ(reloadWord((*reloaded)[2].outcome), "down");
}

TEST(Cluster, AnOrdinaryAccountReloadsThroughTheRouteAskedOnce) {
  FakeCluster cluster(false);
  // A clustered Samba's tools refuse every account but root: nothing is
  // tried with the account's own rights.
  cluster.asRoot[kStatus] = {recorded("all-ok.txt")};
  cluster.asRoot[kReload] = {""};
  // One PONG each from nodes 0, 1 and 2, so every node counts as reloaded.
  cluster.asRoot[kPing] = {"PONG from pid 0:1\nPONG from pid 1:2\nPONG from pid 2:3\n"};
  Result<std::vector<NodeReload>> reloaded = reloadEveryNode(cluster.access);
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  EXPECT_EQ(
      cluster.root.asked,
      (std::vector<std::string>{"Reloading Samba on the cluster's nodes needs administrator permission."}));
  // A non-admin reload goes straight to root, with one request covering all three commands, and
  // the account's runner runs nothing.
  EXPECT_TRUE(cluster.ran.empty());
  EXPECT_EQ(cluster.root.ran, (std::vector<std::string>{kStatus, kReload, kPing}));
  for (const NodeReload& node : *reloaded) {
    EXPECT_EQ(node.outcome, NodeReloaded::Yes) << nodeReloadLine(node);
  }

  cluster.root.allow = false;
  cluster.root.ran.clear();
  // When root is declined, the whole reload fails with the permission message and no root command
  // runs.
  reloaded = reloadEveryNode(cluster.access);
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error().message(),
            "reloading Samba on the cluster's nodes needs administrator permission");
  EXPECT_TRUE(cluster.root.ran.empty());
}

TEST(Cluster, AReloadThatCannotBeSentFailsEachConnectedNode) {
  FakeCluster cluster(true);
  cluster.script[kStatus] = {recorded("disconnected.txt")};
  cluster.script[kReload] = {"Can't load /srv/node1/smb.conf - run testparm to debug it\n", 1};
  Result<std::vector<NodeReload>> reloaded = reloadEveryNode(cluster.access);
  ASSERT_TRUE(reloaded);
  // A reload that fails skips the ping. Each connected node gets smbcontrol's error, ending in a
  // full stop, while node 2 stays Down.
  EXPECT_EQ(cluster.ran, (std::vector<std::string>{kStatus, kReload}));  // no ping
  EXPECT_EQ(nodeReloadLine((*reloaded)[0]),
            "Node 0 (127.0.0.1, this node): not reloaded: smbcontrol: Can't load /srv/node1/smb.conf - run "
            "testparm to debug it.");
  EXPECT_EQ((*reloaded)[2].outcome, NodeReloaded::Down);

  // A cluster that cannot be read has no nodes to name.
  cluster.script[kStatus] = {recorded("not-running.txt"), 1};
  // With ctdbd not running there is no node list, so the reload fails as a whole with
  // kCtdbdNotRunning.
  reloaded = reloadEveryNode(cluster.access);
  ASSERT_FALSE(reloaded);
  EXPECT_TRUE(is(reloaded.error(), kCtdbdNotRunning));
}

}  // namespace
}  // namespace tarnwick::test
