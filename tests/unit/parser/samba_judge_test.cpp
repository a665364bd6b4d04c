// Samba's own testparm judges what the parser writes: it must read a rewrite
// exactly as it read the original, and read a share's settings as
// ShareFromSection does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/file.hpp"
#include "base/text.hpp"
#include "parser/share.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the pipe cannot be made or the child does not end by exiting.
struct Output {
  int status = -1;
  std::string out;
};

// Runs a program without a shell; standard output is captured, standard error dropped.
Output run(const std::vector<std::string>& argv) {
  // If the pipe cannot be made, the result is returned unchanged: status -1 and no output.
  int fds[2];
  if (::pipe(fds) != 0) {
    return {};
  }
  pid_t pid = ::fork();
  // In the child, standard output goes into the pipe and standard error to /dev/null. Both pipe
  // ends are then closed, so only standard output holds the write end.
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // execvp needs a null-terminated array of char pointers that point into the argv strings. It
    // searches PATH, and a failed exec ends the child with status 127.
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Output result;
  char buf[4096];
  // Reads until end of file, retrying a read interrupted by a signal and stopping on any other
  // error. End of file comes only once the child's copies of the write end are gone, which is why
  // the parent closed its own copy just before.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, while a failed exec shows up as 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Only these fixed directories are checked, not PATH, though run finds the program through PATH.
bool haveTestparm() {
  for (const auto& dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin"}) {
    if (::access((std::string(dir) + "/testparm").c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

class SambaJudge : public ::testing::Test {
 protected:
  // Without testparm the test is skipped, unless TARNWICK_REQUIRE_E2E is exactly "1", in which
  // case it fails.
  void SetUp() override {
    if (haveTestparm()) {
      return;
    }
    const char* require = std::getenv("TARNWICK_REQUIRE_E2E");
    if (require != nullptr && std::string(require) == "1") {
      FAIL() << "testparm is missing (install samba)";
    }
    GTEST_SKIP() << "testparm is missing (install samba); skipping the Samba checks";
  }

  // Every test writes into one shared folder under gtest's temp directory, and a file with the
  // same name is overwritten.
  std::string writeTemp(const std::string& name, const std::string& text) {
    fs::path dir = fs::path(::testing::TempDir()) / "tarnwick-samba-judge";
    fs::create_directories(dir);
    fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
};

// Each .conf fixture is parsed and serialized again. testparm -s must then give the same status
// and byte-identical output for the rewrite as for the original.
TEST_F(SambaJudge, ReadsEveryRewriteAsTheOriginal) {
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TARNWICK_TEST_DATA) / "smb")) {
    if (entry.path().extension() != ".conf") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    auto original = readFile(entry.path().string());
    ASSERT_TRUE(original.has_value());
    auto doc = ParseConfig(*original);
    ASSERT_TRUE(doc.has_value());
    std::string rewritten = writeTemp(entry.path().filename().string(), doc->Serialize());

    Output before = run({"testparm", "-s", entry.path().string()});
    Output after = run({"testparm", "-s", rewritten});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(after.status, before.status);
    EXPECT_NE(before.out, "");
    EXPECT_EQ(after.out, before.out);
    ++checked;
  }
  // At least five fixtures must have been checked, so a missing or empty data folder cannot pass.
  EXPECT_GE(checked, 5u);
}

TEST_F(SambaJudge, ReadsBuiltShareAsShareFromSection) {
  // Duplicates and aliases on purpose: the last line decides, for Samba and for us.
  auto doc = ParseConfig(
      "[global]\n"
      "   workgroup = JUDGE\n"
      "\n"
      "[Media]\n"
      "   path = /srv/old\n"
      "   browseable = yes\n"
      "   browsable = no\n"
      "   readonly = no\n"
      "   comment = stale\n"
      "   create mask = 0644\n"
      "   valid users = nobody\n");
  ASSERT_TRUE(doc.has_value());
  auto existing = doc->findSection("media");
  ASSERT_NE(existing, nullptr);

  // The fields given are the name, a path with a space, a comment, the booleans Yes, TRUE and 0,
  // and three users, one of them a group.
  ShareConfig cfg{"Media", "/srv/media files",        "Films and music", "Yes", "TRUE",
                  "0",     {"alice", "bob", "@staff"}};
  // The section is built from the existing one and then replaces it in the document.
  doc->UpsertSection(BuildShareSection(existing.get(), cfg));
  std::string path = writeTemp("built.conf", doc->Serialize());

  ShareConfig read = ShareFromSection(*doc->findSection("Media"));
  EXPECT_EQ(read.Browseable, "no") << "the later alias line still decides";
  // TRUE is written in a form that reads back as yes.
  EXPECT_EQ(read.ReadOnly, "yes");

  // Asks testparm for one parameter of [Media] in the written file, which must succeed, and trims
  // the line feed from its answer.
  auto param = [&](const std::string& name) {
    Output o = run({"testparm", "-s", "--section-name=Media", "--parameter-name=" + name, path});
    EXPECT_EQ(o.status, 0) << name;
    return trim(o.out);
  };
  // testparm prints booleans as Yes/No and lists separated by spaces.
  auto boolish = [](const std::string& v) { return toLower(normalizeBoolish(v, "")); };
  EXPECT_EQ(param("path"), read.Path);
  EXPECT_EQ(param("comment"), read.Comment);
  EXPECT_EQ(boolish(param("browseable")), boolish(read.Browseable));
  EXPECT_EQ(boolish(param("read only")), boolish(read.ReadOnly));
  EXPECT_EQ(boolish(param("guest ok")), boolish(read.GuestOK));
  // splitUsers turns testparm's space-separated list into the same vector of names.
  EXPECT_EQ(splitUsers(param("valid users")), read.ValidUsers);
  // create mask is not in cfg, so the existing section's value must survive the rebuild.
  EXPECT_EQ(param("create mask"), "0644");
}

}  // namespace
}  // namespace tarnwick
