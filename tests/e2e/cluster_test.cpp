// A CTDB cluster of three nodes on this machine (tests/e2e/ctdb_cluster.hpp):
// a share that node 0 adds to the registry is served by node 1's smbd; the
// server menu names each node and its state, also with one node's ctdbd
// stopped for real, the health check lists that node, and a change written
// then is reloaded on the nodes that are up, naming the one that is down; the
// commands say the same per node in JSON, and the registry gives the node the
// change when it comes back.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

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

// The registry's backups beside node 0's smb.conf, the newest (by the file's
// own time) last.
std::vector<std::filesystem::path> registryBackups(const CtdbCluster& cluster) {
  std::vector<std::filesystem::path> backups = backupsOf(cluster.base(0) / "smb.conf.registry");
  std::ranges::sort(backups, [](const auto& a, const auto& b) {
    return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
  });
  return backups;
}

// The end of a session that wrote the registry: Samba reloaded on every node,
// each node's line in the report, and the program gone with status 0.
void reloadEveryNodeAndLeave(Terminal& term, const std::string& question, const std::string& nodeLine) {
  ASSERT_TRUE(press(term, question, "y"));
  ASSERT_TRUE(term.waitForText(nodeLine, std::chrono::seconds(30))) << term.dump();
  term.sendKeys("q");
}

void leave(Terminal& term) {
  auto status = term.waitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << normalScreenText(term);
}

