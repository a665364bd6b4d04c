// A terminating signal while a save runs: the program ends by the signal, and
// leaves neither a program it started running nor a file of its own behind:
// not the copy testparm was checking, not the new text waiting beside the
// file for its rename, not the temporary files of the root steps run
// through sudo.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "sandbox.hpp"

namespace tarnwick::e2e {
namespace {

// Stands in for testparm on PATH: the check of a save writes its pid and
// sleeps (as one process, so the pid is the one to look for); everything
// else is the real testparm.
constexpr std::string_view kSlowTestparm =
    "#!/bin/sh\n"
    "case \" $* \" in\n"
    "  *' --suppress-prompt '*) echo $$ > \"$TW_TESTPARM_PID\"; exec sleep 120 ;;\n"
    "esac\n"
    "exec /usr/bin/testparm \"$@\"\n";

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(Signals, SigtermWhileTestparmChecksASaveEndsItAndRemovesTheCopy) {
  E2E_REQUIRE(havePrograms({"testparm"}), "needs testparm (package samba-common-bin)");
  ScratchDir root("tarnwick-signals-e2e");
  const auto bin = root.path() / "bin";
  const auto tmp = root.path() / "tmp";
  std::filesystem::create_directory(bin);
  std::filesystem::create_directory(tmp);
  writeText(bin / "testparm", kSlowTestparm);
  std::filesystem::permissions(bin / "testparm", std::filesystem::perms(0755));
  const auto config = root.path() / "smb.conf";
  const std::string before = "[global]\n   workgroup = TARNWICK\n";
  writeText(config, before);
  const auto pidFile = root.path() / "testparm.pid";

  // Both doors: the command and the full-screen dialogue.
  struct Door {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Terminal&)> keys;  // up to the save
  };
  const std::vector<Door> doors{
      {"command", {"-config", config.string(), "shares", "set", "docs", "--path", root.path().string()}, {}},
      {"dialogue",
       {"-config", config.string()},
       [&](Terminal& term) {
         ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
         ASSERT_TRUE(press(term, "Server Share Editor", "a"));
         ASSERT_TRUE(answer(term, "Share name", "Data"));
         ASSERT_TRUE(answer(term, "Path", root.path().string()));
         for (const char* kept : {"Comment", "Browseable", "Read only", "Guest ok", "Valid users"}) {
           ASSERT_TRUE(press(term, kept, "\r"));
         }
         ASSERT_TRUE(press(term, "Data -> " + root.path().string(), "w"));
       }},
  };
  for (const Door& door : doors) {
    SCOPED_TRACE(door.name);
    std::filesystem::remove(pidFile);
    Options options;
    options.args = door.args;
    options.env["PATH"] = bin.string() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    options.env["TMPDIR"] = tmp.string();
    options.env["TW_TESTPARM_PID"] = pidFile.string();
    Terminal term(options);
    if (door.keys) {
      ASSERT_NO_FATAL_FAILURE(door.keys(term));
    }
    ASSERT_TRUE(term.waitUntil([&] { return !readText(pidFile).empty(); }, "testparm to start"))
        << term.dump();
    const pid_t testparm = std::stoi(readText(pidFile));
    ASSERT_TRUE(running(testparm));
    ASSERT_FALSE(std::filesystem::is_empty(tmp)) << "the copy is there while testparm runs";

    ASSERT_EQ(::kill(term.pid(), SIGTERM), 0);
    auto exit = term.waitExit();
    ASSERT_TRUE(exit) << term.dump();
    EXPECT_EQ(exit->signal(), SIGTERM) << exit->describe();
    EXPECT_FALSE(running(testparm)) << "testparm " << testparm << " still runs";
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the copy is left in " << tmp;
    EXPECT_EQ(readText(config), before);
  }
}

// Holds every open of a file in a folder until it has answered it (fanotify's
// permission events) and, at the n-th open of a file whose name starts with
// `prefix`, sends SIGTERM to the aimed process before it lets that open go
// on: the signal comes while that file exists, at the moment it was made.
class SigtermAtOpen {
 public:
  SigtermAtOpen(const std::filesystem::path& folder, std::string prefix, int nth)
      : prefix_(std::move(prefix)), nth_(nth) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 ||
        ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) !=
            0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      return;
    }
    thread_ = std::thread([this] { answer(); });
  }
  ~SigtermAtOpen() {
    if (thread_.joinable()) {
      [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  SigtermAtOpen(const SigtermAtOpen&) = delete;
  SigtermAtOpen& operator=(const SigtermAtOpen&) = delete;

  [[nodiscard]] bool watching() const { return thread_.joinable(); }
  void aim(pid_t pid) { target_ = pid; }
  [[nodiscard]] bool fired() const { return fired_; }
  [[nodiscard]] const std::string& file() const { return file_; }

 private:
  void answer() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        return;  // closing the group lets every open still held go on
      }
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        continue;
      }
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) {
          continue;
        }
        char path[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
        const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
        const std::string name =
            length > 0 ? std::filesystem::path(std::string(path, static_cast<std::size_t>(length)))
                             .filename()
                             .string()
                       : "";
        if (name.starts_with(prefix_) && ++seen_ == nth_) {
          for (int i = 0; i < 1000 && target_ <= 0; ++i) {
            std::this_thread::sleep_for(milliseconds{10});
          }
          file_ = name;
          fired_ = ::kill(target_, SIGTERM) == 0;
        }
        fanotify_response response{event->fd, FAN_ALLOW};
        [[maybe_unused]] auto written = ::write(fd_, &response, sizeof response);
        ::close(event->fd);
      }
    }
  }

  std::string prefix_;
  int nth_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int seen_ = 0;
  std::atomic<pid_t> target_{0};
  std::atomic<bool> fired_{false};
  std::string file_;
  std::thread thread_;
};

