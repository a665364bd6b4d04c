// Hostile and careless situations met by the real binary, each judged on real
// files and a real terminal: folders that must not change, a folder swapped for
// a link at the last moment, saves killed half-way, a full disk, a crash in a
// dialogue.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "samba_peer.hpp"

extern char** environ;

namespace tarnwick::e2e {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

struct Facts {
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  friend bool operator==(const Facts&, const Facts&) = default;
};
Facts factsOf(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    return {};
  }
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

void makeFolder(const std::filesystem::path& path, unsigned mode, uid_t uid = 0, gid_t gid = 0) {
  std::filesystem::create_directories(path);
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Enter at every question, with Debian's [printers] at a 1777 /var/tmp (a
// folder of that mode seen at /var/tmp in the program's namespace) and a share
// folder that existed before: neither changes.
TEST(HostileE2E, EnterAtEveryQuestionChangesNoStickyOrExistingFolder) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: a private mount namespace");
  E2E_REQUIRE(havePrograms({"unshare", "testparm"}), "needs util-linux and testparm");
  SambaSandbox sandbox;
  const auto varTmp = sandbox.path("var-tmp");
  const auto kept = sandbox.path("kept");
  ASSERT_NO_FATAL_FAILURE(makeFolder(varTmp, 01777));
  ASSERT_NO_FATAL_FAILURE(makeFolder(kept, 0750));
  sandbox.bindOver(varTmp, "/var/tmp");
  writeText(sandbox.config(), sandbox.globalSection() +
                                  "\n[printers]\n    path = /var/tmp\n    printable = yes\n"
                                  "\n[kept]\n    path = " +
                                  kept.string() + "\n");

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  ASSERT_TRUE(press(term, "Adjust this folder now", "\r"));
  ASSERT_TRUE(press(term, "Changes Written", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  EXPECT_TRUE(
      contains(normalScreenText(term), "I left /var/tmp as it is: it is one of the system's own folders."))
      << normalScreenText(term);
  EXPECT_EQ(factsOf(varTmp), (Facts{01777, 0, 0}));
  EXPECT_EQ(factsOf(kept), (Facts{0750, 0, 0}));
}

// An ordinary account that may write to the share folder's parent (through its
// group) swaps the folder for a link to a root-only folder while the question
// is open. "y" changes neither: the save is refused and the menu comes back.
TEST(HostileE2E, AFolderSwappedForALinkWhileTheQuestionIsOpenIsNotChanged) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: an account and a private mount namespace");
  E2E_REQUIRE(havePrograms({"unshare", "setpriv", "useradd", "userdel", "testparm"}),
              "needs util-linux, passwd and testparm");
  SambaSandbox sandbox;
  ScopedAccount mallory(uniqueName("twswap"));
  ASSERT_TRUE(mallory.createServiceAccount());
  const group* own = ::getgrnam(mallory.name().c_str());
  ASSERT_NE(own, nullptr);
  const gid_t malloryGroup = own->gr_gid;
  const auto parent = sandbox.path("srv");
  const auto share = parent / "share";
  const auto secret = sandbox.path("secret");
  ASSERT_NO_FATAL_FAILURE(makeFolder(parent, 0775, 0, malloryGroup));
  ASSERT_NO_FATAL_FAILURE(makeFolder(share, 0750));
  ASSERT_NO_FATAL_FAILURE(makeFolder(secret, 0700));
  const std::string config = sandbox.globalSection() + "\n[swap]\n    path = " + share.string() + "\n";
  writeText(sandbox.config(), config);

  Terminal term(sandbox.programOptions());
  ASSERT_TRUE(press(term, "Choose A Workflow", "s"));
  ASSERT_TRUE(press(term, "Server Share Editor", "w"));
  ASSERT_TRUE(term.waitForText("Adjust this folder now")) << term.dump();
  auto swapped = runCommand(
      {"setpriv", "--reuid=" + mallory.name(), "--regid=" + mallory.name(), "--init-groups", "sh", "-c",
       "mv -- \"$1\" \"$1.away\" && ln -s -- \"$2\" \"$1\"", "sh", share.string(), secret.string()});
  ASSERT_EQ(swapped.status, 0) << swapped.output;
  term.sendKeys("y");
  ASSERT_TRUE(press(term, "Server Share Editor", "q")) << term.dump();
  auto status = term.waitExit();
  ASSERT_TRUE(status) << term.dump();
  EXPECT_EQ(status->code(), 0) << term.stderrText() << term.dump();
  EXPECT_TRUE(contains(normalScreenText(term), "it is a symbolic link now")) << normalScreenText(term);
  EXPECT_EQ(factsOf(secret), (Facts{0700, 0, 0}));
  EXPECT_EQ(factsOf(parent.string() + "/share.away"), (Facts{0750, 0, 0}));
  EXPECT_EQ(readText(sandbox.config()), config);
}

// Starts the program with its output thrown away (and its temporary folder
// `tmp`, when given); its pid.
pid_t startQuietly(const std::vector<std::string>& argv, const std::string& tmp = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    if (tmp.empty() || !std::string_view(*e).starts_with("TMPDIR=")) {
      envStore.emplace_back(*e);
    }
  }
  if (!tmp.empty()) {
    envStore.push_back("TMPDIR=" + tmp);
  }
  std::vector<char*> env;
  for (std::string& entry : envStore) {
    env.push_back(entry.data());
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Saves of a 3 MB file killed with SIGKILL at random moments, 50 times, each
// writing a comment of its own, while another reader reads the file over and
// over: every read is a whole text (the note, then the share with one of the
// comments), every backup is whole, and the next save clears what a killed
// one left.
TEST(HostileE2E, SavesKilledAtRandomMomentsNeverShowAPartialFile) {
  ScratchDir dir("tarnwick-kill");
  const std::filesystem::path conf = dir.path() / "smb.conf";
  // A killed save cannot remove the copy it gave testparm: it stays in the
  // scratch folder, which goes with the test.
  const std::string tmp = (dir.path() / "tmp").string();
  std::filesystem::create_directory(tmp);
  std::string prefix = "[global]\n    workgroup = W\n";
  for (int i = 0; i < 40000; ++i) {
    prefix += "# line " + std::to_string(i) + " of a long hand-written note kept by the administrator\n";
  }
  prefix += "\n[docs]\n    comment = ";
  writeText(conf, prefix + "v0\n");
  auto isWhole = [&](const std::string& text) {
    if (!text.starts_with(prefix) || !text.ends_with("\n")) {
      return false;
    }
    const std::string_view comment = std::string_view(text).substr(prefix.size());
    return comment.size() >= 3 && comment.size() <= 6 && comment[0] == 'v' &&
           comment.find_first_not_of("0123456789", 1) == comment.size() - 1;
  };
  auto save = [&](int n) {
    return std::vector<std::string>{TARNWICK_BINARY,         "shares",  "set",        "docs", "--comment",
                                    "v" + std::to_string(n), "-config", conf.string()};
  };
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done) {
      ++reads;
      if (!isWhole(readText(conf))) {
        ++partial;
      }
    }
  });
  // Saves timed while the reader competes with them, as the killed ones
  // will; the shortest, so that a save slowed by a busy machine does not
  // push the kills past the end of the others.
  auto oneSave = std::chrono::steady_clock::duration::max();
  for (int n = 1; n <= 3; ++n) {
    const auto started = std::chrono::steady_clock::now();
    // (No ASSERT while the reader runs: it must be joined.)
    EXPECT_EQ(waitFor(startQuietly(save(n), tmp)), 0);
    oneSave = std::min(oneSave, std::chrono::steady_clock::now() - started);
  }
  EXPECT_TRUE(readText(conf) == prefix + "v3\n") << "the file as the program writes it";
  // The first half of a save reads and checks; the backup and the new text
  // are written near its end, where most kills land.
  const long long full = std::chrono::duration_cast<std::chrono::microseconds>(oneSave).count();
  std::mt19937 random(20261215);
  std::uniform_int_distribution<long long> moment(full / 2, full * 3 / 2);
  int killed = 0;
  for (int i = 0; i < 50; ++i) {
    const pid_t pid = startQuietly(save(100 + i), tmp);
    EXPECT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    killed += WIFSIGNALED(waitFor(pid)) ? 1 : 0;
  }
  done = true;
  reader.join();
  EXPECT_GE(killed, 5) << "saves were cut short";
  EXPECT_GT(reads.load(), 50);
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";

