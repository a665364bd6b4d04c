#pragma once
// A Samba peer for end-to-end tests: a sandbox whose etc-samba folder is
// /etc/samba for the program (so smbpasswd, run with no options, uses it and
// not the machine's), with every state file of Samba under the sandbox, and an
// smbd on a loopback port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "loopback_port.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {

// A sandbox whose etc-samba folder is /etc/samba in the program's namespace:
// a Samba configuration whose state (password database, locks, logs) lives in
// the sandbox, with an smbd port on the loopback interface.
class SambaSandbox : public Sandbox {
 public:
  // A free port of its own by default (0), held for the sandbox's life; a
  // test in a network of its own may name a fixed one. A folder to make the
  // sandbox in (the temporary folder by default).
  explicit SambaSandbox(int port = 0, const std::filesystem::path& base = {})
      : Sandbox("tarnwick-e2e", base), port_(port != 0 ? port : claimed_.port()) {
    if (port_ == 0) {
      ADD_FAILURE() << "no free port of 127.0.0.1 below the ephemeral ones for smbd";
    }
    for (const char* sub : {"etc-samba", "var/lock", "var/state", "var/cache", "var/private", "var/pid",
                            "var/ncalrpc", "var/log"}) {
      std::filesystem::create_directories(path(sub));
    }
    bindOver(etcSamba(), "/etc/samba");
    const std::string var = path("var").string();
    globalSection_ =
        "[global]\n"
        "# Test server: loopback only, every state file under the scratch folder.\n"
        "    workgroup = TARNWICK\n"
        "    server role = standalone server\n"
        "    smb ports = " +
        std::to_string(port_) +
        "\n"
        "    interfaces = lo\n"
        "    bind interfaces only = yes\n"
        "    disable netbios = yes\n"
        "    lock directory = " +
        var +
        "/lock\n"
        "    state directory = " +
        var +
        "/state\n"
        "    cache directory = " +
        var +
        "/cache\n"
        "    private dir = " +
        var +
        "/private\n"
        "    pid directory = " +
        var +
        "/pid\n"
        "    ncalrpc dir = " +
        var +
        "/ncalrpc\n"
        "    passdb backend = tdbsam:" +
        var +
        "/private/passdb.tdb\n"
        "    log file = " +
        var +
        "/log/log.%m\n"
        "    load printers = no\n"
        "    printing = bsd\n"
        "    printcap name = /dev/null\n"
        "    disable spoolss = yes\n";
    writeText(config(), globalSection_);
  }

  [[nodiscard]] std::filesystem::path etcSamba() const { return path("etc-samba"); }
  [[nodiscard]] std::filesystem::path config() const { return etcSamba() / "smb.conf"; }
  [[nodiscard]] const std::string& globalSection() const { return globalSection_; }
  [[nodiscard]] int port() const { return port_; }

  [[nodiscard]] std::vector<std::filesystem::path> backups() const { return backupsOf(config()); }

 private:
  LoopbackPort claimed_;  // before port_, which takes its port
  int port_;
  std::string globalSection_;
};

// smbd in the foreground on the sandbox's loopback port, stopped at the end.
// Its log goes to its standard output (smbd.out in the sandbox), or, with
// logToFiles, to the files its `log file` names, as a service's does.
class SmbServer {
 public:
  explicit SmbServer(const SambaSandbox& sandbox, bool logToFiles = false)
      : port_(sandbox.port()), dcerpcdPidFile_((sandbox.path("var") / "pid" / "samba-dcerpcd.pid").string()) {
    const std::string log = (sandbox.root() / "smbd.out").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setpgid(0, 0);
      if (logToFiles) {
        ::execlp("smbd", "smbd", "--foreground", "--no-process-group", "-s", sandbox.config().c_str(),
                 nullptr);
      } else {
        ::execlp("smbd", "smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s",
                 sandbox.config().c_str(), nullptr);
      }
      ::_exit(127);
    }
  }
  ~SmbServer() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // smbd starts samba-dcerpcd on demand, which detaches from it and
    // outlives it: it is stopped through the pid file it leaves.
    std::ifstream pidFile(dcerpcdPidFile_);
    long dcerpcd = 0;
    if (pidFile >> dcerpcd && dcerpcd > 1) {
      ::kill(static_cast<pid_t>(dcerpcd), SIGTERM);
      for (int i = 0; i < 40 && ::kill(static_cast<pid_t>(dcerpcd), 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(static_cast<pid_t>(dcerpcd), SIGKILL);
    }
  }
  SmbServer(const SmbServer&) = delete;
  SmbServer& operator=(const SmbServer&) = delete;

  // True once the port takes connections (at most ten seconds).
  [[nodiscard]] bool waitReady() const {
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) {
        return true;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
        return false;  // smbd ended
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int port_;
  std::string dcerpcdPidFile_;
};

// The new share as the program writes it behind the sandbox's global section.
inline std::string expectedShareSection(const std::string& name, const std::string& path,
                                        const std::string& comment, const std::string& user) {
  return "[" + name + "]\n    path = " + path + "\n    comment = " + comment +
         "\n    browseable = yes\n    read only = no\n    guest ok = no\n    valid users = " + user + "\n";
}

}  // namespace tarnwick::e2e
