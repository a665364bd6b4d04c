// The client-mount workflow in the real binary, as root, inside a private mount
// namespace: a copy of /etc is bind-mounted over /etc (so /etc/tarnwick lands
// in the copy) and a temporary file over /etc/fstab (so saving it meets the
// EBUSY of a bind-mounted file and must write in place). The real /etc is
// never touched.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.hpp"

namespace tarnwick::e2e {
namespace {

constexpr std::string_view kPassword = "Pa55-e2e-s3cret";

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Runs a program and waits; its output goes to the test's own streams.
int run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool canUseMountNamespaces() {
  if (::geteuid() != 0) {
    return false;
  }
  return run({"unshare", "--mount", "--propagation", "private", "true"}) == 0;
}

// A temporary folder with a copy of /etc, the fstab file and room for mount folders.
class Sandbox {
 public:
  explicit Sandbox(std::string_view fstab) {
    std::string pattern = "/tmp/tarnwick-client-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      root_ = pattern;
    }
    copied_ = run({"cp", "-a", "/etc", etc()}) == 0;
    writeText(fstabFile(), fstab);
  }
  ~Sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  [[nodiscard]] bool ready() const { return !root_.empty() && copied_; }
  [[nodiscard]] std::string etc() const { return root_ + "/etc"; }
  [[nodiscard]] std::string fstabFile() const { return root_ + "/fstab"; }
  [[nodiscard]] std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }
  // Where the program's /etc/tarnwick/credentials/<name> is seen from outside.
  [[nodiscard]] std::string credentials(std::string_view name) const {
    return etc() + "/tarnwick/credentials/" + std::string(name);
  }

  // tarnwick started in its own mount namespace over this sandbox.
  [[nodiscard]] Options options() const {
    Options options;
    options.program = "/usr/bin/unshare";
    options.args = {"--mount",   "--propagation",
                    "private",   "sh",
                    "-c",        "mount --bind \"$1\" /etc && mount --bind \"$2\" /etc/fstab && exec \"$3\"",
                    "sh",        etc(),
                    fstabFile(), TARNWICK_BINARY};
    options.cols = 120;
    options.rows = 40;
    return options;
  }

 private:
  std::string root_;
  bool copied_ = false;
};

// Waits for a dialogue's label, types the answer and presses Enter.
testing::AssertionResult answer(Terminal& term, std::string_view label, std::string_view text) {
  if (auto shown = term.waitForText(label); !shown) {
    return shown << "\n" << term.dump();
  }
  term.sendKeys(text);
  term.sendKeys("\r");
  return testing::AssertionSuccess();
}

// Waits for a menu or question and presses its key.
testing::AssertionResult press(Terminal& term, std::string_view label, std::string_view key) {
  if (auto shown = term.waitForText(label); !shown) {
    return shown << "\n" << term.dump();
  }
  term.sendKeys(key);
  return testing::AssertionSuccess();
}

testing::AssertionResult acceptedByFindmnt(const std::string& fstab) {
  if (run({"findmnt", "--verify", "--tab-file", fstab}) != 0) {
    return testing::AssertionFailure() << "findmnt --verify refused:\n" << slurp(fstab);
  }
  return testing::AssertionSuccess();
}

#define REQUIRE_SANDBOX(box)                                                                          \
  E2E_REQUIRE(canUseMountNamespaces(), "needs root and unshare --mount for a private /etc/fstab");    \
  E2E_REQUIRE(::access("/usr/sbin/mount.cifs", X_OK) == 0 || ::access("/sbin/mount.cifs", X_OK) == 0, \
              "needs mount.cifs (cifs-utils)");                                                       \
  E2E_REQUIRE(run({"sh", "-c", "command -v findmnt >/dev/null"}) == 0, "needs findmnt");              \
  ASSERT_TRUE((box).ready())

constexpr std::string_view kOtherLines =
    "# /etc/fstab: static file system information.\n"
    "proc /proc proc defaults 0 0\n";