// What is left beside the file after a killed save: nothing of the save's
// own, and every backup whole.
std::vector<std::string> leftBeside(const std::filesystem::path& config, const std::string& old) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(config.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path() == config || (name.starts_with("smb.conf.bak.") && readText(entry.path()) == old)) {
      continue;
    }
    left.push_back(name);
  }
  return left;
}

// SIGTERM while the new text is in its temporary file beside smb.conf, in both
// doors as root, and while the root steps' temporary files exist (the backup's
// and the new text's) when an ordinary account saves through a real sudo.
TEST(Signals, SigtermWhileASavesOwnFileIsBesideTheConfigRemovesIt) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: fanotify holds the save at the moment its file is made");
  E2E_REQUIRE(havePrograms({"testparm", "useradd", "chpasswd"}) && ::access("/usr/bin/sudo", X_OK) == 0,
              "needs testparm, sudo, useradd and chpasswd");
  ScopedAccount admin(uniqueName("twsig"));
  const std::string password = "Pw-" + admin.name() + "-s";
  ASSERT_TRUE(admin.createSudoer(password, SudoAsks::EveryTime));
  ScratchDir root("tarnwick-signals-e2e");
  const auto folder = root.path() / "etc";
  const auto tmp = root.path() / "tmp";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(tmp);
  std::filesystem::permissions(tmp, std::filesystem::perms(01777));
  const auto config = folder / "smb.conf";
  const std::string before = "[global]\n   workgroup = TARNWICK\n";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Terminal&)> keys;  // up to the save
    int nth = 1;                          // which open of a file named like the save's temporary ones
    bool throughSudo = false;
    std::size_t backups = 1;  // made before the signal came
  };
  const std::vector<Case> cases{
      {"command", {"-config", config.string(), "shares", "set", "docs", "--path", root.path().string()}, {}},
      {"dialogue",
       {"-config", config.string()},
       [&](Terminal& term) {
         ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
         ASSERT_TRUE(press(term, "Server Share Editor", "a"));
         ASSERT_TRUE(answer(term, "Share name", "Data"));
         ASSERT_TRUE(answer(term, "Path", root.path().string()));
         for (const char* kept : {"Comment", "Browseable", "Read only", "Guest ok", "Valid users"}) {
           ASSERT_TRUE(press(term, kept, "\r"));
         }
         ASSERT_TRUE(press(term, "Data -> " + root.path().string(), "w"));
         ASSERT_TRUE(press(term, "Adjust this folder now", "n"));
       }},
      // Root's shell opens each of its files twice: mktemp makes it, dd fills it.
      {"sudo, the backup made", {"write-config", config.string(), before + "[new]\n"}, {}, 1, true, 0},
      {"sudo, the new text's file made", {"write-config", config.string(), before + "[new]\n"}, {}, 3, true},
      {"sudo, the new text coming", {"write-config", config.string(), before + "[new]\n"}, {}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::filesystem::remove(entry.path());
    }
    writeText(config, before);
    std::filesystem::permissions(config, std::filesystem::perms(0644));
    SigtermAtOpen watch(folder, ".smb.conf.tarnwick-", c.nth);
    ASSERT_TRUE(watch.watching()) << "fanotify: " << std::strerror(errno);
    Options options;
    options.args = c.args;
    options.env["TMPDIR"] = tmp.string();
    if (c.throughSudo) {
      // The account may read the folder but not write it: the save goes through sudo.
      options.program = TARNWICK_PRIVILEGE_DRIVER;
      options.user = admin.name();
      options.workdir = "/tmp";
    }
    Terminal term(options);
    watch.aim(term.pid());
    if (c.throughSudo) {
      term.replyToEvery("[sudo] password for " + admin.name(), password + "\r");
      ASSERT_TRUE(press(term, "Retry saving with sudo", "y"));
    }
    if (c.keys) {
      ASSERT_NO_FATAL_FAILURE(c.keys(term));
    }
    auto exit = term.waitExit();
    ASSERT_TRUE(exit) << term.dump();
    EXPECT_TRUE(watch.fired()) << term.dump();
    EXPECT_EQ(exit->signal(), SIGTERM) << exit->describe() << "\n" << term.dump();
    // Through sudo, root's own shell removes its file as the signal ends it.
    std::vector<std::string> left = leftBeside(config, before);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
      std::this_thread::sleep_for(milliseconds{20});
      left = leftBeside(config, before);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "SIGTERM came at the open of " << watch.file();
    EXPECT_EQ(readText(config), before);
    EXPECT_EQ(backupsOf(config).size(), c.backups);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary file is left in " << tmp;
  }
}

}  // namespace
}  // namespace tarnwick::e2e