// A registry share's road through the cluster, by tarnwick's registry
// store: a share that node 0's tarnwick adds to the registry is listed by
// node 1's smbd at once; its edit, its delete and the restore of the delete's
// backup reach node 1 too (its smbd, net conf and testparm of its own
// smb.conf), and so does a share moved there from node 0's file; with node 1
// stopped, the menu names it, the change lands in the registry, the reload
// names node 1 down, and node 1's smbd serves the change once it is back.
TEST(ClusterE2E, ARegistryShareWrittenOnOneNodeReachesEveryNodeAndADownNodeWhenItIsBack) {
  E2E_REQUIRE_CLUSTER(cluster);
  const auto begun = std::chrono::steady_clock::now();
  const std::string node1 = "Node 1 (" + cluster.address(1) + "): ";
  const std::string folder = cluster.sharedFolder().string();
  const auto servedByNode1 = [&] { return cluster.listShares(1).output; };
  const auto node1Reads = [&] {
    return runCommand({"testparm", "-s", cluster.smbConf(1).string()}, "", support::Stderr::Dropped).output;
  };

  {
    Terminal term(onNode0(cluster));
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Cluster of 3 nodes: all OK", "a"));
    ASSERT_TRUE(answer(term, "Share name", "teamdocs"));
    ASSERT_TRUE(answer(term, "Path", folder));
    ASSERT_TRUE(answer(term, "Comment", "Added on node 0"));
    ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
    ASSERT_TRUE(answer(term, "Valid users", ""));
    ASSERT_TRUE(press(term, "Where To Keep The Share", "r"));
    ASSERT_TRUE(press(term, "teamdocs -> " + folder + " (registry)", "w"));
    ASSERT_NO_FATAL_FAILURE(
        reloadEveryNodeAndLeave(term, "Reload Samba on every node of the cluster now", node1 + "reloaded."));
    ASSERT_NO_FATAL_FAILURE(leave(term));
  }
  EXPECT_EQ(readText(cluster.smbConf(0)).find("teamdocs"), std::string::npos) << "the file stays as it was";
  EXPECT_TRUE(contains(servedByNode1(), "Disk|teamdocs|Added on node 0")) << servedByNode1();
  EXPECT_TRUE(contains(cluster.net(1, {"conf", "list"}).output, "[teamdocs]\n\tpath = " + folder));

  {
    Terminal term(onNode0(cluster));
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "e"));
    ASSERT_TRUE(press(term, "teamdocs (registry)", "1"));
    ASSERT_TRUE(press(term, "Share name", "\r"));
    ASSERT_TRUE(press(term, "Path", "\r"));
    ASSERT_TRUE(answer(term, "Comment", "Edited on node 0"));
    ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Valid users", "\r"));
    ASSERT_TRUE(press(term, "unsaved change", "w"));
    ASSERT_NO_FATAL_FAILURE(
        reloadEveryNodeAndLeave(term, "Reload Samba on every node of the cluster now", node1 + "reloaded."));
    ASSERT_NO_FATAL_FAILURE(leave(term));
  }
  EXPECT_TRUE(contains(servedByNode1(), "Disk|teamdocs|Edited on node 0")) << servedByNode1();
  EXPECT_TRUE(contains(node1Reads(), "\tcomment = Edited on node 0\n")) << node1Reads();

  {
    Terminal term(onNode0(cluster));
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "d"));
    ASSERT_TRUE(press(term, "teamdocs (registry)", "1"));
    ASSERT_TRUE(press(term, "Delete share \"teamdocs\"", "y"));
    ASSERT_TRUE(press(term, "unsaved change", "w"));
    ASSERT_NO_FATAL_FAILURE(
        reloadEveryNodeAndLeave(term, "Reload Samba on every node of the cluster now", node1 + "reloaded."));
    ASSERT_NO_FATAL_FAILURE(leave(term));
  }
  EXPECT_FALSE(contains(servedByNode1(), "teamdocs")) << servedByNode1();
  EXPECT_FALSE(contains(cluster.net(1, {"conf", "list"}).output, "teamdocs"));

  // The delete's backup is the newest: its restore is offered the reload of
  // every node, as a save is.
  std::vector<std::filesystem::path> backups = registryBackups(cluster);
  ASSERT_EQ(backups.size(), 3U);
  std::filesystem::last_write_time(
      backups.back(), std::filesystem::last_write_time(backups.back()) + std::chrono::seconds(5));
  {
    Terminal term(onNode0(cluster));
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "r"));
    ASSERT_TRUE(press(term, "Restore A Backup", "1"));
    ASSERT_TRUE(term.waitForText("comment = Edited on node 0")) << term.dump();
    ASSERT_TRUE(press(term, "What restoring", "q"));
    ASSERT_TRUE(press(term, "Restore this backup", "y"));
    ASSERT_TRUE(press(term, "Reload Samba on every node of the cluster now", "y"));
    ASSERT_TRUE(term.waitForText("Backup Restored", std::chrono::seconds(30))) << term.dump();
    ASSERT_TRUE(term.waitForText(node1 + "reloaded.")) << term.dump();
    ASSERT_TRUE(press(term, "Backup Restored", "q"));
    ASSERT_TRUE(press(term, "teamdocs -> " + folder + " (registry)", "q"));
    ASSERT_NO_FATAL_FAILURE(leave(term));
  }
  EXPECT_TRUE(contains(servedByNode1(), "Disk|teamdocs|Edited on node 0")) << servedByNode1();
  EXPECT_TRUE(contains(node1Reads(), "[teamdocs]\n")) << node1Reads();

  // A share of node 0's file moved into the registry: the move reloads every
  // node as a save does, and node 1 serves the share from then on.
  writeText(cluster.smbConf(0), readText(cluster.smbConf(0)) + "\n[moved]\n    path = " + folder +
                                    "\n    comment = Moved from the file\n");
  {
    Terminal term(onNode0(cluster));
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(press(term, "Server Share Editor", "g"));
    ASSERT_TRUE(press(term, "Move Shares To The Registry", "a"));
    ASSERT_TRUE(press(term, "1 of 1 marked", "m"));
    ASSERT_TRUE(press(term, "What moves", "q"));
    ASSERT_TRUE(press(term, "Move this share now", "y"));
    ASSERT_TRUE(press(term, "Reload Samba on every node of the cluster now", "y"));
    ASSERT_TRUE(press(term, node1 + "reloaded.", "q"));
    ASSERT_NO_FATAL_FAILURE(leave(term));
  }
  EXPECT_FALSE(contains(readText(cluster.smbConf(0)), "[moved]"));
  EXPECT_TRUE(contains(servedByNode1(), "Disk|moved|Moved from the file")) << servedByNode1();

  ASSERT_TRUE(cluster.stopNode(1));
  {
    Terminal term(onNode0(cluster));
    ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
    ASSERT_TRUE(
        press(term, "Cluster of 3 nodes: 2 OK, node 1 (" + cluster.address(1) + ") DISCONNECTED", "e"));
    ASSERT_TRUE(press(term, "teamdocs (registry)", "1"));
    ASSERT_TRUE(press(term, "Share name", "\r"));
    ASSERT_TRUE(press(term, "Path", "\r"));
    ASSERT_TRUE(answer(term, "Comment", "Edited while node 1 was down"));
    ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
    ASSERT_TRUE(press(term, "Valid users", "\r"));
    ASSERT_TRUE(press(term, "unsaved change", "w"));
    ASSERT_NO_FATAL_FAILURE(reloadEveryNodeAndLeave(term, "Reload Samba on every node of the cluster now",
                                                    node1 + "down (DISCONNECTED), so it did not reload."));
    ASSERT_NO_FATAL_FAILURE(leave(term));
    EXPECT_TRUE(contains(normalScreenText(term), "The change is kept in the registry, which node 1 (" +
                                                     cluster.address(1) + ") reads when it comes back."))
        << normalScreenText(term);
  }
  EXPECT_EQ(cluster.net(0, {"conf", "getparm", "teamdocs", "comment"}).output,
            "Edited while node 1 was down\n");
  // The commands say the same of a change of the registry.
  const CommandResult set = runCommand({TARNWICK_BINARY, "-config", cluster.smbConf(0).string(), "shares",
                                        "set", "teamdocs", "--comment", "Set while node 1 was down"});
  ASSERT_EQ(set.status, 0) << set.output;
  EXPECT_TRUE(contains(set.output, "The change is kept in the registry, which node 1 (" + cluster.address(1) +
                                       ") reads when it comes back."))
      << set.output;

  ASSERT_TRUE(cluster.startNode(1));
  EXPECT_TRUE(contains(servedByNode1(), "Disk|teamdocs|Set while node 1 was down")) << servedByNode1();
  std::fprintf(stderr, "the registry's road through the cluster took %.1f s after its start\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
}