TEST(ClientMounts, AddSavesARootOnlyCredentialsFileAndAFailedMountKeepsTheLine) {
  Sandbox box(kOtherLines);
  REQUIRE_SANDBOX(box);
  const std::string folder = box.path("mnt/media files");
  Terminal term(box.options());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "none yet", "a"));
  ASSERT_TRUE(answer(term, "Server name or IP", "127.0.0.1"));
  ASSERT_TRUE(answer(term, "Share name", "Media Files"));
  ASSERT_TRUE(answer(term, "Local mount folder", folder));
  ASSERT_TRUE(answer(term, "Remote username", "bob"));
  ASSERT_TRUE(answer(term, "Remote password", kPassword));
  ASSERT_TRUE(answer(term, "Domain or workgroup", "WORKGROUP"));
  ASSERT_TRUE(answer(term, "Local owner username or uid", "0"));
  ASSERT_TRUE(answer(term, "Local group name or gid", "0"));
  ASSERT_TRUE(answer(term, "File permissions", ""));
  ASSERT_TRUE(answer(term, "Folder permissions", ""));
  ASSERT_TRUE(press(term, "Mount automatically at startup", "\r"));
  ASSERT_TRUE(press(term, "Make this mount read-only", "\r"));
  ASSERT_TRUE(press(term, "Create this folder now", "\r"));
  ASSERT_TRUE(press(term, "Add this line to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "\r"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();

  // This machine's kernel cannot mount CIFS: the error says which mount failed, the line stays.
  EXPECT_EQ(exit->code(), 1);
  // mount.cifs says why first; tarnwick's own error line comes last.
  EXPECT_TRUE(
      term.stderrText().ends_with("\nerror: mount " + folder + ": mount " + folder + ": exit status 32\n"))
      << term.stderrText();
  const std::string credentials = box.credentials("127.0.0.1-media-files");
  const std::string line = "//127.0.0.1/Media\\040Files " + std::string(box.path("mnt/media\\040files")) +
                           " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media-files,iocharset=utf8,"
                           "domain=WORKGROUP,uid=0,gid=0,file_mode=0664,dir_mode=0775,rw 0 0";
  EXPECT_EQ(slurp(box.fstabFile()), std::string(kOtherLines) + line + "\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  struct stat st{};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0) << credentials;
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::stat(box.credentials("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(slurp(credentials), "username=bob\npassword=" + std::string(kPassword) + "\ndomain=WORKGROUP\n");

  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
  EXPECT_FALSE(contains(slurp(box.fstabFile()), kPassword));
  EXPECT_TRUE(contains(term.output(), "Suggested /etc/fstab line:"));
}

TEST(ClientMounts, EditMovesAPasswordOutOfFstabThenDeleteRemovesLineAndFile) {
  const std::string oldLine =
      "//127.0.0.1/media /mnt/tarnwick-e2e-media smbfs "
      "username=amy,password=" +
      std::string(kPassword) + ",vers=3.0 0 0";
  Sandbox box(std::string(kOtherLines) + oldLine + "\n# the end\n");
  REQUIRE_SANDBOX(box);
  const std::string folder = box.path("media");
  std::filesystem::create_directory(folder);
  Terminal term(box.options());
  ASSERT_TRUE(press(term, "Choose A Workflow", "c"));
  ASSERT_TRUE(press(term, "//127.0.0.1/media (smbfs) -> /mnt/tarnwick-e2e-media", "e"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(answer(term, "Server name or IP", ""));
  ASSERT_TRUE(answer(term, "Share name", ""));
  ASSERT_TRUE(answer(term, "Local mount folder", folder));
  ASSERT_TRUE(answer(term, "Remote username", ""));
  ASSERT_TRUE(answer(term, "Remote password", ""));  // keeps the one from the old line
  ASSERT_TRUE(answer(term, "Domain or workgroup", ""));
  ASSERT_TRUE(answer(term, "Local owner username or uid", ""));
  ASSERT_TRUE(answer(term, "Local group name or gid", ""));
  ASSERT_TRUE(answer(term, "File permissions", ""));
  ASSERT_TRUE(answer(term, "Folder permissions", ""));
  ASSERT_TRUE(press(term, "Mount automatically at startup", "\r"));
  ASSERT_TRUE(press(term, "Make this mount read-only", "y"));
  ASSERT_TRUE(press(term, "Save these changes to /etc/fstab now", "\r"));
  ASSERT_TRUE(press(term, "Try mounting it now", "n"));

  const std::string credentials = box.credentials("127.0.0.1-media");
  const std::string edited = "//127.0.0.1/media " + folder +
                             " cifs credentials=/etc/tarnwick/credentials/127.0.0.1-media,iocharset=utf8,"
                             "file_mode=0664,dir_mode=0775,ro 0 0";
  ASSERT_TRUE(term.waitForText("//127.0.0.1/media (cifs) -> " + folder)) << term.dump();
  EXPECT_EQ(slurp(box.fstabFile()), std::string(kOtherLines) + edited + "\n# the end\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_EQ(slurp(credentials), "username=amy\npassword=" + std::string(kPassword) + "\n");

  ASSERT_TRUE(press(term, "Client Mount Setup", "d"));
  ASSERT_TRUE(press(term, "Choose A Client Mount", "1"));
  ASSERT_TRUE(press(term, "Delete the mount for //127.0.0.1/media (cifs)", "y"));
  ASSERT_TRUE(press(term, "none yet", "b"));
  auto exit = term.waitExit();
  ASSERT_TRUE(exit) << term.dump();
  EXPECT_EQ(exit->code(), 0) << term.stderrText();

  EXPECT_EQ(slurp(box.fstabFile()), std::string(kOtherLines) + "# the end\n");
  EXPECT_TRUE(acceptedByFindmnt(box.fstabFile()));
  EXPECT_FALSE(std::filesystem::exists(credentials));
  EXPECT_FALSE(contains(term.output(), kPassword));
  EXPECT_FALSE(contains(term.stderrText(), kPassword));
}

}  // namespace
}  // namespace tarnwick::e2e
