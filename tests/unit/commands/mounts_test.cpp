/*
 * Tests the mounts commands of `runCommandLine` against a temporary fstab and mountinfo. The
 * services find no program, record every run and fail it with status 1, and give "pw\n" as input.
 * The expectations: malformed command lines exit with 2 and never echo a password. Listing marks
 * an entry mounted from mountinfo, and `--check` reports the change or a refusal while leaving the
 * fstab untouched and running nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_line.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// The mounts commands on a temporary fstab, never writing: usage errors,
// the listing and --check.
class MountsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-mounts-XXXXXX").string();
    // An `ASSERT` in `SetUp` stops the test when no folder could be made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fstab_ = dir_ + "/fstab";
    std::ofstream(fstab_) << "proc /proc proc defaults 0 0\n"
                             "//nas/media /mnt/media smb3 credentials=/root/c,cache=loose,vers=3.0 0 0\n";
    // This line is why `/mnt/media` is listed as mounted.
    std::ofstream(dir_ + "/mountinfo") << "88 41 0:61 / /mnt/media rw - smb3 //nas/media rw\n";
    services_.lookPath = [](const std::string& name) -> Result<std::string> { return fail("no " + name); };
    services_.isRoot = [] { return true; };
    // Each run is recorded; the last test expects that none happened at all.
    services_.run = [this](const std::string& program, const std::vector<std::string>&) -> Result<Captured> {
      ran_.push_back(program);
      return Captured{1, ""};
    };
    services_.now = [] { return std::time_t{0}; };
    // What `--password-stdin` reads.
    services_.readInput = [] { return Result<std::string>("pw\n"); };
    services_.mountInfoPath = dir_ + "/mountinfo";
    // A path under the temporary folder that `SetUp` never creates.
    services_.systemdMarker = dir_ + "/no-systemd";
  }
  void TearDown() override { fs::remove_all(dir_); }

  CliResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "mounts");
    // Appended after the subcommand's own arguments, so every call works on the temporary fstab.
    args.insert(args.end(), {"--fstab", fstab_});
    return runCommandLine("tarnwick", "/etc/samba/smb.conf", args, services_);
  }

  std::string dir_;
  std::string fstab_;
  std::vector<std::string> ran_;
  CliServices services_;
};

// Each case must exit with 2 and name its problem, and `hunter2` must not appear in stderr, even
// when the password flag itself is refused.
TEST_F(MountsCli, CommandLinesThatCannotBeRead) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"set", "//nas/x", "/mnt/x", "--password", "hunter2"}, "--password is not taken"},
      {{"set", "//nas/x", "/mnt/x", "--password=hunter2"}, "--password is not taken"},
      {{"set", "//nas/x", "/mnt/x", "--seal", "--no-seal"}, "--seal and --no-seal contradict each other"},
      {{"set", "//nas/x", "/mnt/x", "--password-stdin", "--password-file", "/f"}, "contradict each other"},
      {{"set", "//nas/x"}, "mounts set needs //SERVER/SHARE and the mount FOLDER"},
      {{"list", "--username", "a"}, "--username does not go with mounts list"},
      {{"remove", "/mnt/x", "--seal"}, "--seal does not go with mounts remove"},
      {{"mount"}, "unknown mounts command \"mount\""},
      {{"set", "//nas/x", "/mnt/x", "--bogus"}, "flag provided but not defined: --bogus"},
  };
  for (const auto& c : cases) {
    CliResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.said;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  }
}

TEST_F(MountsCli, ListAndCheckChangeNothing) {
  const std::string before =
      "proc /proc proc defaults 0 0\n"
      "//nas/media /mnt/media smb3 credentials=/root/c,cache=loose,vers=3.0 0 0\n";
  CliResult listed = run({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "//nas/media (smb3) -> /mnt/media (mounted)\n    credentials=/root/c,cache=loose,vers=3.0\n");

  // Shows the entry that would be added, with its default options and credentials path, while the
  // password read from stdin never reaches the output.
  CliResult checked = run(
      {"set", "//nas/backup", "/mnt/backup", "--username", "bob", "--password-stdin", "--check", "--diff"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("Something would change"), std::string::npos) << checked.out;
  EXPECT_NE(
      checked.out.find("+//nas/backup /mnt/backup cifs credentials=/etc/tarnwick/credentials/nas-backup,"
                       "iocharset=utf8,vers=3.1.1,rw,nofail,_netdev,x-systemd.mount-timeout=30 0 0"),
      std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find("pw"), std::string::npos);

  // Refusals found while checking exit with 1, not 2: `--seal` with SMB 1.0, and a new mount with
  // no password given.
  CliResult vers = run({"set", "//nas/backup", "/mnt/backup", "--vers", "1.0", "--seal", "--username", "b",
                        "--password-stdin", "--check"});
  EXPECT_EQ(vers.status, 1);
  EXPECT_NE(vers.err.find("--seal needs SMB 3"), std::string::npos) << vers.err;
  CliResult noPassword = run({"set", "//nas/backup", "/mnt/backup", "--username", "b", "--check"});
  EXPECT_EQ(noPassword.status, 1);
  EXPECT_NE(noPassword.err.find("has no password yet"), std::string::npos) << noPassword.err;

  // The fstab is byte for byte as written in `SetUp`, and no program was run.
  std::ifstream in(fstab_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_TRUE(ran_.empty());
}

}  // namespace
}  // namespace tarnwick::test
