#pragma once
// Real peers for the share editor's end-to-end tests: scratch folders, local
// accounts made for one test, a Samba configuration whose state lives in a
// scratch folder, a private mount namespace in which that configuration is
// /etc/samba (so smbpasswd, run by the program with no options, uses it and not
// the machine's), and an smbd on a loopback port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "support/command.hpp"

namespace tarnwick::e2e {

using support::CommandResult;
using support::havePrograms;
using support::runCommand;

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A short name that no other run of the tests uses at the same time.
inline std::string uniqueName(const std::string& prefix) {
  return prefix + std::to_string(::getpid() % 100000);
}

// A scratch folder, world-searchable so that Samba and other accounts reach inside.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A local account the test owns: removed at the end whoever created it (the
// test or the program), with its sudoers rule and sudo's timestamps.
class ScopedAccount {
 public:
  explicit ScopedAccount(std::string name) : name_(std::move(name)) {
    runCommand({"userdel", name_});  // a leftover of an interrupted run
  }
  ~ScopedAccount() {
    if (!sudoers_.empty()) {
      std::filesystem::remove(sudoers_);
    }
    runCommand({"userdel", name_});
    std::error_code ignored;
    std::filesystem::remove("/run/sudo/ts/" + name_, ignored);
    std::filesystem::remove("/var/lib/sudo/lectured/" + name_, ignored);
  }
  ScopedAccount(const ScopedAccount&) = delete;
  ScopedAccount& operator=(const ScopedAccount&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool exists() const { return runCommand({"id", "-u", name_}).status == 0; }

  // A login account with a password that may use sudo after typing it.
  testing::AssertionResult createSudoer(const std::string& password) {
    auto made = runCommand({"useradd", "-M", "-d", "/", "-s", "/bin/sh", name_});
    if (made.status != 0) {
      return testing::AssertionFailure() << "useradd: " << made.output;
    }
    auto pw = runCommand({"chpasswd"}, name_ + ":" + password + "\n");
    if (pw.status != 0) {
      return testing::AssertionFailure() << "chpasswd: " << pw.output;
    }
    sudoers_ = "/etc/sudoers.d/tarnwick-e2e-" + name_;
    writeText(sudoers_, name_ + " ALL=(ALL:ALL) ALL\n");
    std::filesystem::permissions(sudoers_, std::filesystem::perms(0440));
    return testing::AssertionSuccess();
  }

  // A file-sharing service account like the program makes.
  testing::AssertionResult createServiceAccount() {
    auto made = runCommand({"useradd", "-M", "-s", "/usr/sbin/nologin", name_});
    if (made.status != 0) {
      return testing::AssertionFailure() << "useradd: " << made.output;
    }
    return testing::AssertionSuccess();
  }

 private:
  std::string name_;
  std::string sudoers_;
};

// A Samba configuration folder whose state (password database, locks, logs)
// lives under a scratch folder, with an smbd port on the loopback interface.
class SambaSandbox {
 public:
  SambaSandbox() : root_("tarnwick-e2e"), port_(40000 + ::getpid() % 20000) {
    for (const char* sub : {"etc-samba", "var/lock", "var/state", "var/cache", "var/private", "var/pid",
                            "var/ncalrpc", "var/log", "tmp"}) {
      std::filesystem::create_directories(root_.path() / sub);
    }
    std::filesystem::permissions(root_.path() / "tmp", std::filesystem::perms(01777));
    const std::string var = (root_.path() / "var").string();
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

  [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }
  [[nodiscard]] std::filesystem::path etcSamba() const { return root_.path() / "etc-samba"; }
  [[nodiscard]] std::filesystem::path config() const { return etcSamba() / "smb.conf"; }
  [[nodiscard]] std::filesystem::path tmp() const { return root_.path() / "tmp"; }
  [[nodiscard]] const std::string& globalSection() const { return globalSection_; }
  [[nodiscard]] int port() const { return port_; }

  // The program in a private mount namespace where this sandbox is /etc/samba,
  // as root or, when `account` is given, switched to that account afterwards.
  [[nodiscard]] Options programOptions(const std::string& account = "") const {
    std::string script = "mount --bind '" + etcSamba().string() + "' /etc/samba && ";
    if (account.empty()) {
      script += "exec \"$0\"";
    } else {
      script += "chown '" + account + "' \"$(tty)\" && exec setpriv --reuid='" + account + "' --regid='" +
                account + "' --init-groups \"$0\"";
    }
    Options options;
    options.program = "/usr/bin/unshare";
    options.args = {"--mount", "--propagation", "private", "/bin/sh", "-c", script, TARNWICK_BINARY};
    options.rows = 40;
    options.cols = 110;
    options.env["TMPDIR"] = tmp().string();
    if (!account.empty()) {
      options.env["HOME"] = "/";
      options.env["USER"] = account;
      options.env["LOGNAME"] = account;
    }
    return options;
  }

  // The backups the program left beside the configuration.
  [[nodiscard]] std::vector<std::filesystem::path> backups() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(etcSamba())) {
      if (entry.path().filename().string().starts_with("smb.conf.bak.")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

 private:
  ScratchDir root_;
  int port_;
  std::string globalSection_;
};

// smbd in the foreground on the sandbox's loopback port, stopped at the end.
class SmbServer {
 public:
  explicit SmbServer(const SambaSandbox& sandbox) : port_(sandbox.port()) {
    const std::string log = (sandbox.root() / "smbd.out").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setpgid(0, 0);
      ::execlp("smbd", "smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s",
               sandbox.config().c_str(), nullptr);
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
};

// The new share as the program writes it behind the sandbox's global section.
inline std::string expectedShareSection(const std::string& name, const std::string& path,
                                        const std::string& comment, const std::string& user) {
  return "[" + name + "]\n    path = " + path + "\n    comment = " + comment +
         "\n    browseable = yes\n    read only = no\n    guest ok = no\n    valid users = " + user + "\n";
}

// How often `text` has been written to the terminal so far.
inline int timesWritten(const Terminal& term, const std::string& text) {
  int count = 0;
  for (auto at = term.output().find(text); at != std::string::npos; at = term.output().find(text, at + 1)) {
    ++count;
  }
  return count;
}

// Waits until `text` has been written `count` times in all: for a question
// asked twice in a row, where the screen alone cannot tell the second from the first.
inline testing::AssertionResult waitForWritten(Terminal& term, const std::string& text, int count) {
  return term.waitUntil([&] { return timesWritten(term, text) >= count; },
                        "\"" + text + "\" written " + std::to_string(count) + " times");
}

// Everything the normal screen showed: its scroll-back and what is on it now.
inline std::string normalScreenText(const Terminal& term) {
  std::string text;
  for (const auto& line : term.scrollback()) {
    text += line + "\n";
  }
  return text + term.screenText();
}

// Waits for `text` on the screen, then types `keys`.
#define E2E_STEP(term, text, keys)                          \
  do {                                                      \
    ASSERT_TRUE((term).waitForText(text)) << (term).dump(); \
    (term).sendKeys(keys);                                  \
  } while (0)

}  // namespace tarnwick::e2e