  ASSERT_EQ(waitFor(startQuietly(save(999), tmp)), 0);
  EXPECT_TRUE(readText(conf) == prefix + "v999\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(contains(entry.path().filename().string(), ".tarnwick-")) << entry.path();
  }
  // A backup is there whole or not at all.
  for (const auto& backup : backupsOf(conf)) {
    EXPECT_TRUE(isWhole(readText(backup))) << backup << " is cut short";
  }
}

// A small tmpfs in a mount namespace of this test process (and of the
// programs it starts), gone at the end.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const std::string& size) : at_(at) {
    ok_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("tarnwick-full", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() { ::umount2(at_.c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

  // Fills the disk until only `room` bytes are free.
  void fillLeaving(std::uint64_t room) const {
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(at_.c_str(), &vfs), 0);
    const std::uint64_t free = vfs.f_bavail * vfs.f_bsize;
    ASSERT_GE(free, room);
    writeText(at_ / "filler", std::string(free - room, 'f'));
    ASSERT_EQ(::statvfs(at_.c_str(), &vfs), 0);
    ASSERT_EQ(vfs.f_bavail * vfs.f_bsize, room);
  }

 private:
  std::filesystem::path at_;
  bool ok_ = false;
};

// A full disk under the file, or under a file bind-mounted over it: the old
// text stays whole and the error says why.
TEST(HostileE2E, AFullDiskLeavesTheOldFileWholeAndSaysSo) {
  E2E_REQUIRE(::geteuid() == 0, "needs root: mounts a small tmpfs");
  E2E_REQUIRE(havePrograms({"testparm"}), "needs testparm");
  for (const bool bindMounted : {false, true}) {
    SCOPED_TRACE(bindMounted ? "bind-mounted target" : "file on the full disk");
    ScratchDir dir("tarnwick-full");
    const auto disk = dir.path() / "disk";
    std::filesystem::create_directory(disk);
    SmallDisk small(disk, "512k");
    ASSERT_TRUE(small.ok()) << "mount tmpfs";
    std::string old = "[global]\n    workgroup = W\n";
    while (old.size() < 100'000) {
      old += "# a note of the administrator that must survive a full disk\n";
    }
    old += "[z]\n    valid users = root\n";
    const auto onDisk = disk / "smb.conf";
    writeText(onDisk, old);
    std::filesystem::path target = onDisk;
    if (bindMounted) {
      target = dir.path() / "smb.conf";
      writeText(target, "");
      ASSERT_EQ(::mount(onDisk.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0);
      ASSERT_NO_FATAL_FAILURE(small.fillLeaving(0));
    } else {
      // Room for the backup, none for the longer new text.
      ASSERT_NO_FATAL_FAILURE(small.fillLeaving((old.size() + 4095) / 4096 * 4096));
    }
    auto saved = runCommand({TARNWICK_BINARY, "shares", "set", "z", "--comment", std::string(8000, 'c'),
                             "-config", target.string()});
    if (bindMounted) {
      ::umount2(target.c_str(), MNT_DETACH);
    }
    EXPECT_NE(saved.status, 0) << saved.output;
    EXPECT_TRUE(contains(saved.output, "no space left on device")) << saved.output;
    EXPECT_EQ(readText(onDisk), old);
  }
}

// A fault while a dialogue is open: the terminal is back as it was (normal
// screen, cursor shown, the modes of before) and the fault ends the program.
TEST(HostileE2E, AFaultInADialogueLeavesTheTerminalRestored) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(strsignal(sig));
    Terminal term;
    ASSERT_TRUE(term.waitForText("Choose A Workflow"));
    ASSERT_TRUE(term.altScreen());
    term.kill(sig);
    auto status = term.waitExit();
    ASSERT_TRUE(status) << term.dump();
    EXPECT_EQ(status->signal(), sig) << status->describe();
    EXPECT_FALSE(term.altScreen());
    EXPECT_TRUE(term.cursorVisible());
    EXPECT_EQ(term.modesAfter(), term.modesBefore());
    EXPECT_TRUE(term.output().ends_with("\x1b[?2004l\x1b[?25h\x1b[?1049l"))
        << testing::PrintToString(term.output().substr(term.output().size() - 40));
  }
}

}  // namespace
}  // namespace tarnwick::e2e
