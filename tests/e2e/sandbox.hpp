#pragma once
// What the end-to-end tests set up around the program: scratch folders, local
// accounts made for one test, and a sandbox: a private mount namespace in which
// folders of the sandbox hide parts of /etc, so the program (and the tools it
// runs with no options, such as smbpasswd) use them and not the machine's.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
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

inline void writeText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The backups the program left beside `file` (named `<file>.bak.<time>`).
inline std::vector<std::filesystem::path> backupsOf(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  const std::string prefix = file.filename().string() + ".bak.";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// A short name that no other run of the tests uses at the same time.
inline std::string uniqueName(const std::string& prefix) {
  return prefix + std::to_string(::getpid() % 100000);
}

// A scratch folder, world-searchable so that Samba and other accounts reach
// inside; in the temporary folder, or in `base` (a file system that keeps
// what the test needs, such as ACLs).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix, const std::filesystem::path& base = {}) {
    std::string pattern =
        ((base.empty() ? std::filesystem::temp_directory_path() : base) / (prefix + "-XXXXXX")).string();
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

// How often sudo asks an account for its password.
enum class SudoAsks { Once, EveryTime };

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

  // A login account with a password that may use sudo after typing it: once
  // for a while, or at every run of sudo (so each meets the real prompt).
  testing::AssertionResult createSudoer(const std::string& password, SudoAsks asks = SudoAsks::Once) {
    auto made = runCommand({"useradd", "-M", "-d", "/", "-s", "/bin/sh", name_});
    if (made.status != 0) {
      return testing::AssertionFailure() << "useradd: " << made.output;
    }
    auto pw = runCommand({"chpasswd"}, name_ + ":" + password + "\n");
    if (pw.status != 0) {
      return testing::AssertionFailure() << "chpasswd: " << pw.output;
    }
    std::string rule = name_ + " ALL=(ALL:ALL) ALL\n";
    if (asks == SudoAsks::EveryTime) {
      rule += "Defaults:" + name_ + " timestamp_timeout=0, lecture=never\n";
    }
    sudoers_ = "/etc/sudoers.d/tarnwick-e2e-" + name_;
    writeText(sudoers_, rule);
    std::filesystem::permissions(sudoers_, std::filesystem::perms(0440));
    if (auto checked = runCommand({"visudo", "-cf", sudoers_}); checked.status != 0) {
      return testing::AssertionFailure() << "visudo: " << checked.output;
    }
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

// True when this process may make private mount namespaces (root, unshare).
inline bool canUseMountNamespaces() {
  return ::geteuid() == 0 &&
         runCommand({"unshare", "--mount", "--propagation", "private", "true"}).status == 0;
}

// A scratch folder and the program run in a private mount namespace in which
// files or folders of it hide paths of the machine. Its tmp folder is the
// program's TMPDIR, so a test sees every temporary file the program leaves.
class Sandbox {
 public:
  explicit Sandbox(const std::string& prefix = "tarnwick-e2e", const std::filesystem::path& base = {})
      : root_(prefix, base) {
    std::filesystem::create_directory(tmp());
    std::filesystem::permissions(tmp(), std::filesystem::perms(01777));
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }
  [[nodiscard]] std::filesystem::path path(std::string_view name) const { return root() / name; }
  [[nodiscard]] std::filesystem::path tmp() const { return path("tmp"); }
  [[nodiscard]] std::filesystem::path etc() const { return path("etc"); }

  // In the program's namespace `source` is seen at `target`; mounts are made
  // in the order given, so a later one may sit inside an earlier one.
  void bindOver(const std::filesystem::path& source, const std::string& target) {
    binds_.emplace_back(source.string(), target);
  }

  // A copy of this machine's /etc, taken now, over /etc: what the program
  // writes there stays in the sandbox. False when the copy failed.
  [[nodiscard]] bool bindEtcCopy() {
    // A test running beside this one may be adding an account, and cp fails
    // on the lock file that vanishes under it: copy again from scratch.
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(etc(), ec);
      if (runCommand({"cp", "-a", "/etc", etc().string()}).status == 0) {
        // The program starts only once this file is seen at /etc: proof that
        // the copy, not the machine's /etc, is what it will change.
        etcMarker_ = ".tarnwick-e2e-etc-" + root().filename().string();
        writeText(etc() / etcMarker_, "");
        bindOver(etc(), "/etc");
        return true;
      }
    }
    return false;
  }

  // The shell words that go on only when the copy of /etc is what /etc shows
  // (its marker's name is made of letters, digits and dashes).
  [[nodiscard]] std::string etcBound() const { return "test -e /etc/" + etcMarker_ + " && "; }

  // The program in its namespace, as root or, when `account` is given,
  // switched to that account once the mounts are made.
  [[nodiscard]] Options programOptions(const std::string& account = "") const {
    Options options;
    options.program = "/usr/bin/unshare";
    options.args = {"--mount", "--propagation", "private", "/bin/sh", "-c", "", "sh"};
    // Paths and names reach the script as its arguments, so none needs quoting.
    const std::size_t before = options.args.size();
    auto argument = [&](const std::string& value) {
      options.args.push_back(value);
      return "\"${" + std::to_string(options.args.size() - before) + "}\"";
    };
    std::string script;
    for (const auto& [source, target] : binds_) {
      script += "mount --bind " + argument(source) + " " + argument(target) + " && ";
    }
    if (!etcMarker_.empty()) {
      script += "test -e /etc/" + argument(etcMarker_) + " && ";
    }
    const std::string program = argument(TARNWICK_BINARY);
    if (account.empty()) {
      script += "exec " + program;
    } else {
      const std::string name = argument(account);
      script += "chown " + name + " \"$(tty)\" && exec setpriv --reuid=" + name + " --regid=" + name +
                " --init-groups " + program;
      options.env["HOME"] = "/";
      options.env["USER"] = account;
      options.env["LOGNAME"] = account;
    }
    options.args[before - 2] = script;
    options.rows = 40;
    options.cols = 120;
    options.env["TMPDIR"] = tmp().string();
    return options;
  }

 private:
  ScratchDir root_;
  std::vector<std::pair<std::string, std::string>> binds_;
  std::string etcMarker_;
};

}  // namespace tarnwick::e2e