// Samba loads a clustered configuration for root alone, so an ordinary
// account's testparm refused every text, good or bad, and the save asked
// "Save anyway". Now testparm judges through sudo: a value Samba refuses
// stops the save, and the good text is saved with no such question. A
// testparm on the account's PATH lists no settings (so the dialogue takes
// "maybe" as typed), and runs the real one otherwise; sudo runs the real one.
// Then the commands as that account, through sudo -n: the same refusal, and
// a cluster's share access read from sharesec.
TEST(ClusterE2E, AnOrdinaryAccountsSaveIsJudgedByTestparmThroughSudo) {
  E2E_REQUIRE_CLUSTER(cluster);
  E2E_REQUIRE(havePrograms({"sudo", "chpasswd", "useradd", "sharesec"}), "needs sudo, passwd and samba");
  ScopedAccount admin(uniqueName("twclu"));
  const std::string password = "Admin-pass-9";
  ASSERT_TRUE(admin.createSudoer(password));
  const std::filesystem::path bin = cluster.root() / "bin";
  std::filesystem::create_directory(bin);
  writeText(
      bin / "testparm",
      "#!/bin/sh\ncase \"$1\" in --show-all-parameters) exit 1;; esac\nexec /usr/bin/testparm \"$@\"\n");
  std::filesystem::permissions(bin / "testparm", std::filesystem::perms(0755));
  const std::string path = bin.string() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  const std::string before = readText(cluster.smbConf(0));

  Options options = onNode0(cluster);
  options.user = admin.name();
  options.env["PATH"] = path;
  Terminal term(options);
  term.replyToEvery("password for " + admin.name(), password + "\r");
  const auto setGuestOk = [&](const std::string& value) {
    ASSERT_TRUE(press(term, "Server Share Editor", "t"));
    ASSERT_TRUE(press(term, "Choose A Share", "1"));
    ASSERT_TRUE(press(term, "Add a setting", "a"));
    ASSERT_TRUE(answer(term, "Setting name", "guest ok"));
    ASSERT_TRUE(answer(term, "Value for guest ok", value));
    ASSERT_TRUE(press(term, "Add a setting", "b"));
  };
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Retry reading the registry with sudo", "y"));
  ASSERT_TRUE(press(term, "Server Share Editor", "a"));
  ASSERT_TRUE(answer(term, "Share name", "filedocs"));
  ASSERT_TRUE(answer(term, "Path", cluster.sharedFolder().string()));
  ASSERT_TRUE(answer(term, "Comment", "In the file"));
  ASSERT_TRUE(press(term, "Browseable (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Read only (yes/no)", "\r"));
  ASSERT_TRUE(press(term, "Guest ok (yes/no)", "\r"));
  ASSERT_TRUE(answer(term, "Valid users", ""));
  ASSERT_TRUE(press(term, "Where To Keep The Share", "f"));
  ASSERT_NO_FATAL_FAILURE(setGuestOk("maybe"));
  ASSERT_TRUE(press(term, "unsaved change", "w"));
  ASSERT_TRUE(press(term, "Check it with sudo", "y"));
  ASSERT_TRUE(term.waitForText("testparm rejects the new settings")) << term.dump();
  EXPECT_EQ(readText(cluster.smbConf(0)), before);

  ASSERT_NO_FATAL_FAILURE(setGuestOk("no"));
  ASSERT_TRUE(press(term, "unsaved change", "w"));
  ASSERT_TRUE(press(term, "Check it with sudo", "y"));
  ASSERT_TRUE(press(term, "Retry saving with sudo", "y"));
  ASSERT_TRUE(press(term, "Reload Samba on every node of the cluster now", "y"));
  ASSERT_TRUE(press(term, "Reloading Samba on the cluster's nodes needs administrator permission", "y"));
  ASSERT_TRUE(press(term, "Changes Written", "q"));
  ASSERT_NO_FATAL_FAILURE(leave(term));
  EXPECT_EQ(timesWritten(term, "Save anyway"), 0) << normalScreenText(term);
  EXPECT_TRUE(contains(readText(cluster.smbConf(0)), "[filedocs]")) << readText(cluster.smbConf(0));
  EXPECT_TRUE(contains(cluster.listShares(0).output, "Disk|filedocs|In the file"));

  // The commands through sudo -n, which now needs no password for the account.
  const std::string rule = "/etc/sudoers.d/tarnwick-e2e-" + admin.name() + "-nopasswd";
  writeText(rule, admin.name() + " ALL=(ALL:ALL) NOPASSWD: ALL\n");
  std::filesystem::permissions(rule, std::filesystem::perms(0440));
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove(path); }
  } removeRule{rule};
  const auto asAdmin = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"setpriv", "--reuid=" + admin.name(), "--regid=" + admin.name(),
                               "--init-groups", "env", "HOME=/", "PATH=" + path, TARNWICK_BINARY, "-config",
                               cluster.smbConf(0).string(), "shares"});
    return runCommand(args);
  };
  const std::string saved = readText(cluster.smbConf(0));
  const CommandResult refused = asAdmin({"set", "filedocs", "--set", "guest ok=maybe"});
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(contains(refused.output, "testparm rejects the changed file")) << refused.output;
  EXPECT_FALSE(contains(refused.output, "already rejects")) << refused.output;
  EXPECT_EQ(readText(cluster.smbConf(0)), saved);

  // A cluster keeps share access in CTDB's databases: read from sharesec, a
  // list set once reads back as set, and the same again changes nothing.
  ASSERT_EQ(asAdmin({"set", "filedocs", "--share-access", "Everyone:READ"}).status, 0);
  const CommandResult listed = asAdmin({"list", "--json"});
  EXPECT_TRUE(contains(listed.output, "\"share_access\": [\"Everyone:READ\"]")) << listed.output;
  const CommandResult again = asAdmin({"set", "filedocs", "--share-access", "Everyone:READ"});
  EXPECT_TRUE(contains(again.output, "nothing changed")) << again.output;
}

}  // namespace
}  // namespace tarnwick::e2e
