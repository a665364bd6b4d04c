#pragma once
// A CTDB cluster of three nodes on this machine for end-to-end tests: three
// ctdbd in test mode (CTDB_TEST_MODE=yes), each with a CTDB_BASE folder of
// its own, on loopback addresses no other cluster uses, and an smbd with the
// registry for the first nodes. Nodes are numbered as CTDB numbers them, from
// 0. Everything it starts is stopped by its pid (or its process group, which
// ctdbd's helpers share) on every way out: the destructor, and SIGINT, SIGTERM
// and SIGHUP while a cluster runs; ctdbd and smbd also die with the test.
//
//   E2E_REQUIRE_CLUSTER(cluster);                             // root, the programs, all nodes OK
//   cluster.net(0, {"conf", "addshare", "docs", folder});     // net conf on node 0
//   cluster.listShares(1);                                    // smbclient -L against node 1's smbd
//   ASSERT_TRUE(cluster.stopNode(2));                         // its ctdbd stopped for real

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {

// True when the programs of a cluster are installed: CTDB's and Samba's.
inline bool haveClusterPrograms() {
  return havePrograms({"ctdbd", "ctdb", "smbd", "smbclient", "net", "smbcontrol", "testparm"});
}

// Declares a started cluster named `name` in a test, or skips the test (fails
// it under TARNWICK_REQUIRE_E2E=1) saying why there is none: no root, a
// program missing, or a cluster that did not reach OK.
#define E2E_REQUIRE_CLUSTER(name)                                                                  \
  E2E_REQUIRE(::geteuid() == 0, "needs root: ctdbd and smbd run as root");                         \
  E2E_REQUIRE(::tarnwick::e2e::haveClusterPrograms(),                                              \
              "needs ctdb (ctdbd, ctdb), samba (smbd, net, smbcontrol, testparm) and smbclient");  \
  ::tarnwick::e2e::CtdbCluster name;                                                               \
  E2E_REQUIRE(name.problem().empty(), "the CTDB cluster cannot start: " + name.problem());         \
  std::fprintf(stderr, "cluster of %d nodes up in %.1f s\n", ::tarnwick::e2e::CtdbCluster::kNodes, \
               name.startSeconds())

namespace cluster_detail {

// What the signal handler stops: ctdbd's process groups, smbd's, and the
// samba-dcerpcd that smbd starts and that detaches from it (through its pid
// file). Plain arrays, since a signal handler may read only those.
struct Running {
  static constexpr int kSlots = 16;
  volatile pid_t groups[kSlots] = {};
  char pidFiles[kSlots][512] = {};
  int clusters = 0;  // changed only outside the handler
  struct sigaction before[3] = {};
};
inline Running running;
inline constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

inline void stopAllNow(int sig) {
  for (int i = 0; i < Running::kSlots; ++i) {
    if (running.groups[i] > 1) {
      ::kill(-running.groups[i], SIGKILL);
    }
    if (running.pidFiles[i][0] != '\0') {
      const int fd = ::open(running.pidFiles[i], O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        char digits[32] = {};
        const ssize_t n = ::read(fd, digits, sizeof digits - 1);
        ::close(fd);
        long pid = 0;
        for (ssize_t k = 0; k < n && digits[k] >= '0' && digits[k] <= '9'; ++k) {
          pid = pid * 10 + (digits[k] - '0');
        }
        if (pid > 1) {
          ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (kStopSignals[i] == sig) {
      ::sigaction(sig, &running.before[i], nullptr);
    }
  }
  ::raise(sig);
}

inline int slotFor(pid_t group, const std::string& pidFile) {
  for (int i = 0; i < Running::kSlots; ++i) {
    if (running.groups[i] == 0 && running.pidFiles[i][0] == '\0') {
      if (!pidFile.empty()) {
        std::strncpy(running.pidFiles[i], pidFile.c_str(), sizeof running.pidFiles[i] - 1);
      }
      running.groups[i] = group;
      return i;
    }
  }
  return -1;
}

inline void freeSlot(int slot) {
  if (slot >= 0) {
    running.groups[slot] = 0;
    running.pidFiles[slot][0] = '\0';
  }
}

inline bool alive(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

// The program /proc names for a pid ("samba-dcerpcd"), empty when it is gone.
inline std::string programOf(pid_t pid) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  std::getline(cmdline, first, '\0');
  return first.substr(first.rfind('/') + 1);
}

// True when something listens on the TCP port of the address.
inline bool listening(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// True when the port of the address can be bound now (no one else has it).
inline bool bindable(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A program started in a process group of its own, with its output in a log,
// killed when the test process dies. envp entries are added to the environment.
inline pid_t startLogged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::filesystem::path& log) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    for (const std::string& entry : env) {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid > 0) {
    ::setpgid(pid, pid);  // also here, so that it holds before the child runs
  }
  return pid;
}

// Stops a process group: SIGTERM, a few seconds' grace for its leader, then
// SIGKILL for every member still there (helpers that outlive their parent).
// The leader is reaped only then: until it is, its pid, and so the group's
// id, belongs to no one else.
inline void stopGroup(pid_t leader) {
  if (leader <= 1) {
    return;
  }
  ::kill(-leader, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == leader) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-leader, SIGKILL);
  ::waitpid(leader, nullptr, 0);
}

}  // namespace cluster_detail

class CtdbCluster {
 public:
  static constexpr int kNodes = 3;

  // Starts the three nodes, waits until every one is OK, then starts smbd
  // for nodes 0 .. smbdNodes-1. When that fails, problem() says why and the
  // cluster is stopped again.
  explicit CtdbCluster(int smbdNodes = 2) : dir_("tarnwick-ctdb"), smbdNodes_(smbdNodes) {
    using namespace cluster_detail;
    const auto started = std::chrono::steady_clock::now();
    installHandlers();
    if (!chooseAddresses()) {
      problem_ = "no free loopback addresses for three ctdbd (port 4379)";
      return;
    }
    std::filesystem::create_directories(sharedFolder());
    std::filesystem::permissions(sharedFolder(), std::filesystem::perms::all);
    if (!chooseSmbPorts()) {
      problem_ = "no free ports on 127.0.0.1 for smbd";
      return;
    }
    for (int node = 0; node < kNodes; ++node) {
      writeNodeFiles(node);
    }
    for (int node = 0; node < kNodes; ++node) {
      if (!startCtdbd(node)) {
        problem_ = "ctdbd did not start: " + tail(base(node) / "ctdbd.out");
        stopAll();
        return;
      }
    }
    if (testing::AssertionResult ok = waitHealthy(std::chrono::seconds(60)); !ok) {
      problem_ = std::string("the nodes did not all reach OK: ") + ok.message();
      stopAll();
      return;
    }
    for (int node = 0; node < smbdNodes_ && node < kNodes; ++node) {
      if (testing::AssertionResult ok = startSmbd(node); !ok) {
        problem_ = ok.message();
        stopAll();
        return;
      }
    }
    startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  ~CtdbCluster() {
    stopAll();
    uninstallHandlers();
  }
  CtdbCluster(const CtdbCluster&) = delete;
  CtdbCluster& operator=(const CtdbCluster&) = delete;

  // Why the cluster is not running; empty when it is.
  [[nodiscard]] const std::string& problem() const { return problem_; }
  // How long the constructor took, until every node was OK and smbd served.
  [[nodiscard]] double startSeconds() const { return startSeconds_; }

  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path base(int node) const {
    return root() / ("node" + std::to_string(node));
  }
  [[nodiscard]] std::filesystem::path smbConf(int node) const { return base(node) / "smb.conf"; }
  [[nodiscard]] std::filesystem::path socket(int node) const { return base(node) / "run" / "ctdbd.socket"; }
  [[nodiscard]] const std::string& address(int node) const { return nodes_[node].address; }
  [[nodiscard]] int smbPort(int node) const { return nodes_[node].smbPort; }
  [[nodiscard]] bool servesSmb(int node) const { return node < smbdNodes_; }
  // A folder every node may share (world-writable): shared storage, on one machine.
  [[nodiscard]] std::filesystem::path sharedFolder() const { return root() / "shared"; }

  // Until every running node sees every node OK.
  testing::AssertionResult waitHealthy(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string last;
    for (;;) {
      bool all = true;
      for (int node = 0; node < kNodes && all; ++node) {
        if (nodes_[node].ctdbd <= 0) {
          continue;
        }
        const CommandResult status = ctdb(node, {"-X", "status"});
        last = "node " + std::to_string(node) + " says:\n" + status.output;
        all = status.status == 0 && okRows(status.output) == kNodes;
      }
      if (all) {
        return testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() > until) {
        return testing::AssertionFailure() << last << "\n" << logs();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Stops the node's ctdbd for real (its smbd, which ends without it, too)
  // and waits until a node still running sees it DISCONNECTED.
  testing::AssertionResult stopNode(int node) {
    stopCtdbd(node);
    stopSmbd(node);
    for (int i = 0; i < 300; ++i) {
      for (int other = 0; other < kNodes; ++other) {
        if (nodes_[other].ctdbd <= 0) {
          continue;
        }
        const CommandResult status = ctdb(other, {"-X", "status"});
        if (status.output.find("|" + std::to_string(node) + "|" + address(node) + "|1|") !=
            std::string::npos) {
          return testing::AssertionSuccess();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure() << "no node sees node " << node << " disconnected\n" << logs();
  }

  // Starts the node's ctdbd again (and its smbd when it had one) and waits
  // until every node is OK.
  testing::AssertionResult startNode(int node) {
    if (!startCtdbd(node)) {
      return testing::AssertionFailure() << "ctdbd did not start again: " << tail(base(node) / "ctdbd.out");
    }
    if (testing::AssertionResult ok = waitHealthy(std::chrono::seconds(60)); !ok) {
      return ok;
    }
    return servesSmb(node) ? startSmbd(node) : testing::AssertionSuccess();
  }

  // ctdb against the node's ctdbd.
  [[nodiscard]] CommandResult ctdb(int node, std::vector<std::string> args) const {
    args.insert(args.begin(), {"env", "CTDB_SOCKET=" + socket(node).string(), "ctdb"});
    return runCommand(args);
  }
  // net with the node's smb.conf ("conf", "addshare", ...).
  [[nodiscard]] CommandResult net(int node, std::vector<std::string> args) const {
    args.insert(args.begin(), {"net", "-s", smbConf(node).string()});
    return runCommand(args);
  }
  // The shares the node's smbd lists to an anonymous client (smbclient -L).
  [[nodiscard]] CommandResult listShares(int node) const {
    return runCommand({"smbclient", "-L", "127.0.0.1", "-p", std::to_string(smbPort(node)), "-N", "-g", "-s",
                       smbConf(node).string()});
  }

  // The last lines of every node's logs, for a failure message.
  [[nodiscard]] std::string logs() const {
    std::string text;
    for (int node = 0; node < kNodes; ++node) {
      text += "--- node " + std::to_string(node) + " ctdbd:\n" + tail(base(node) / "ctdbd.out");
      text += "--- node " + std::to_string(node) + " smbd:\n" + tail(base(node) / "smbd.out");
    }
    return text;
  }

 private:
  struct Node {
    std::string address;
    int smbPort = 0;
    pid_t ctdbd = 0;
    pid_t smbd = 0;
    int ctdbdSlot = -1;
    int smbdSlot = -1;
  };

  static std::string tail(const std::filesystem::path& file) {
    const std::string text = readText(file);
    return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
  }

  // The rows of `ctdb -X status` whose every flag is 0.
  static int okRows(const std::string& table) {
    int ok = 0;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.rfind("|Node|", 0) == 0) {
        continue;
      }
      std::vector<std::string> fields;
      std::istringstream parts(line.substr(1));
      for (std::string field; std::getline(parts, field, '|');) {
        fields.push_back(field);
      }
      bool flagsClear = fields.size() > 3;
      for (std::size_t i = 2; i + 1 < fields.size(); ++i) {
        flagsClear = flagsClear && fields[i] == "0";
      }
      ok += flagsClear ? 1 : 0;
    }
    return ok;
  }

  // Three addresses of 127.0.0.0/8 whose CTDB port nobody has: clusters of
  // tests running side by side never meet.
  bool chooseAddresses() {
    for (int attempt = 0; attempt < 64; ++attempt) {
      const long seed = ::getpid() + attempt * 7919L;
      const std::string prefix =
          "127." + std::to_string(16 + seed % 200) + "." + std::to_string(1 + (seed / 200) % 250) + ".";
      bool free = true;
      for (int node = 0; node < kNodes && free; ++node) {
        free = cluster_detail::bindable(prefix + std::to_string(node + 1), kCtdbPort);
      }
      if (free) {
        for (int node = 0; node < kNodes; ++node) {
          nodes_[node].address = prefix + std::to_string(node + 1);
        }
        return true;
      }
    }
    return false;
  }

  // A port of 127.0.0.1 for each node's smbd that nothing has now, below the
  // kernel's ephemeral ports (32768 and up, where clients' own ports and the
  // single smbd of other tests are).
  bool chooseSmbPorts() {
    for (int attempt = 0; attempt < 64; ++attempt) {
      const int first = 20000 + static_cast<int>((::getpid() + attempt * 7919L) % 4000) * kNodes;
      bool free = true;
      for (int node = 0; node < kNodes && free; ++node) {
        free = cluster_detail::bindable("127.0.0.1", first + node);
      }
      if (free) {
        for (int node = 0; node < kNodes; ++node) {
          nodes_[node].smbPort = first + node;
        }
        return true;
      }
    }
    return false;
  }

  void writeNodeFiles(int node) {
    const std::filesystem::path b = base(node);
    for (const char* sub :
         {"run", "db/volatile", "db/persistent", "db/state", "events/legacy", "samba/lock", "samba/state",
          "samba/cache", "samba/private", "samba/pid", "samba/ncalrpc", "samba/log"}) {
      std::filesystem::create_directories(b / sub);
    }
    std::string nodesFile;
    for (int other = 0; other < kNodes; ++other) {
      nodesFile += address(other) + "\n";
    }
    writeText(b / "nodes", nodesFile);
    writeText(b / "public_addresses", "");
    writeText(b / "notify.sh", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(b / "notify.sh", std::filesystem::perms(0755));
    // Both files are Samba-style: "[section]" and "    key = value" lines.
    std::string text;
    const auto section = [&text](const std::string& name) { text += "[" + name + "]\n"; };
    const auto set = [&text](const std::string& key, const std::string& value) {
      text += "    " + key + " = " + value + "\n";
    };
    section("logging");
    set("location", "file:" + (b / "log.ctdb").string());
    section("cluster");
    set("node address", address(node));
    set("cluster lock", (root() / "cluster.lock").string());
    set("leader timeout", "3");
    section("database");
    set("volatile database directory", (b / "db/volatile").string());
    set("persistent database directory", (b / "db/persistent").string());
    set("state database directory", (b / "db/state").string());
    section("failover");
    set("disabled", "true");
    section("legacy");
    set("realtime scheduling", "false");
    writeText(b / "ctdb.conf", text);

    text.clear();
    const std::string samba = (b / "samba").string();
    section("global");
    text += "# Node " + std::to_string(node) + " of a test cluster: loopback only, its state under " +
            b.string() + ".\n";
    set("clustering", "yes");
    set("ctdbd socket", socket(node).string());
    set("workgroup", "TARNWICK");
    set("server role", "standalone server");
    set("smb ports", std::to_string(smbPort(node)));
    set("interfaces", "127.0.0.1");
    set("bind interfaces only", "yes");
    set("disable netbios", "yes");
    for (const char* folder : {"lock", "state", "cache", "pid"}) {
      set(std::string(folder) + " directory", samba + "/" + folder);
    }
    set("private dir", samba + "/private");
    set("ncalrpc dir", samba + "/ncalrpc");
    set("log file", samba + "/log/log.%m");
    set("load printers", "no");
    set("printing", "bsd");
    set("printcap name", "/dev/null");
    set("disable spoolss", "yes");
    // Last, so that the registry's settings win over the file's.
    set("include", "registry");
    writeText(smbConf(node), text);
  }

  bool startCtdbd(int node) {
    using namespace cluster_detail;
    std::error_code ignored;
    std::filesystem::remove(socket(node), ignored);
    Node& n = nodes_[node];
    n.ctdbd = startLogged({"ctdbd", "-i"}, {"CTDB_TEST_MODE=yes", "CTDB_BASE=" + base(node).string()},
                          base(node) / "ctdbd.out");
    n.ctdbdSlot = slotFor(n.ctdbd, "");
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(socket(node))) {
        return true;
      }
      if (n.ctdbd <= 0 || ::waitpid(n.ctdbd, nullptr, WNOHANG) != 0) {
        freeSlot(n.ctdbdSlot);
        n.ctdbd = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void stopCtdbd(int node) {
    Node& n = nodes_[node];
    cluster_detail::stopGroup(n.ctdbd);
    cluster_detail::freeSlot(n.ctdbdSlot);
    n.ctdbd = 0;
    n.ctdbdSlot = -1;
  }

  [[nodiscard]] std::string dcerpcdPidFile(int node) const {
    return (base(node) / "samba" / "pid" / "samba-dcerpcd.pid").string();
  }

  testing::AssertionResult startSmbd(int node) {
    using namespace cluster_detail;
    Node& n = nodes_[node];
    n.smbd = startLogged(
        {"smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s", smbConf(node).string()}, {},
        base(node) / "smbd.out");
    n.smbdSlot = slotFor(n.smbd, dcerpcdPidFile(node));
    for (int i = 0; i < 400; ++i) {
      if (listening("127.0.0.1", smbPort(node))) {
        return testing::AssertionSuccess();
      }
      if (n.smbd <= 0 || ::waitpid(n.smbd, nullptr, WNOHANG) != 0) {
        n.smbd = 0;
        return testing::AssertionFailure()
               << "smbd of node " << node << " ended: " << tail(base(node) / "smbd.out");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionFailure() << "smbd of node " << node << " never listened on port "
                                       << smbPort(node) << ": " << tail(base(node) / "smbd.out");
  }

  void stopSmbd(int node) {
    using namespace cluster_detail;
    Node& n = nodes_[node];
    stopGroup(n.smbd);
    // samba-dcerpcd detached from smbd: stopped through its pid file, with
    // its workers, once /proc says the pid is still that program.
    std::ifstream pidFile(dcerpcdPidFile(node));
    long dcerpcd = 0;
    if (pidFile >> dcerpcd && dcerpcd > 1 && programOf(static_cast<pid_t>(dcerpcd)) == "samba-dcerpcd") {
      const auto pid = static_cast<pid_t>(dcerpcd);
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 60 && alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(pid, SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove(dcerpcdPidFile(node), ignored);
    freeSlot(n.smbdSlot);
    n.smbd = 0;
    n.smbdSlot = -1;
  }

  void stopAll() {
    for (int node = 0; node < kNodes; ++node) {
      stopSmbd(node);
    }
    for (int node = 0; node < kNodes; ++node) {
      stopCtdbd(node);
    }
  }

  static void installHandlers() {
    using namespace cluster_detail;
    if (running.clusters++ > 0) {
      return;
    }
    struct sigaction action{};
    action.sa_handler = stopAllNow;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
      // A signal this process ignores (SIGINT in a background job) ends
      // nothing, so it stops nothing either.
      ::sigaction(kStopSignals[i], nullptr, &running.before[i]);
      if (running.before[i].sa_handler != SIG_IGN) {
        ::sigaction(kStopSignals[i], &action, nullptr);
      }
    }
  }

  static void uninstallHandlers() {
    using namespace cluster_detail;
    if (--running.clusters > 0) {
      return;
    }
    for (int i = 0; i < 3; ++i) {
      ::sigaction(kStopSignals[i], &running.before[i], nullptr);
    }
  }

  static constexpr int kCtdbPort = 4379;

  ScratchDir dir_;
  int smbdNodes_;
  std::array<Node, kNodes> nodes_{};
  std::string problem_;
  double startSeconds_ = 0;
};

}  // namespace tarnwick::e2e
